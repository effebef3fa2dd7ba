#!/usr/bin/env bash
# A command-line scan of simulated devices, under the name and arguments
# this script always had: scripts/run.sh --demo does the work, on its two
# segments (the number of devices given, 25 by default, on the first; five
# on the second).
#
#   scripts/demo.sh [devices on the first segment] [quillscan-cli options]
#   e.g. scripts/demo.sh 8 --seconds 3 --format json
set -euo pipefail

devices=()
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    devices=(--devices "$1")
    shift
fi
exec "$(dirname "$0")/run.sh" --demo "${devices[@]}" --cli "$@"
