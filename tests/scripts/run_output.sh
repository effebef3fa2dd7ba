#!/usr/bin/env bash
# What scripts/run.sh prints on standard output is what the program writes,
# and jq reads it: root itself (no SUDO_USER) runs the demo's terminal scan
# as JSON, and the list of adapters as JSON, with the real front end,
# capture helper and simulator, in a copy of the checkout that only root can
# enter (as one under /root), whose install and build are stubs that write
# a build's messages on standard output.
#
#   run_output.sh SOURCE_DIR QUILLSCAN_CLI QUILLSCAN_CAPTURE QUILLSCAN_UZSIM
#
# Needs root (the demo's network namespaces, the switch to nobody). The
# demo's frames stay on its own veth pairs.
set -euo pipefail

source_dir=$(realpath "$1")
cli=$2 capture=$3 simulator=$4
# shellcheck source=tests/scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_root "the demo's network namespaces and starting programs as nobody"
require_commands jq ip setpriv setcap getcap getent xauth
getent passwd nobody >/dev/null || skip "this system has no user nobody"

work=$(mktemp -d)
cleanups+=("rm -rf '$work'")
checkout=$work/checkout
mkdir -p "$checkout/scripts/lib" "$checkout/build/bin" "$checkout/build/lib/quillscan" \
    "$checkout/build/tools/uzsim"
cp "$source_dir/scripts/run.sh" "$checkout/scripts/"
cp "$source_dir"/scripts/lib/*.sh "$checkout/scripts/lib/"
for stub in install-deps build; do
    printf '#!/usr/bin/env bash\necho "[1/1] Linking CXX executable (%s)"\necho "ninja: no work to do."\n' \
        "$stub" >"$checkout/scripts/$stub.sh"
done
chmod 0755 "$checkout"/scripts/*.sh
cp "$cli" "$checkout/build/bin/quillscan-cli"
cp "$capture" "$checkout/build/lib/quillscan/quillscan-capture"
cp "$simulator" "$checkout/build/tools/uzsim/quillscan-uzsim"

# run_script [run.sh options]: root's environment, no SUDO_USER. Sets out,
# err and status.
run_script() {
    status=0
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 \
        timeout 90 bash "$checkout/scripts/run.sh" "$@" >"$work/out" 2>"$work/err" </dev/null ||
        status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

echo "--- scripts/run.sh --demo --devices 3 --cli --seconds 2 --format json"
run_script --demo --devices 3 --cli --seconds 2 --format json
expect_equal "exit status (stderr: $err)" "$status" 0
if ! jq -e . <<<"$out" >/dev/null; then
    fail "jq cannot read the demo's standard output: $out"
fi
# Three generated devices on the first segment, five on the second.
expect_equal "the devices' addresses" "$(jq -r '.[].ip' <<<"$out" 2>&1 | sort | tr '\n' ' ')" \
    "10.0.0.1 10.0.0.2 10.0.0.3 172.20.0.9 192.168.88.10 192.168.88.11 192.168.88.12 192.168.88.13 "
expect_equal "the adapters they answered on" \
    "$(jq -r '[.[].interface | sub("[0-9]+$"; "")] | unique | join(" ")' <<<"$out" 2>&1)" \
    "qsdemb qsdemo"
# The demo's segments are gone.
for end in $(jq -r '[.[].interface] | unique | .[]' <<<"$out" 2>/dev/null); do
    if ip link show "$end" >/dev/null 2>&1; then
        fail "the demo's interface $end is still there"
    fi
    if ip netns list | grep -q "^qs-demo-${end#qsdem?}\b"; then
        fail "a namespace of the demo, qs-demo-${end#qsdem?}..., is still there"
    fi
done

echo "--- scripts/run.sh --cli --list-interfaces --format json"
run_script --cli --list-interfaces --format json
expect_equal "exit status (stderr: $err)" "$status" 0
expect_equal "jq on the adapters" \
    "$(jq -r 'type == "array" and length > 0 and all(.[]; has("name") and has("usable"))' <<<"$out" 2>&1)" \
    "true"
expect_match "the loopback adapter" "$(jq -r '.[].name' <<<"$out" 2>&1)" '(^|'$'\n'')lo($|'$'\n'')'

finish
