#!/usr/bin/env bash
# Installs what Quillscan needs, builds it, grants the capture right to the
# built programs and starts Quillscan as the user who called this script;
# under sudo, as the user who called sudo.
#
#   scripts/run.sh [--demo [--devices N]]                   the window
#   scripts/run.sh [--demo [--devices N]] --cli [OPTIONS]   quillscan-cli OPTIONS
#
# --demo scans simulated devices (25 unless --devices says otherwise) on an
# Ethernet segment of its own: the simulator runs in a network namespace
# joined to this host by a veth pair, Quillscan is pinned to the host's end
# and gets a demo key made for this run. Everything is removed when
# Quillscan ends, by closing its window or by Ctrl+C, or when this script
# ends in any other way.
#
# Capturing needs only CAP_NET_RAW. It is granted in the permitted set of the
# built binaries (a relink drops it, so it is granted again when it is
# missing); the programs raise it just around opening the capture, so no
# Quillscan program runs as root. Run as an ordinary user, this script uses
# sudo for installing packages, granting the right and the demo's segment.
set -euo pipefail
cd "$(dirname "$0")/.."
PATH=$PATH:/usr/sbin:/sbin

usage() {
    sed -n '6,7s/^# *//p' "$0"
}

window=build/frontend/gui/quillscan
cli=build/frontend/cli/quillscan-cli
simulator=build/tools/uzsim/quillscan-uzsim

demo=0
devices=25
devices_given=0
program=$window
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
            program=$cli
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
if [[ $program == "$window" && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "There is no display here (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open." >&2
    echo "Scan from the terminal instead: scripts/run.sh ${demo_switch}--cli --seconds 5 --format json" >&2
    exit 1
fi

# as_root: the prefix of commands that need root.
# as_user: the prefix that runs a command as the user who called us.
as_root=()
as_user=()
user=$(id -un)
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "scripts/run.sh needs root for installing packages and granting the capture right" \
            "(and for the demo's network namespace): run it as root, or install sudo." >&2
        exit 1
    fi
    as_root=(sudo)
elif [[ -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
    user=$SUDO_USER
    IFS=: read -r _ _ user_uid user_gid _ user_home _ < <(getent passwd "$user")
    # sudo reset the environment; the display variables that it keeps
    # (DISPLAY, XAUTHORITY) pass through, HOME and the user's names are set
    # again, and XDG_RUNTIME_DIR (which it drops) is the user's own. setpriv
    # execs, so that the program is our child and gets our signals; sudo -u
    # would bring its own environment policy and stay between us. No value
    # set here is secret: the demo key reaches the program through the
    # environment, never through a command line.
    runtime_dir=(-u XDG_RUNTIME_DIR)
    if [[ -d /run/user/$user_uid && $(stat -c %u "/run/user/$user_uid") == "$user_uid" ]]; then
        runtime_dir=("XDG_RUNTIME_DIR=/run/user/$user_uid")
    fi
    as_user=(setpriv --reuid="$user_uid" --regid="$user_gid" --init-groups --
        env -u SUDO_COMMAND -u SUDO_USER -u SUDO_UID -u SUDO_GID -u MAIL
        HOME="$user_home" USER="$user" LOGNAME="$user" "${runtime_dir[@]}")
fi

scripts/install-deps.sh
# Under sudo the build belongs to the user, so that a later run without sudo
# can build again; a build tree that already holds files of others is built
# as root, as it was.
if ((${#as_user[@]})) && "${as_user[@]}" test -w . &&
    { [[ ! -e build ]] || [[ -z $(find build ! -user "$user" -print -quit) ]]; }; then
    "${as_user[@]}" scripts/build.sh
else
    scripts/build.sh
fi

if [[ ! -x $program ]]; then
    if [[ $program == "$window" ]]; then
        echo "The window program ($window) was not built: this checkout has none yet." >&2
        echo "Scan from the terminal instead: scripts/run.sh ${demo_switch}--cli --seconds 5 --format json" >&2
    else
        echo "$program was not built." >&2
    fi
    exit 1
fi

# Both programs get the right, so that either can be started by hand later.
for binary in "$window" "$cli"; do
    if [[ -x $binary ]] && ! getcap "$binary" | grep -q 'cap_net_raw[=+]p'; then
        "${as_root[@]}" setcap cap_net_raw+p "$binary"
    fi
done
if [[ $user != root ]] && findmnt -no OPTIONS -T "$program" | tr , '\n' | grep -qx nosuid; then
    echo "Warning: $program lies on a file system mounted nosuid, where file capabilities" \
        "have no effect; its capture will fail unless it runs as root." >&2
fi
if ! "${as_user[@]}" test -x "$program"; then
    echo "$user cannot run $PWD/$program: make the checkout readable by $user, or run as $user." >&2
    exit 1
fi

if ((!demo)); then
    exec "${as_user[@]}" "$program" "$@"
fi

if [[ ! -x $simulator ]]; then
    echo "The device simulator ($simulator) was not built." >&2
    exit 1
fi

# A key for the simulated devices of this run only, never a real one; it
# goes to the segment's helper on its standard input and to Quillscan in its
# environment, and is never printed.
demo_key=$(head -c 12 /dev/urandom | base64)

program_pid=
segment_pid=
to_segment=
cleanup() {
    trap - EXIT INT TERM HUP
    if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
        kill -TERM "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    # The helper removes the segment once its standard input ends.
    if [[ -n $to_segment ]]; then
        exec {to_segment}>&- || true
    fi
    if [[ -n $segment_pid ]]; then
        wait "$segment_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# exec: the coprocess is the helper (or sudo, which waits for it), so that
# waiting for it waits until the segment is gone, also when a signal to our
# whole process group ended a shell in between.
coproc SEGMENT { exec "${as_root[@]}" bash scripts/lib/demo-segment.sh "$PWD/$simulator" "$devices"; }
segment_pid=$SEGMENT_PID
from_segment=${SEGMENT[0]}
to_segment=${SEGMENT[1]}
printf '%s\n' "$demo_key" >&"$to_segment"
ready='' interface=''
read -r ready interface <&"$from_segment" || true
if [[ $ready != ready || -z $interface ]]; then
    echo "The demo's network segment could not be set up." >&2
    exit 1
fi
echo "Demo: $devices simulated devices on $interface; closing Quillscan removes them." >&2

export QUILLSCAN_DISCOVERY_KEY="$demo_key" QUILLSCAN_INTERFACE="$interface"
# In the background, so that a signal to this script is handled at once and
# not only after the program ended; the program keeps our standard input.
"${as_user[@]}" "$program" "$@" <&0 &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
