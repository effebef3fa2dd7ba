#!/usr/bin/env bash
# The demo's segment (scripts/lib/demo-segment.sh) runs the simulator as the
# user it is given, or nobody, with CAP_NET_RAW as its only capability and
# no_new_privs, from a private copy, also when the simulator lies where that
# user cannot reach it (a build tree under /root); it refuses to run it as
# root; and it removes everything once its standard input ends.
#
#   demo_segment.sh SOURCE_DIR SIMULATOR       needs root
set -euo pipefail

source_dir=$(realpath "$1")
simulator=$(realpath "$2")
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "the demo's network namespace"
require_commands ip setpriv useradd userdel groupdel getent
make_throwaway_user

segment_script=$source_dir/scripts/lib/demo-segment.sh
# Only root can reach this copy, as in a build tree under /root.
closed=$(mktemp -d)
cleanups+=("rm -rf '$closed'")
cp "$simulator" "$closed/quillscan-uzsim"
if as_test_user test -x "$closed/quillscan-uzsim"; then
    fail "the test's user can reach $closed, which the test needs closed"
fi

# One capability, CAP_NET_RAW (13), in every set.
net_raw_only=0000000000002000

# check_segment USER UID GID [USER argument]: starts a segment, checks its
# simulator and what it leaves behind.
check_segment() {
    local name=$1 uid=$2 gid=$3
    shift 3
    echo "--- the simulator as $name"
    coproc SEGMENT { exec bash "$segment_script" "$closed/quillscan-uzsim" 2 "$@"; }
    local segment_pid=$SEGMENT_PID to_segment=${SEGMENT[1]} from_segment=${SEGMENT[0]}
    cleanups+=("exec $to_segment>&-; wait $segment_pid 2>/dev/null")
    printf 'demo key of the test\n' >&"$to_segment"
    local ready='' interface='' second_interface=''
    read -r -t 20 ready interface second_interface <&"$from_segment" || true
    expect_equal "the segment's first line" "$ready $interface $second_interface" \
        "ready qsdemo$segment_pid qsdemb$segment_pid"
    # Each host end holds an address for the notes, but adds no route.
    expect_match "the first host end's address" "$(ip -o -4 address show dev "qsdemo$segment_pid")" \
        ' 10\.0\.255\.254/16 .*noprefixroute'
    expect_match "the second host end's address" \
        "$(ip -o -4 address show dev "qsdemb$segment_pid")" ' 192\.168\.88\.1/24 .*noprefixroute'
    expect_equal "routes through the demo" \
        "$(ip -4 route show dev "qsdemo$segment_pid"; ip -4 route show dev "qsdemb$segment_pid")" ""

    local pids simulator_pid second_pids
    pids=$(ip netns pids "qs-demo-$segment_pid" 2>/dev/null | tr '\n' ' ')
    second_pids=$(ip netns pids "qs-demo-$segment_pid-b" 2>/dev/null | tr '\n' ' ')
    simulator_pid=${pids%% *}
    expect_match "the processes in the namespace" "$pids" '^[0-9]+ $'
    expect_match "the processes in the second namespace" "$second_pids" '^[0-9]+ $'
    if [[ -n $simulator_pid && -r /proc/$simulator_pid/status ]]; then
        local status
        status=$(tr '\t' ' ' </proc/"$simulator_pid"/status)
        expect_match "$name's simulator" "$status" $'(^|\n)Name: quillscan-uzsim\n'
        expect_match "$name's simulator" "$status" $'\nUid: '"$uid $uid $uid $uid"$'\n'
        expect_match "$name's simulator" "$status" $'\nGid: '"$gid $gid $gid $gid"$'\n'
        expect_match "$name's simulator" "$status" $'\nGroups: *\n'
        local set
        for set in CapInh CapPrm CapEff CapBnd CapAmb; do
            expect_match "$name's simulator" "$status" $'\n'"$set: $net_raw_only"$'\n'
        done
        expect_match "$name's simulator" "$status" $'\nNoNewPrivs: 1\n'
        # It runs from a copy that only root can change.
        local copy
        copy=$(readlink "/proc/$simulator_pid/exe")
        expect_equal "the simulator's copy" "$(stat -c '%U %G %a' "$copy")" \
            "root $(getent group "$gid" | cut -d: -f1) 750"
        expect_equal "the copy's folder" "$(stat -c '%U %a' "$(dirname "$copy")")" "root 710"
        copy_dir=$(dirname "$copy")
    else
        fail "no simulator found for the segment of $segment_pid"
        copy_dir=
    fi

    exec {to_segment}>&-
    local exit_status=0
    wait "$segment_pid" || exit_status=$?
    expect_equal "the segment's exit status" "$exit_status" 0
    if ip netns list | grep -q "^qs-demo-$segment_pid\b"; then
        fail "a namespace qs-demo-$segment_pid... is left behind"
    fi
    local end
    for end in "qsdemo$segment_pid" "qsdemb$segment_pid"; do
        if ip link show "$end" >/dev/null 2>&1; then
            fail "the interface $end is left behind"
        fi
    done
    if [[ -n $copy_dir && -e $copy_dir ]]; then
        fail "the simulator's copy $copy_dir is left behind"
    fi
}

check_segment "$test_user" "$test_uid" "$test_gid" "$test_user"
check_segment nobody "$(id -u nobody)" "$(id -g nobody)"

echo "--- root is refused"
status=0
refusal=$(bash "$segment_script" "$closed/quillscan-uzsim" 2 root 2>&1 </dev/null) || status=$?
expect_equal "exit status for root" "$status" 2
expect_match "message for root" "$refusal" "does not run as root"

finish
