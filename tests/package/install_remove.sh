#!/usr/bin/env bash
# Installs the package with apt into a throwaway copy of this system, checks
# that the programs run and that the postinst granted the capture right (and
# to the capture helper, so that an ordinary user can then capture), installs it once more where setcap
# fails, and after each removal checks that nothing of it is left behind.
#
#   install_remove.sh DEB_DIR VERSION WITH_WINDOW(0|1)       needs root
#
# The copy is an overlay file system: this system's root as the read-only
# lower layer, a tmpfs as the upper layer that takes every change, in mount,
# network and PID namespaces of its own, entered with chroot. Nothing the
# package or apt does reaches the real system or its network; the programs
# see only a veth pair inside that network namespace. When the script ends,
# on any path, the namespaces go away and with them every mount, process and
# interface of the test.
set -euo pipefail

deb_dir=$1 version=$2 with_window=$3

if [[ ${QUILLSCAN_PACKAGE_TEST_INSIDE:-} != 1 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "SKIP: installing the package into a throwaway root needs root (mounts, chroot, apt)"
        exit 77
    fi
    deb=$deb_dir/quillscan_${version}_$(dpkg --print-architecture).deb
    if [[ ! -f $deb ]]; then
        echo "FAIL: no $deb (the package.build test makes it)" >&2
        exit 1
    fi
    # The copy's lower layer is the live system: while the system's own
    # package manager is at work it is no stable base. Wait for it to finish.
    host_dpkg_busy() {
        lslocks --noheadings --output PATH | grep -q '^/var/lib/dpkg/lock' || [[ -n $(dpkg --audit) ]]
    }
    deadline=$((SECONDS + 120))
    while host_dpkg_busy; do
        if ((SECONDS >= deadline)); then
            echo "SKIP: the system's package manager has been busy for 2 minutes; nothing to install onto"
            exit 77
        fi
        sleep 1
    done

    work=$(mktemp -d /tmp/quillscan-package-test.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    status=0
    QUILLSCAN_PACKAGE_TEST_INSIDE=1 unshare --mount --propagation private --net --pid --fork -- \
        bash "$0" "$deb_dir" "$version" "$with_window" "$work" "$deb" || status=$?
    exit "$status"
fi

# From here on: inside the namespaces.
work=$4 deb=$5
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() { printf -- "--- %s (at %d s)\n" "$*" "$SECONDS"; }

mount -t tmpfs -o mode=0700 quillscan-layers "$work"
touch "$work/started"
mkdir "$work/upper" "$work/scratch" "$work/root"
root=$work/root
mount -t overlay quillscan-root -o "lowerdir=/,upperdir=$work/upper,workdir=$work/scratch" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
cp "$deb" "$root/tmp/"
package=/tmp/${deb##*/}

environment=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8 TERM=dumb)
as_root() { chroot "$root" "${environment[@]}" HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
# An ordinary user: nobody, with no capabilities of its own and none to inherit.
as_user() {
    chroot "$root" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
        "${environment[@]}" HOME=/tmp/home "$@"
}
mkdir -m 0777 "$root/tmp/home"

# The capture helper is the one file that holds a right; the front ends hold
# none.
helper=/usr/lib/quillscan/quillscan-capture
programs=(/usr/bin/quillscan-cli)
((with_window)) && programs+=(/usr/bin/quillscan)
mapfile -t packaged_paths < <(dpkg-deb --contents "$deb" | awk '{ print substr($6, 2) }')

install_package() { # LOG
    # What `apt install ./quillscan_*.deb` would do, planned by apt against
    # the packages installed here (it must find every dependency without
    # downloading), then carried out by dpkg for this one package only.
    if ! as_root apt-get install --simulate --no-install-recommends "$package" >"$1" 2>&1 ||
        ! grep -q '^Inst quillscan ' "$1" || grep -q '^Inst ' <(grep -v '^Inst quillscan ' "$1"); then
        cat "$1" >&2
        fail "apt would not install the package alone from what this system has"
        return 1
    fi
    if ! as_root dpkg --install "$package" >>"$1" 2>&1; then
        cat "$1" >&2
        fail "dpkg --install failed"
        return 1
    fi
    # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
    [[ $(as_root dpkg-query --show --showformat='${Status}' quillscan) == "install ok installed" ]] ||
        fail "dpkg does not list quillscan as installed"
}

remove_package() { # LOG
    if ! as_root dpkg --purge quillscan >"$1" 2>&1; then
        cat "$1" >&2
        fail "dpkg --purge failed"
        return 1
    fi
    local status
    # shellcheck disable=SC2016
    status=$(as_root dpkg-query --show --showformat='${db:Status-Abbrev}' quillscan 2>/dev/null) || true
    [[ -z $status || $status == pn* || $status == un* ]] ||
        fail "after purging, dpkg still knows quillscan as '$status'"
    for path in "${packaged_paths[@]}"; do
        # Directories such as /usr/bin stay when they hold other files.
        [[ -d $root$path && ! -d /$path ]] && fail "directory $path was left behind"
        [[ -e $root$path && ! -d $root$path ]] && fail "$path was left behind"
    done
    compgen -G "$root/var/lib/dpkg/info/quillscan.*" >/dev/null && fail "dpkg's quillscan.* files were left"
    return 0
}

# --- Install where file capabilities work ------------------------------------------------------
step "install $package"
start=$SECONDS
install_package "$work/install.log"
echo "installed in $((SECONDS - start)) s"
sed -n 's/^quillscan: /  postinst: /p' "$work/install.log"

grep -qF "quillscan: granted cap_net_raw+p to $helper," "$work/install.log" ||
    fail "the postinst did not say that it granted the capture right to $helper"
# Every file the package installed, read with getcap: the helper alone
# carries a capability, and only cap_net_raw in its permitted set.
for path in "${packaged_paths[@]}"; do
    [[ -f $root$path ]] || continue
    capability=$(as_root getcap "$path")
    if [[ $path == "$helper" ]]; then
        [[ $capability == "$path cap_net_raw=p" ]] ||
            fail "getcap $path gives '$capability', not cap_net_raw=p"
    else
        [[ -z $capability ]] || fail "$path carries a capability: $capability"
    fi
done

# The site agent's group, and its write access to node_exporter's
# textfile directory.
as_root getent group quillscan >/dev/null || fail "the postinst made no group quillscan"
if grep -q "could not let the group quillscan write" "$work/install.log"; then
    echo "  (this file system keeps no access control lists: not checked)"
else
    as_root getfacl --omit-header /var/lib/prometheus/node-exporter 2>/dev/null |
        grep -qx 'group:quillscan:rwx' ||
        fail "the group quillscan may not write to /var/lib/prometheus/node-exporter"
fi

step "the programs run"
output=$(as_user quillscan-cli --version 2>&1) || fail "quillscan-cli --version failed: $output"
[[ $output == "quillscan-cli $version" ]] || fail "quillscan-cli --version printed '$output'"
echo "  $output"
if as_root sh -c 'command -v man' >/dev/null; then
    for page in "${programs[@]##*/}" "8 ${helper##*/}"; do
        # shellcheck disable=SC2086 # "8 name" is a section and a page
        as_root man -w $page >/dev/null || fail "man does not find $page"
    done
fi

# The right in use: an ordinary user scans on a veth end of this test's own
# network namespace, through the helper. Without the helper's right the same
# scan is refused, so it succeeds because of that right, not because of how
# it was started.
step "an ordinary user scans"
# Without IPv6 nothing but the programs' own frames crosses the pair, so the
# peer's receive counter tells how many discovery requests were sent.
ip link add qs-pkg0 type veth peer name qs-pkg1
for link in qs-pkg0 qs-pkg1; do
    echo 1 >"/proc/sys/net/ipv6/conf/$link/disable_ipv6"
    ip link set "$link" up
done
frames_at_peer() { cat "$root/sys/class/net/qs-pkg1/statistics/rx_packets"; }

scan=(--interface qs-pkg0 --seconds 1 --format json)
before=$(frames_at_peer)
if output=$(as_user QUILLSCAN_DISCOVERY_KEY=package-test quillscan-cli "${scan[@]}" 2>&1); then
    [[ $output == "[]" ]] || fail "the scan printed '$output' instead of an empty list"
    sent=$(($(frames_at_peer) - before))
    ((sent == 1)) || fail "quillscan-cli sent $sent frames instead of one discovery request"
    echo "  quillscan-cli as nobody: scanned, sent $sent request, listed $output"
else
    fail "quillscan-cli as nobody could not scan: $output"
fi
as_root setcap -r "$helper"
if output=$(as_user QUILLSCAN_DISCOVERY_KEY=package-test quillscan-cli "${scan[@]}" 2>&1); then
    fail "nobody scanned with a helper that holds no right; the check above proves nothing"
else
    [[ $output == *"not permitted"* && $output == *"setcap cap_net_raw+p $helper"* ]] ||
        fail "without the helper's right the scan failed otherwise: $output"
fi
as_root setcap cap_net_raw+p "$helper"

if ((with_window)); then
    # The window has no --version: it is started as a user starts it, and
    # counts as started once its first scan has sent the discovery request,
    # which needs Qt up and the helper started with its right.
    step "an ordinary user starts the window"
    before=$(frames_at_peer)
    as_user QT_QPA_PLATFORM=offscreen QUILLSCAN_DISCOVERY_KEY=package-test QUILLSCAN_INTERFACE=qs-pkg0 \
        quillscan >"$work/window.log" 2>&1 &
    window=$!
    deadline=$((SECONDS + 30))
    while (($(frames_at_peer) == before)) && kill -0 "$window" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.1
    done
    if kill -0 "$window" 2>/dev/null; then
        if (($(frames_at_peer) > before)); then
            echo "  quillscan as nobody: window up, discovery request sent"
        else
            fail "the window sent no discovery request within 30 s: $(cat "$work/window.log")"
        fi
        kill "$window"
        wait "$window" 2>/dev/null || true
    else
        status=0
        wait "$window" || status=$?
        fail "the window ended with status $status before it scanned: $(cat "$work/window.log")"
    fi
fi

step "purge quillscan"
remove_package "$work/purge.log"

# --- Install where setcap fails ----------------------------------------------------------------
# As on a file system without capabilities: setcap fails as it does there.
step "install where setcap fails"
setcap_path=$(as_root sh -c 'command -v setcap')
cat >"$work/setcap" <<'STUB'
#!/bin/sh
echo "Failed to set capabilities on file '$2': Operation not supported" >&2
exit 1
STUB
chmod 0755 "$work/setcap"
mount --bind "$work/setcap" "$root$setcap_path"
if install_package "$work/install-nocap.log"; then
    sed -n 's/^quillscan: /  postinst: /p' "$work/install-nocap.log"
    grep -qE "^quillscan: notice: could not grant cap_net_raw\+p to $helper( \(|\.$)" "$work/install-nocap.log" ||
        fail "the postinst gave no notice for $helper"
    [[ -z $(as_root getcap "$helper") ]] || fail "$helper has a capability although setcap failed"
    as_root quillscan-cli --version >/dev/null || fail "quillscan-cli does not run after that installation"
fi
remove_package "$work/purge-nocap.log"
umount "$root$setcap_path"

# --- Nothing left behind -----------------------------------------------------------------------
# Every change to the system is in the upper layer. Apart from the package
# tools' own records and caches, what is there after the purges must be
# directories that the system had before, or files equal to the system's.
step "nothing left behind"
while IFS= read -r -d '' entry; do
    path=${entry#"$work/upper"}
    case $path in
        /var/lib/dpkg | /var/lib/dpkg/* | /var/lib/apt | /var/lib/apt/* | /var/cache | /var/cache/* | /var/log | /var/log/*) continue ;;
        # The account tools' backups of the last state before a change: the
        # group quillscan came and went, and /etc/group itself must be as
        # it was (checked below).
        /etc/group- | /etc/gshadow- | /etc/passwd- | /etc/shadow-) continue ;;
    esac
    if [[ -c $entry && $(stat -c %t:%T "$entry") == 0:0 ]]; then
        fail "$path was deleted from the system"
    elif [[ -d $entry && ! -L $entry ]]; then
        [[ -d $path ]] || fail "directory $path was left behind"
    elif [[ -f $entry && -f $path ]]; then
        cmp -s "$entry" "$path" || fail "$path was changed"
    else
        fail "$path was left behind"
    fi
done < <(find "$work/upper" -mindepth 1 -print0)

if ((failures > 0)); then
    if [[ -n $(find /var/lib/dpkg -newer "$work/started" -print -quit) ]]; then
        echo "SKIP: the system's own packages changed while this test ran, under its copy; the" \
            "failures above may come from that. Run it again."
        exit 77
    fi
    exit 1
fi
echo "installed, ran, granted the right, removed without a trace"
