#!/usr/bin/env bash
# quillscan-uzsim as its user meets it:
#   uzsim_cli.sh SIMULATOR VERSION help   --version, and the device file that
#                                        --help shows is one it accepts
#   uzsim_cli.sh SIMULATOR VERSION down   an interface that is down is said
#                                        so once (needs root: a namespace
#                                        of its own with a veth pair in it,
#                                        down)
set -euo pipefail
simulator=$1 version=$2 part=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: $* (under CI nothing is skipped)" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
work=$(mktemp -d)
namespace=
cleanup() {
    [[ -z $namespace ]] || ip netns delete "$namespace" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Any key will do: nothing is answered.
export QUILLSCAN_DISCOVERY_KEY="a key of the test"

case $part in
    help)
        status=0
        out=$("$simulator" --version) || status=$?
        [[ $status == 0 ]] || fail "--version: exit status $status"
        [[ $out == "quillscan-uzsim $version" ]] || fail "--version printed '$out'"

        # The example: from the line that opens the array to the one that
        # closes it, under "DEVICE FILE".
        "$simulator" --help >"$work/help"
        sed -n '/^DEVICE FILE/,/^[A-Z]/{/^ *\[{/,/}]$/p}' "$work/help" >"$work/example.json"
        if [[ ! -s $work/example.json ]]; then
            fail "no example device file found in --help"
        fi
        # The devices load before the interface opens: a device file that is
        # refused exits with 2, one that is accepted reaches the interface,
        # which does not exist, and exits with 1.
        status=0
        err=$("$simulator" --interface qs-no-such-if0 --device-file "$work/example.json" 2>&1 \
            >/dev/null) || status=$?
        if [[ $status != 1 || $err != *qs-no-such-if0* ]]; then
            fail "the example of --help was not accepted (exit status $status): $err"
        fi
        ;;
    down)
        if ((EUID != 0)); then
            skip "an interface that is down needs a network namespace, and that needs root"
        fi
        command -v ip >/dev/null || skip "needs ip (iproute2)"
        namespace=qs-uzsim-cli-$$
        ip netns add "$namespace"
        ip -n "$namespace" link add qsdown0 type veth peer name qsdown1
        status=0
        err=$(ip netns exec "$namespace" "$simulator" --interface qsdown0 2>&1 >/dev/null) ||
            status=$?
        [[ $status == 1 ]] || fail "down interface: exit status $status"
        if [[ $err != "quillscan-uzsim: qsdown0: That device is not up" ]]; then
            fail "down interface: '$err'"
        fi
        ;;
    *)
        echo "uzsim_cli.sh: unknown part '$part'" >&2
        exit 2
        ;;
esac

if ((failures)); then
    exit 1
fi
echo PASS
