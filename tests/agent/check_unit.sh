#!/usr/bin/env bash
# quillscan-watch@.service as `cmake --install` installs it (component
# agent, prefix /usr, into a throwaway root with quillscan-cli beside it):
# it has the settings the site agent relies on (quillscan-cli run by
# quillscan-monitor), `systemd-analyze verify`
# finds no fault in an adapter's instance or in "all", and
# `systemd-analyze security --offline=yes` rates its exposure at 2.0 or
# below. Prints the exposure. No running systemd is needed.
#
#   check_unit.sh BUILD_DIR QUILLSCAN_CLI QUILLSCAN_MONITOR
set -euo pipefail
build=$1 cli=$2 monitor=$3

if ! command -v systemd-analyze >/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: systemd-analyze is missing (Debian package systemd; scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    echo "SKIP: systemd-analyze is missing (Debian package systemd)"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root=$(mktemp -d /tmp/quillscan-unit-test.XXXXXX)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr --component agent >/dev/null
# verify checks that ExecStart's program exists under the root.
install -D -m 0755 "$cli" "$root/usr/bin/quillscan-cli"
install -D -m 0755 "$monitor" "$root/usr/lib/quillscan/quillscan-monitor"
unit=$root/usr/lib/systemd/system/quillscan-watch@.service
if [[ ! -f $unit ]]; then
    echo "FAIL: cmake --install put no quillscan-watch@.service in /usr/lib/systemd/system" >&2
    exit 1
fi

# What the agent relies on, line for line.
required=(
    'ExecStart=/usr/lib/quillscan/quillscan-monitor /usr/bin/quillscan-cli --watch --interface %i --format jsonl --events --textfile /var/lib/prometheus/node-exporter/quillscan-%i.prom'
    'Restart=on-failure'
    'LoadCredential=discovery-key:/etc/quillscan/discovery-key'
    'User=quillscan-watch'
    'SupplementaryGroups=quillscan'
    'AmbientCapabilities=CAP_NET_RAW'
    'CapabilityBoundingSet=CAP_NET_RAW'
    'NoNewPrivileges=yes'
    'ProtectSystem=strict'
    'ReadWritePaths=/var/lib/prometheus/node-exporter'
    'ProtectHome=yes'
    'PrivateTmp=yes'
    'RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_PACKET'
)
for line in "${required[@]}"; do
    grep -qxF -- "$line" "$unit" || fail "the unit lacks the line: $line"
done
# The key reaches the service as a credential only: never through the
# unit's environment or its command line.
grep -nE '^(Environment|EnvironmentFile|PassEnvironment|SetCredential)=' "$unit" &&
    fail "the unit sets an environment or an inline credential"
grep -nE '^ExecStart=.*(KEY|key)' "$unit" && fail "the command line names a key"
# The textfile directory is the one place it may write.
[[ $(grep -c '^ReadWritePaths=' "$unit") == 1 ]] || fail "more than one ReadWritePaths= line"
# A static user, not a dynamic one whose files another service could later
# be given: the user and the group that the unit names are the ones that
# the shipped sysusers.d file makes, as systemd-sysusers reads it.
grep -n '^DynamicUser=' "$unit" && fail "the unit runs under a dynamic user"
sysusers=$root/usr/lib/sysusers.d/quillscan.conf
if [[ ! -f $sysusers ]]; then
    fail "cmake --install put no quillscan.conf in /usr/lib/sysusers.d"
else
    accounts=$(systemd-sysusers --cat-config --root="$root" 2>/dev/null | grep -v '^#' |
        awk 'NF { print $1, $2 }' | sort)
    [[ $accounts == $'g quillscan\nu quillscan-watch' ]] ||
        fail "the sysusers.d file declares '$accounts', not the group quillscan and the user quillscan-watch"
fi
# A memory limit, in whole mebibytes.
grep -qE '^MemoryMax=[0-9]+M$' "$unit" || fail "the unit sets no MemoryMax= in M"

for instance in eth0 all; do
    if ! output=$(systemd-analyze verify --man=no --recursive-errors=no --root="$root" \
        "quillscan-watch@$instance.service" 2>&1) || [[ -n $output ]]; then
        fail "systemd-analyze verify quillscan-watch@$instance.service: $output"
    fi
done

security=$(systemd-analyze security --offline=yes --root="$root" quillscan-watch@all.service 2>&1) || true
exposure=$(sed -n 's/.*Overall exposure level for quillscan-watch@all.service: \([0-9.]*\).*/\1/p' <<<"$security")
if [[ -z $exposure ]]; then
    fail "systemd-analyze security gave no exposure level: $security"
else
    echo "exposure level of quillscan-watch@all.service: $exposure"
    # The settings that still count against it.
    grep '✗' <<<"$security" | sed 's/  */ /g' || true
    awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "exposure $exposure is above 2.0"
fi

((failures == 0)) || exit 1
echo "the unit is valid and its exposure is at most 2.0"
