#!/usr/bin/env bash
# Installs what building and running Quillscan need, builds it, grants the
# capture right to its capture helper and starts Quillscan: as the user who
# called this script; under sudo, as the user who called sudo; run as root
# by root itself, as the unprivileged user nobody. It never starts it as
# root.
#
#   scripts/run.sh [--demo [--devices N]]                   the window
#   scripts/run.sh [--demo [--devices N]] --cli [OPTIONS]   quillscan-cli OPTIONS
#
# Standard output carries only what the program writes: the install, the
# build and this script's own messages go to standard error, so that
# `scripts/run.sh --cli --format json | jq` reads the program's JSON.
#
# --demo scans simulated devices on two Ethernet segments of its own (25
# devices on the first unless --devices says otherwise, five on the second):
# each simulator runs in a network namespace joined to this host by a veth
# pair, Quillscan is pinned to the host's ends and gets a demo key made for
# this run. Everything is removed when Quillscan ends, by closing its window
# or by Ctrl+C, or when this script ends in any other way.
#
# Capturing needs only CAP_NET_RAW, and only one program holds it: the
# capture helper build/lib/quillscan/quillscan-capture, in the permitted set
# of its file (a relink drops it, so it is granted again when it is
# missing). The front ends, the window build/bin/quillscan and
# build/bin/quillscan-cli, hold no right: they start the helper, which opens
# the capture, drops its right and passes the frames to them over a pipe. A
# capability that an older build left on a front end is removed. Run as an
# ordinary user, this script uses sudo for installing packages, granting the
# right and the demo's segment.
#
# Run as root under sudo, it starts Quillscan as the user in SUDO_USER. The
# program then gets only these variables of the environment: DISPLAY,
# WAYLAND_DISPLAY, XAUTHORITY, QT_QPA_PLATFORM, TERM, LANG, LANGUAGE, LC_*,
# PATH and QUILLSCAN_*, with HOME, USER and LOGNAME set to the user's and
# XDG_RUNTIME_DIR to /run/user/UID when that folder exists and is theirs.
#
# Run as root with no SUDO_USER (or SUDO_USER=root), as in a container or a
# lab machine where root is the only user, it starts Quillscan as nobody,
# with the same variables but these: the programs run from a copy of the
# front ends and the helper in a private folder, /var/tmp/quillscan-run.*,
# that only root can change and only nobody's group can enter (nobody cannot
# reach a build tree under /root, and must not be able to change a helper
# that holds the capture right). HOME and XDG_RUNTIME_DIR are folders of
# that copy that are nobody's alone, so a key stored there is gone at the
# end: give it in QUILLSCAN_DISCOVERY_KEY, which is passed on. For the
# window, the display's cookie (xauth extract for DISPLAY) is copied into a
# file of that HOME, mode 0600, which XAUTHORITY names; WAYLAND_DISPLAY is
# not passed on (the compositor's socket lies in root's runtime folder), so
# the window needs an X display there. The copy goes when the script ends.
#
# Run as an ordinary user, it leaves the environment as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
PATH=$PATH:/usr/sbin:/sbin

usage() {
    sed -n '8,9s/^# *//p' "$0"
}

window=build/bin/quillscan
cli=build/bin/quillscan-cli
helper=build/lib/quillscan/quillscan-capture
simulator=build/tools/uzsim/quillscan-uzsim
# Where builds before the capture helper put the front ends, with the right.
old_front_ends=(build/frontend/gui/quillscan build/frontend/cli/quillscan-cli)

demo=0
devices=25
devices_given=0
use_window=1
while (($#)); do
    case $1 in
        --demo) demo=1 ;;
        --devices)
            if [[ ! ${2:-} =~ ^[1-9][0-9]*$ ]]; then
                echo "scripts/run.sh: --devices needs a positive number" >&2
                exit 2
            fi
            devices=$2
            devices_given=1
            shift
            ;;
        --cli)
            use_window=0
            shift
            break
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "scripts/run.sh: unknown option '$1'; options of quillscan-cli go after --cli" >&2
            usage >&2
            exit 2
            ;;
    esac
    shift
