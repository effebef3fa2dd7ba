#!/usr/bin/env bash
# Installs what Quillscan needs, builds it, grants the capture right to the
# built programs and runs one scan as the user who called this script.
#
#   scripts/run.sh [quillscan-cli options]     e.g. scripts/run.sh --format json
#
# Capturing needs only CAP_NET_RAW. It is granted in the permitted set of the
# built binaries (a rebuild drops it, so it is granted after every build);
# the program raises it just around opening the capture.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

cli=build/frontend/cli/quillscan-cli
if [[ ! -x $cli ]]; then
    echo "quillscan-cli is not built yet; the engine and its tests are:" >&2
    exec ctest --test-dir build -L engine
fi
"${as_root[@]}" setcap cap_net_raw+p "$cli"
exec "$cli" "$@"
