#!/usr/bin/env bash
# Installs the package with apt into a throwaway copy of this system, checks
# that the programs run and that the postinst granted the capture right (and
# to the capture helper, so that an ordinary user can then capture), and
# that the debconf answer "only the group quillscan may scan" restricts the
# helper and a later "every user" lifts it again; installs it once more
# where setcap fails, answered "no" beforehand, with a group quillscan that
# the system had before and with node_exporter's textfile directory replaced
# by a symbolic link, as the account prometheus could plant it; and after
# each removal checks that nothing of it is left behind.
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
#
# The copy looks like a desktop: another layer under it adds other programs'
# icons in hicolor and desktop entries, with the caches built over some of
# them before all were written again in another order. dpkg's triggers
# rebuild those caches at each installation and removal, so their bytes
# need not be the system's; they are judged by what they hold
# (cache_contents.sh), every other file by its bytes.
set -euo pipefail

deb_dir=$1 version=$2 with_window=$3
here=$(cd "$(dirname "$0")" && pwd)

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

# --- A desktop's icons and applications, under the copy --------------------------------------
desktop=$work/desktop
mkdir "$desktop" "$work/desktop-scratch" "$work/desktop-root"
mount -t overlay quillscan-desktop -o "lowerdir=/,upperdir=$desktop,workdir=$work/desktop-scratch" \
    "$work/desktop-root"
desktop_files() { # ROOT: writes the icons and entries, in the order of the numbers given on stdin
    local n icons=$1/usr/share/icons/hicolor applications=$1/usr/share/applications
    mkdir -p "$icons/16x16/apps" "$icons/48x48/apps" "$icons/scalable/apps" "$applications"
    while read -r n; do
        echo "icon $n" >"$icons/16x16/apps/desktop-program-$n.png"
        echo "icon $n" >"$icons/48x48/apps/desktop-program-$n.png"
        echo '<svg xmlns="http://www.w3.org/2000/svg"/>' >"$icons/scalable/apps/desktop-program-$n.svg"
        printf '%s\n' '[Desktop Entry]' 'Type=Application' "Name=Desktop program $n" \
            "Exec=desktop-program-$n %f" "Icon=desktop-program-$n" \
            "MimeType=text/x-desktop-$((n % 7));application/x-desktop-program-$n;" \
            >"$applications/desktop-program-$n.desktop"
    done
}
seq 1 100 | desktop_files "$work/desktop-root"
for rebuild in "gtk-update-icon-cache --force --quiet /usr/share/icons/hicolor" \
    "update-desktop-database -q /usr/share/applications"; do
    # shellcheck disable=SC2086 # a command and its arguments
    if chroot "$work/desktop-root" sh -c "command -v ${rebuild%% *}" >/dev/null; then
        chroot "$work/desktop-root" $rebuild
    else
        echo "  (no ${rebuild%% *} here: that cache is not rebuilt)"
    fi
done
umount "$work/desktop-root"
# The same files written again, the other way round, and 50 more that a
# program installed without rebuilding the caches: a directory's order now
# differs from the one that the caches were built in, and the caches are
# older than their trees.
find "$desktop" -name 'desktop-program-*' -delete
seq 150 -1 1 | desktop_files "$desktop"
# The system before the test, as the test's copy starts from it.
pristine=$work/pristine
mkdir "$pristine"
mount -t overlay quillscan-before -o "lowerdir=$desktop:/" "$pristine"

mkdir "$work/upper" "$work/scratch" "$work/root"
root=$work/root
mount -t overlay quillscan-root -o "lowerdir=$desktop:/,upperdir=$work/upper,workdir=$work/scratch" "$root"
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
        [[ -d $root$path && ! -d $pristine$path ]] && fail "directory $path was left behind"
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

# The accounts: the group quillscan (who may scan when not everyone may)
# and the site agent's user; its write access to node_exporter's textfile
# directory.
textfile_directory=/var/lib/prometheus/node-exporter
as_root getent group quillscan >/dev/null || fail "the postinst made no group quillscan"
as_root getent passwd quillscan-watch >/dev/null || fail "the postinst made no user quillscan-watch"
if grep -q "left $textfile_directory alone" "$work/install.log"; then
    fail "the postinst refused node_exporter's own textfile directory: $(cat "$work/install.log")"