done
# What is left belongs to quillscan-cli.
if ((devices_given && !demo)); then
    echo "scripts/run.sh: --devices goes with --demo" >&2
    exit 2
fi

demo_switch=
((demo)) && demo_switch="--demo "
no_window() {
    echo "$1" >&2
    echo "Scan from the terminal instead: scripts/run.sh ${demo_switch}--cli --seconds 5 --format json" >&2
    exit 1
}
if ((use_window)) && [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    no_window "There is no display here (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open."
fi

# as_root: the prefix of commands that need root.
# as_user: the prefix that runs a command as the user Quillscan runs as (see
# user_prefix); empty when that is who we are.
# private_copy: 1 when, run as root by root, Quillscan runs as nobody from a
# private copy of the programs.
as_root=()
as_user=()
switch_user=0
private_copy=0
user=$(id -un)
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "scripts/run.sh needs root for installing packages and granting the capture right" \
            "(and for the demo's network namespace): run it as root, or install sudo." >&2
        exit 1
    fi
    as_root=(sudo)
else
    run_as=${SUDO_USER:-}
    if [[ -n $run_as ]] && ! user_entry=$(getent passwd "$run_as"); then
        echo "scripts/run.sh: SUDO_USER is '$run_as', but this system has no such user" \
            "(getent passwd knows none), so there is no one to start Quillscan as." >&2
        exit 1
    fi
    if [[ -z $run_as ]] || (($(cut -d: -f3 <<<"$user_entry") == 0)); then
        # Root itself called us: no one to hand over to but an account that
        # owns nothing.
        private_copy=1
        run_as=nobody
        if ! user_entry=$(getent passwd nobody); then
            echo "scripts/run.sh: run as root, it starts Quillscan as the unprivileged user nobody," \
                "but this system has no such user. Add it, or run this script with sudo" \
                "from an ordinary user's shell." >&2
            exit 1
        fi
    fi
    IFS=: read -r user _ user_uid user_gid _ user_home _ <<<"$user_entry"
    if ((user_uid == 0)); then
        echo "scripts/run.sh does not start Quillscan as root, and $user has user id 0." >&2
        exit 1
    fi
    switch_user=1
    runtime_dir=()
    if ((private_copy)); then
        if ((use_window)) && [[ -z ${DISPLAY:-} ]]; then
            no_window "Run as root, Quillscan runs as nobody, who cannot reach the Wayland display's socket in root's runtime folder; the window needs an X display (DISPLAY) here."
        fi
    else
        # sudo drops XDG_RUNTIME_DIR; the user's own is /run/user/UID, which
        # exists only while a login of theirs runs under systemd (not after
        # su, ssh without pam_systemd, or in most containers).
        if [[ -d /run/user/$user_uid && ! -L /run/user/$user_uid &&
            $(stat -c %u "/run/user/$user_uid") == "$user_uid" ]]; then
            runtime_dir=("XDG_RUNTIME_DIR=/run/user/$user_uid")
        fi
    fi
fi

# The variables of the environment that the program gets when this script,
# as root, starts it as another user.
allowed_variable() {
    case $1 in
        DISPLAY | XAUTHORITY | QT_QPA_PLATFORM | TERM | PATH) return 0 ;;
        WAYLAND_DISPLAY) ((!private_copy)) ;;
        LANG | LANGUAGE | LC_* | QUILLSCAN_*) return 0 ;;
        *) return 1 ;;
    esac
}

# Set when the program runs from a private copy: its HOME and the display's
# cookie there.
xauthority=

