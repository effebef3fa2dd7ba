#!/usr/bin/env bash
# The demo's two Ethernet segments, for trying Quillscan without devices at
# hand: each a network namespace of its own holding a device simulator
# (quillscan-uzsim), joined by a veth pair to an end in the host's namespace;
# Quillscan is pinned to the two host ends. The first segment holds DEVICES
# generated devices (10.0.0.1 on), the second five devices of which one lies
# outside the second host end's network, so that the window's notes show
# both adapters and an "other subnet" mark. Each host end has an IPv4
# address without a route (noprefixroute), so that the machine's own routes
# stay as they are. Runs as root; scripts/run.sh --demo starts it.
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
# simulators capture, prints "ready INTERFACE1 INTERFACE2" (the host's
# ends), then holds the segments until standard input ends, which it does when the caller
# closes it or dies in any way, or until a signal arrives. Then it removes
# everything it made: the simulators, the namespaces and the veth ends.
#
# Names carry this process's pid: namespaces qs-demo-<pid> and
# qs-demo-<pid>-b, host ends qsdemo<pid> and qsdemb<pid> (interface names
# have at most 15 characters). What a run that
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
second_link_prefix=qsdemb
namespace="$namespace_prefix$$"
second_namespace="$namespace_prefix$$-b"
host_end="$link_prefix$$"
second_host_end="$second_link_prefix$$"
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
        pid=$(pid_in_name "$name" "$link_prefix") || pid=$(pid_in_name "$name" "$second_link_prefix") ||
            continue
        if ! running "$pid"; then
            echo "Removing network interface $name, left behind by an earlier demo" >&2
            ip link delete "$name" 2>/dev/null || true
        fi
    done
}

work_dir=
simulator_pids=()
cleanup() {
    trap - EXIT INT TERM HUP
    local pid
    for pid in "${simulator_pids[@]}"; do
        # It ends in an orderly way on SIGTERM; what is still in the
        # namespace a moment later is killed with it.
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 20); do
            running "$pid" || break
            sleep 0.05
        done
    done
    # Deleting one end of a veth pair deletes both.
    ip link delete "$host_end" 2>/dev/null || true
    ip link delete "$second_host_end" 2>/dev/null || true
    remove_namespace "$namespace"
    remove_namespace "$second_namespace"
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

# The five devices of the second segment: four in 192.168.88.0/24, one
# outside it.
cat >"$work_dir/second-segment.json" <<'DEVICES'
[
  {"ip": "192.168.88.10", "mac": "02B000000010", "deviceType": "UZ-2000", "osVersion": "V3.1.0", "serialNumber": "UZ8800000010"},
  {"ip": "192.168.88.11", "mac": "02B000000011", "deviceType": "UZ-2000", "osVersion": "V3.1.0", "serialNumber": "UZ8800000011"},
  {"ip": "192.168.88.12", "mac": "02B000000012", "deviceType": "UZ-3100", "osVersion": "V3.2.1", "serialNumber": "UZ8800000012"},
  {"ip": "192.168.88.13", "mac": "02B000000013", "deviceType": "UZ-3100", "osVersion": "V3.2.1", "serialNumber": "UZ8800000013"},
  {"ip": "172.20.0.9", "mac": "02B000000099", "deviceType": "UZ-1000", "osVersion": "V2.0.4", "serialNumber": "UZ8800000099"}
]
DEVICES
chgrp "$simulator_gid" "$work_dir/second-segment.json"
chmod 0640 "$work_dir/second-segment.json"

# make_segment NAMESPACE HOST_END ADDRESS: a namespace joined to a host end
# that holds ADDRESS (without a route); the simulator's end is uzsim0.
make_segment() {
    local name=$1 end=$2 address=$3
    ip netns add "$name"
    ip netns exec "$name" bash -c "$(declare -f no_ipv6); no_ipv6 \
        /proc/sys/net/ipv6/conf/all/disable_ipv6 /proc/sys/net/ipv6/conf/default/disable_ipv6"
    ip link add "$end" type veth peer name "$simulator_end" netns "$name"
    no_ipv6 "/proc/sys/net/ipv6/conf/$end/disable_ipv6"
    ip address add "$address" dev "$end" noprefixroute
    ip link set "$end" up
    ip -n "$name" link set "$simulator_end" up
}

# start_simulator NAMESPACE OUTPUT DEVICE_OPTIONS...: the key reaches the
# simulator through the environment only. setpriv switches user inside the
# namespace (ip netns exec needs root) and execs, so that the pid noted is
# the simulator's own.
start_simulator() {
    local name=$1 output=$2
    shift 2
    ip netns exec "$name" setpriv --reuid="$simulator_uid" --regid="$simulator_gid" --clear-groups \
        --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw \
        --no-new-privs -- "$work_dir/quillscan-uzsim" --interface "$simulator_end" "$@" \
        >"$output" </dev/null &
    simulator_pids+=("$!")
}

make_segment "$namespace" "$host_end" 10.0.255.254/16
make_segment "$second_namespace" "$second_host_end" 192.168.88.1/24
start_simulator "$namespace" "$work_dir/simulator.out" --devices "$devices"
start_simulator "$second_namespace" "$work_dir/second-simulator.out" \
    --device-file "$work_dir/second-segment.json"

for _ in $(seq 200); do
    if grep -q '^ready$' "$work_dir/simulator.out" && grep -q '^ready$' "$work_dir/second-simulator.out"; then
        echo "ready $host_end $second_host_end"
        # Hold the segments until the caller lets go.
        while read -r _; do :; done
        exit 0
    fi
    for pid in "${simulator_pids[@]}"; do
        running "$pid" || break 2
    done
    sleep 0.05
done
echo "demo-segment.sh: the device simulators did not start capturing" >&2
exit 1