elif grep -q "could not let the user quillscan-watch write" "$work/install.log"; then
    echo "  (this file system keeps no access control lists: not checked)"
else
    acl=$(as_root getfacl --omit-header "$textfile_directory" 2>/dev/null)
    grep -qx 'user:quillscan-watch:rwx' <<<"$acl" ||
        fail "the user quillscan-watch may not write to $textfile_directory: $acl"
    grep -q '^group:quillscan:' <<<"$acl" &&
        fail "the group quillscan (who may scan) may write to $textfile_directory: $acl"
fi

step "the programs run"
output=$(as_user quillscan-cli --version 2>&1) || fail "quillscan-cli --version failed: $output"
[[ $output == "quillscan-cli $version" ]] || fail "quillscan-cli --version printed '$output'"
echo "  $output"
if as_root sh -c 'command -v man' >/dev/null; then
    for page in "${programs[@]##*/}" "8 ${helper##*/}" "8 quillscan-monitor"; do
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

# Who may run the helper: the debconf answer, changed with
# dpkg-reconfigure as an administrator would. A member of the group
# quillscan is nobody with that group added.
as_member() {
    chroot "$root" setpriv --reuid=nobody --regid=nogroup --groups=quillscan --inh-caps=-all \
        "${environment[@]}" HOME=/tmp/home "$@"
}
scans() { # as_user|as_member: the scan ran and sent its one request
    local sent_before output
    sent_before=$(frames_at_peer)
    output=$("$1" QUILLSCAN_DISCOVERY_KEY=package-test quillscan-cli "${scan[@]}" 2>&1) || return 1
    (($(frames_at_peer) - sent_before == 1))
}
answer() { # true|false
    echo "quillscan quillscan/all-users-may-scan boolean $1" | as_root debconf-set-selections
    if ! as_root dpkg-reconfigure --frontend=noninteractive quillscan >"$work/reconfigure.log" 2>&1; then
        cat "$work/reconfigure.log" >&2
        fail "dpkg-reconfigure quillscan failed (answer $1)"
    fi
    sed -n 's/^quillscan: /  postinst: /p' "$work/reconfigure.log"
}
override() { as_root dpkg-statoverride --list "$helper" || true; }
file_access() { as_root stat -c '%U:%G %a' "$helper"; }
# answer; the statoverride then; the helper's owner and mode; whether
# nobody, and nobody in the group quillscan, can scan.
restrictions=(
    "false|root quillscan 750 $helper|root:quillscan 750|no|yes"
    "true||root:root 755|yes|yes"
)
for restriction in "${restrictions[@]}"; do
    # shellcheck disable=SC2034 # user_scans and member_scans are read by name below
    IFS='|' read -r all_may expected_override expected_access user_scans member_scans <<<"$restriction"
    step "answered: users outside the group quillscan may scan: $all_may"
    answer "$all_may"
    [[ $(override) == "$expected_override" ]] ||
        fail "the statoverride is '$(override)', not '$expected_override'"
    [[ $(file_access) == "$expected_access" ]] || fail "$helper is $(file_access), not $expected_access"
    [[ $(as_root getcap "$helper") == "$helper cap_net_raw=p" ]] ||
        fail "$helper lost its right: '$(as_root getcap "$helper")'"
    for who in user member; do
        expected=${who}_scans
        if scans "as_$who"; then result=yes; else result=no; fi
        [[ $result == "${!expected}" ]] || fail "nobody ($who) scanning: $result, not ${!expected}"
    done
done
# An override that the administrator set stays, whatever the answer.
step "the administrator's own statoverride"
as_root dpkg-statoverride --update --add root root 0700 "$helper"
for all_may in false true; do
    answer "$all_may"
    [[ $(override) == "root root 700 $helper" ]] ||
        fail "answered $all_may, the administrator's statoverride became '$(override)'"
    [[ $(file_access) == "root:root 700" ]] || fail "answered $all_may, $helper is $(file_access)"