# Sets as_user for the environment as it is now. setpriv execs, so that the
# program is our child and gets our signals; sudo -u would bring its own
# environment policy and stay between us. env drops every variable that is
# not allowed (its options stand before the assignments, or env would take
# the first option after them for the program) and sets the user's own. Only
# names and values that are no secret stand in this command line: the values
# of the allowed variables, the demo key among them, are inherited, so that
# no user's `ps` shows them.
user_prefix() {
    as_user=()
    ((switch_user)) || return 0
    local entry name drop=() own=()
    while IFS= read -r -d '' entry; do
        name=${entry%%=*}
        # A nameless entry ("=value") is no variable any program reads.
        if [[ -n $name ]] && ! allowed_variable "$name"; then
            drop+=(-u "$name")
        fi
    done < <(env -0)
    if ((private_copy)); then
        # Root's cookie file is root's; the program gets its own copy or none.
        drop+=(-u XAUTHORITY)
        [[ -z $xauthority ]] || own+=("XAUTHORITY=$xauthority")
    fi
    as_user=(setpriv --reuid="$user_uid" --regid="$user_gid" --init-groups --
        env "${drop[@]}" HOME="$user_home" USER="$user" LOGNAME="$user" "${runtime_dir[@]}"
        "${own[@]}")
}

