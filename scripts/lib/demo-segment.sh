#!/usr/bin/env bash
# The demo's Ethernet segment, for trying Quillscan without devices at hand:
# a network namespace of its own holding the device simulator
# (quillscan-uzsim), joined by a veth pair to an end in the host's namespace
# that Quillscan is pinned to. Runs as root; scripts/run.sh --demo starts it.
#
#   demo-segment.sh SIMULATOR DEVICES [USER]
#
# The simulator does not run as root: it runs as USER (scripts/run.sh names
# the user it starts Quillscan as; nobody when none is named), with
# CAP_NET_RAW as its only capability (bounding, permitted, effective,
# inheritable and ambient sets) and no_new_privs, from a copy of SIMULATOR in
# a private folder that only root can change and only USER's group can
# enter: the build tree may be closed to USER (under /root, say), and a copy
# that USER could change would run with the capture right.
#
# The demo key comes as the first line of standard input, so that it never
# stands in a command line where any user's `ps` would show it. Once the
# simulator captures, prints "ready INTERFACE" (the host's end), then holds
# the segment until standard input ends, which it does when the caller
# closes it or dies in any way, or until a signal arrives. Then it removes
# everything it made: the simulator, the namespace and both veth ends.
#
# Names carry this process's pid: namespace qs-demo-<pid>, host end
# qsdemo<pid> (interface names have at most 15 characters). What a run that
# was killed outright left behind is removed before a new segment is made;
# only names of this form whose pid no longer runs count as left behind.
set -euo pipefail

simulator=${1:?simulator path}
devices=${2:?number of devices}
simulator_user=${3:-nobody}

if ! user_entry=$(getent passwd "$simulator_user"); then
    echo "demo-segment.sh: there is no user $simulator_user to run the simulator as" >&2
    exit 2
fi
IFS=: read -r simulator_user _ simulator_uid simulator_gid _ <<<"$user_entry"
if ((simulator_uid == 0)); then
    echo "demo-segment.sh: the simulator does not run as root; name another user than $simulator_user" >&2
    exit 2
fi

namespace_prefix=qs-demo-
link_prefix=qsdemo
namespace="$namespace_prefix$$"
host_end="$link_prefix$$"
# Inside the namespace no other interface can clash with this name.
simulator_end=uzsim0

# The pid in a name of ours, or nothing for any other name.
pid_in_name() {
    local name=$1 prefix=$2
    [[ $name =~ ^$prefix([0-9]+)(-.*)?$ ]] && echo "${BASH_REMATCH[1]}"
}

running() {
    kill -0 "$1" 2>/dev/null
}

remove_namespace() {
    local name=$1 pid
    # A namespace lives on while a process is in it, and so does the veth
    # end inside it.
    for pid in $(ip netns pids "$name" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns delete "$name" 2>/dev/null || true
}

remove_left_behind() {
    local name pid
    for name in $(ip netns list | cut -d' ' -f1); do
        pid=$(pid_in_name "$name" "$namespace_prefix") || continue
        if ! running "$pid"; then
            echo "Removing network namespace $name, left behind by an earlier demo" >&2
            remove_namespace "$name"
        fi
    done
    # A host end outlives its namespace only while a process still holds
    # that namespace; delete it all the same.
    for name in $(ip -o link show type veth 2>/dev/null | sed -E 's/^[0-9]+: ([^:@]+).*/\1/'); do
        pid=$(pid_in_name "$name" "$link_prefix") || continue
        if ! running "$pid"; then
            echo "Removing network interface $name, left behind by an earlier demo" >&2
            ip link delete "$name" 2>/dev/null || true
        fi
    done
}

work_dir=
simulator_pid=
cleanup() {
    trap - EXIT INT TERM HUP
    if [[ -n $simulator_pid ]]; then
        # It ends in an orderly way on SIGTERM; what is still in the
        # namespace a moment later is killed with it.
        kill "$simulator_pid" 2>/dev/null || true
        for _ in $(seq 20); do
            running "$simulator_pid" || break
            sleep 0.05
        done
    fi
    # Deleting one end of a veth pair deletes both.
    ip link delete "$host_end" 2>/dev/null || true
    remove_namespace "$namespace"
    [[ -z $work_dir ]] || rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# IPv6 would greet every new link with router and neighbour solicitations;
# the segment carries the discovery frames only. A kernel without IPv6 has
# no such settings.
no_ipv6() {
    local setting
    for setting in "$@"; do
        if [[ -e $setting ]]; then echo 1 >"$setting"; fi
    done
}

IFS= read -r QUILLSCAN_DISCOVERY_KEY || true
if [[ -z $QUILLSCAN_DISCOVERY_KEY ]]; then
    echo "demo-segment.sh: no demo key on standard input" >&2
    exit 2
fi
export QUILLSCAN_DISCOVERY_KEY

remove_left_behind

work_dir=$(mktemp -d)
chgrp "$simulator_gid" "$work_dir"
chmod 0710 "$work_dir"
install -m 0750 -g "$simulator_gid" "$simulator" "$work_dir/quillscan-uzsim"

ip netns add "$namespace"
ip netns exec "$namespace" bash -c "$(declare -f no_ipv6); no_ipv6 \
    /proc/sys/net/ipv6/conf/all/disable_ipv6 /proc/sys/net/ipv6/conf/default/disable_ipv6"
ip link add "$host_end" type veth peer name "$simulator_end" netns "$namespace"
no_ipv6 "/proc/sys/net/ipv6/conf/$host_end/disable_ipv6"
ip link set "$host_end" up
ip -n "$namespace" link set "$simulator_end" up

# The key reaches the simulator through the environment only. setpriv
# switches user inside the namespace (ip netns exec needs root) and execs,
# so that simulator_pid is the simulator's own pid.
ip netns exec "$namespace" setpriv --reuid="$simulator_uid" --regid="$simulator_gid" --clear-groups \
    --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw --no-new-privs \
    -- "$work_dir/quillscan-uzsim" --interface "$simulator_end" --devices "$devices" \
    >"$work_dir/simulator.out" </dev/null &
simulator_pid=$!

for _ in $(seq 200); do
    if grep -q '^ready$' "$work_dir/simulator.out"; then
        echo "ready $host_end"
        # Hold the segment until the caller lets go.
        while read -r _; do :; done
        exit 0
    fi
    if ! running "$simulator_pid"; then
        break
    fi
    sleep 0.05
done
echo "demo-segment.sh: the device simulator did not start capturing on $simulator_end" >&2
exit 1