done
as_root dpkg-statoverride --remove "$helper"
answer true
[[ $(file_access) == "root:root 755" ]] || fail "$helper is $(file_access) after the override went"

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

# What the postinst set up is gone after a purge: the accounts it made (and
# only those), its statoverride, the debconf answer, and the site agent's
# entry in the textfile directory's access control list.
purged_setup() { # whether the group quillscan should remain (yes|no)
    if [[ $1 == yes ]]; then
        as_root getent group quillscan >/dev/null ||
            fail "the purge removed the group quillscan, which the system had before"
    else
        as_root getent group quillscan >/dev/null && fail "the group quillscan was left behind"
    fi
    as_root getent passwd quillscan-watch >/dev/null && fail "the user quillscan-watch was left behind"
    as_root getent group quillscan-watch >/dev/null && fail "the group quillscan-watch was left behind"
    [[ -z $(override) ]] || fail "the statoverride '$(override)' was left behind"
    [[ -z $(as_root debconf-show quillscan 2>&1) ]] ||
        fail "debconf still holds: $(as_root debconf-show quillscan 2>&1)"
    if [[ -d $pristine$textfile_directory && ! -L $root$textfile_directory ]]; then
        [[ $(getfacl -pn --omit-header "$root$textfile_directory" 2>&1) == \
            "$(getfacl -pn --omit-header "$pristine$textfile_directory" 2>&1)" ]] ||
            fail "the access control list of $textfile_directory is not as it was:" \
                "$(getfacl -pn --omit-header "$root$textfile_directory" 2>&1)"
    fi
    return 0
}

step "purge quillscan"
remove_package "$work/purge.log"
purged_setup no

# --- Install where setcap fails, answered no, over a planted link ------------------------------
# As on a file system without capabilities: setcap fails as it does there.
# The group quillscan was there before (the administrator's), and the
# question was answered before the installation. The account that owns
# /var/lib/prometheus has replaced node-exporter with a symbolic link to a
# directory of root's (here /srv/planted): neither the postinst nor the
# postrm may change anything there, the files in it and its access control
# list included.
step "install where setcap fails, answered no, over a planted link"
setcap_path=$(as_root sh -c 'command -v setcap')
cat >"$work/setcap" <<'STUB'
#!/bin/sh
echo "Failed to set capabilities on file '$2': Operation not supported" >&2
exit 1
STUB
chmod 0755 "$work/setcap"
mount --bind "$work/setcap" "$root$setcap_path"

as_root groupadd --system quillscan
echo "quillscan quillscan/all-users-may-scan boolean false" | as_root debconf-set-selections