# What this script made and removes when it ends: the program, the demo's
# segment, the private copy.
program_pid=
segment_pid=
to_segment=
private_dir=
cleanup() {
    trap - EXIT INT TERM HUP
    if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
        kill -TERM "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    # The segment's script removes the segment once its standard input ends.
    if [[ -n $to_segment ]]; then
        exec {to_segment}>&- || true
    fi
    if [[ -n $segment_pid ]]; then
        wait "$segment_pid" 2>/dev/null || true
    fi
    # No process of nobody's that this script started runs any more; rm
    # follows no link that one may have left in its HOME.
    if [[ -n $private_dir ]]; then
        rm -rf --one-file-system "$private_dir"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

user_prefix
if ((switch_user)) && ! "${as_user[@]}" true; then
    echo "scripts/run.sh: cannot start a program as $user (setpriv --reuid=$user_uid failed)." >&2
    exit 1
fi

# Their messages go to standard error, which keeps standard output for the
# program's own.
scripts/install-deps.sh --run >&2
# Under sudo the build belongs to the user, so that a later run without sudo
# can build again; a build tree that already holds files of others is built
# as root, as it was.
if ((switch_user && !private_copy)) && "${as_user[@]}" test -w . &&
    { [[ ! -e build ]] || [[ -z $(find build ! -user "$user" -print -quit) ]]; }; then
    "${as_user[@]}" scripts/build.sh >&2
else
    scripts/build.sh >&2
fi

program=$cli
((use_window)) && program=$window
if [[ ! -x $program ]]; then
    if ((use_window)); then
        no_window "The window program ($window) was not built: this checkout has none yet."
    fi
    echo "$program was not built." >&2
    exit 1
fi
if [[ ! -x $helper ]]; then
    echo "The capture helper ($helper) was not built; Quillscan cannot capture without it." >&2
    exit 1
fi

for binary in "$window" "$cli" "${old_front_ends[@]}"; do
    if [[ -f $binary && -n $(getcap "$binary") ]]; then
        echo "Removing the capabilities of $binary (from an older build): the front ends hold none." >&2
        "${as_root[@]}" setcap -r "$binary"
    fi
done

if ((private_copy)); then
    # The front end finds the helper beside it, at ../lib/quillscan, as in
    # the build tree and an installed system. /var/tmp, not /tmp: /tmp is
    # often mounted nosuid, where a file capability counts for nothing.
    private_dir=$(mktemp -d /var/tmp/quillscan-run.XXXXXXXXXX)
    install -d -m 0755 "$private_dir/bin" "$private_dir/lib/quillscan"
    install -m 0755 "$program" "$private_dir/bin/"
    install -m 0755 "$helper" "$private_dir/lib/quillscan/"
    program=$private_dir/bin/${program##*/}
    helper=$private_dir/lib/quillscan/quillscan-capture
    user_home=$private_dir/home
    install -d -m 0700 -o "$user_uid" -g "$user_gid" "$user_home" "$private_dir/runtime"
    runtime_dir=("XDG_RUNTIME_DIR=$private_dir/runtime")
    chgrp "$user_gid" "$private_dir"
    chmod 0710 "$private_dir"
    user_prefix
    if ((use_window)); then
        # The cookie that lets this display's clients in, copied by nobody
        # into a file of its own HOME (xauth writes it with mode 0600; the
        # umask makes sure). xauth's only words here are that the file is
        # new; whether the copy holds a cookie is checked below.
        xauthority=$user_home/.Xauthority
        if ! xauth extract - "$DISPLAY" 2>/dev/null |
            (umask 077 && "${as_user[@]}" xauth -q -f "$xauthority" merge - 2>/dev/null) ||
            [[ ! -s $xauthority ]]; then
            # A display without a cookie (one that lets every local client
            # in) needs none.
            rm -f "$xauthority"
            xauthority=
        fi
        user_prefix
    fi
    if [[ -z ${QUILLSCAN_DISCOVERY_KEY:-} ]] && ((!demo)); then
        echo "Quillscan runs as nobody, with a HOME of its own for this run: a key stored there" \
            "is gone when it ends. Give the key in QUILLSCAN_DISCOVERY_KEY." >&2
    fi
fi

# The helper gets the right, and nothing else does. getcap prints
# "FILE cap_net_raw=p" (older versions "FILE = cap_net_raw+p"); setcap
# replaces whatever set the file had.
helper_capabilities=$(getcap "$helper")
if [[ ! ${helper_capabilities#"$helper"} =~ ^[[:space:]]*(=[[:space:]]*)?cap_net_raw[=+]p$ ]]; then
    "${as_root[@]}" setcap cap_net_raw+p "$helper"
fi
if findmnt -no OPTIONS -T "$helper" | tr , '\n' | grep -qx nosuid; then
    echo "Warning: $helper lies on a file system mounted nosuid, where file capabilities" \
        "have no effect; Quillscan will not be able to capture." >&2
fi
for binary in "$program" "$helper"; do
    if ! "${as_user[@]}" test -x "$binary"; then
        echo "$user cannot run $binary: make the checkout readable by $user, or run as $user." >&2
        exit 1
    fi
done

if ((demo)); then
    if [[ ! -x $simulator ]]; then
        echo "The device simulator ($simulator) was not built." >&2
        exit 1
    fi

    # A key for the simulated devices of this run only, never a real one; it
    # goes to the segment's script on its standard input and to Quillscan in
    # its environment, and is never printed.
    demo_key=$(head -c 12 /dev/urandom | base64)

    # exec: the coprocess is the segment's script (or sudo, which waits for
    # it), so that waiting for it waits until the segment is gone, also when
    # a signal to our whole process group ended a shell in between. The
    # simulator runs as the same user as Quillscan.
    coproc SEGMENT {
        exec "${as_root[@]}" bash scripts/lib/demo-segment.sh "$PWD/$simulator" "$devices" "$user"
    }
    segment_pid=$SEGMENT_PID
    from_segment=${SEGMENT[0]}
    to_segment=${SEGMENT[1]}
    printf '%s\n' "$demo_key" >&"$to_segment"
    ready='' interface='' second_interface=''
    read -r ready interface second_interface <&"$from_segment" || true
    if [[ $ready != ready || -z $interface || -z $second_interface ]]; then
        echo "The demo's network segments could not be set up." >&2
        exit 1
    fi
    echo "Demo: $devices simulated devices on $interface and 5 on $second_interface;" \
        "closing Quillscan removes them." >&2

    # Pinned to the demo's two adapters: its frames go nowhere else.
    export QUILLSCAN_DISCOVERY_KEY="$demo_key" QUILLSCAN_INTERFACE="$interface $second_interface"
elif ((!private_copy)); then
    # Nothing to remove afterwards: the program takes this script's place.
    user_prefix
    exec "${as_user[@]}" "$program" "$@"
fi

user_prefix
# In the background, so that a signal to this script is handled at once and
# not only after the program ended; the program keeps our standard input.
"${as_user[@]}" "$program" "$@" <&0 &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