made_parent=0
if [[ ! -d $root${textfile_directory%/*} ]]; then
    mkdir "$root${textfile_directory%/*}"
    made_parent=1
fi
prometheus_account=$(stat -c %u:%g "$pristine${textfile_directory%/*}" 2>/dev/null || echo 65534:65534)
mount -t tmpfs -o mode=0755 quillscan-planted-link "$root${textfile_directory%/*}"
chown "$prometheus_account" "$root${textfile_directory%/*}"
mount -t tmpfs -o mode=0755 quillscan-planted-target "$root/srv"
mkdir -m 0755 "$root/srv/planted"
echo "a file of the target's" >"$root/srv/planted/quillscan-eth0.prom"
ln -s /srv/planted "$root$textfile_directory"
chown -h "$prometheus_account" "$root$textfile_directory"
target_state() { (cd "$root/srv/planted" && getfacl -n . && ls -ln --time-style=+ . && cat ./*); }
target_before=$(target_state)

if install_package "$work/install-nocap.log"; then
    sed -n 's/^quillscan: /  postinst: /p' "$work/install-nocap.log"
    grep -qE "^quillscan: notice: could not grant cap_net_raw\+p to $helper( \(|\.$)" "$work/install-nocap.log" ||
        fail "the postinst gave no notice for $helper"
    [[ -z $(as_root getcap "$helper") ]] || fail "$helper has a capability although setcap failed"
    as_root quillscan-cli --version >/dev/null || fail "quillscan-cli does not run after that installation"
    grep -q "^quillscan: notice: left $textfile_directory alone" "$work/install-nocap.log" ||
        fail "the postinst did not say that it left the planted link alone"
    [[ $(override) == "root quillscan 750 $helper" ]] || fail "answered no, the statoverride is '$(override)'"
    [[ $(file_access) == "root:quillscan 750" ]] || fail "answered no, $helper is $(file_access)"
fi
[[ $(target_state) == "$target_before" ]] ||
    fail "the postinst changed the planted link's target: $(target_state)"
# A bait for the postrm: the entry it removes from the real directory.
setfacl -m "user:$(as_root id -u quillscan-watch):rwx" "$root/srv/planted"
target_before=$(target_state)
remove_package "$work/purge-nocap.log"
[[ $(target_state) == "$target_before" ]] ||
    fail "the postrm changed the planted link's target: $(target_state)"
grep -q "^quillscan: notice: left $textfile_directory alone" "$work/purge-nocap.log" ||
    fail "the postrm did not say that it left the planted link alone"
[[ -L $root$textfile_directory ]] || fail "the postrm removed the planted link"
purged_setup yes

umount "$root/srv" "$root${textfile_directory%/*}"
((made_parent)) && rmdir "$root${textfile_directory%/*}"
as_root groupdel quillscan
umount "$root$setcap_path"

# --- Nothing left behind -----------------------------------------------------------------------
# Every change to the system is in the upper layer. Apart from the package
# tools' own records and caches, what is there after the purges must be
# directories that the system had before, or files equal to the system's.
step "nothing left behind"
# The caches that dpkg's triggers rebuild from a tree (the icon cache, the
# desktop database, the shared MIME database) may differ from the system's
# own copy in their bytes: the order the tree was read in, or a copy older
# than its tree (a program that put its icons there without rebuilding the
# cache). Such a cache is judged by what it holds: the same as the system's
# copy, or what its tool makes of the tree as it was before the test (the
# rest of this check makes sure that the tree itself is as it was).
rebuilt_from() { # PATH: prints the tree that the cache PATH is built from, and its tool
    case $1 in
        /usr/share/icons/*/icon-theme.cache) echo "${1%/*} gtk-update-icon-cache --force --quiet" ;;
        /usr/share/applications/mimeinfo.cache) echo "/usr/share/applications update-desktop-database -q" ;;
        /usr/share/mime/packages/*) return 1 ;;
        /usr/share/mime/*) echo "/usr/share/mime update-mime-database" ;;
        *) return 1 ;;
    esac
}
same_contents() { # PATH: the copy's file PATH holds what the system's held
    local now was tree tool reference
    read -r tree tool < <(rebuilt_from "$1") || return 1
    now=$(bash "$here/cache_contents.sh" "$work/upper$1" 2>&1) || now=
    was=$(bash "$here/cache_contents.sh" "$pristine$1" 2>&1) || was=
    [[ -n $now && $now == "$was" ]] && return 0
    # What the tool makes of the tree as it was, in a copy (made once).
    reference=$work/reference$tree
    if [[ ! -d $reference ]]; then
        mkdir -p "${reference%/*}"
        cp -a "$pristine$tree" "$reference"
        # shellcheck disable=SC2086 # a command and its options
        command -v "${tool%% *}" >/dev/null && $tool "$reference"
    fi
    if cmp -s "$work/upper$1" "$reference${1#"$tree"}" ||
        [[ -n $now && $now == "$(bash "$here/cache_contents.sh" "$reference${1#"$tree"}" 2>&1)" ]]; then
        echo "  ($1 differs from the system's copy, which is older than its tree; it holds what"
        echo "   ${tool%% *} makes of the tree as it was)"
        return 0
    fi
    echo "  $1 holds other entries now (< before, > after):" >&2
    diff <(echo "$was") <(echo "$now") | head -20 >&2 || true
    return 1
}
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
        [[ -d $pristine$path ]] || fail "directory $path was left behind"
    elif [[ -f $entry && -f $pristine$path ]]; then
        cmp -s "$entry" "$pristine$path" || same_contents "$path" ||
            fail "$path was changed"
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
