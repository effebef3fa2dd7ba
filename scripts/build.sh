#!/usr/bin/env bash
# Installs what building and running Quillscan need and builds its programs
# in build/ (RelWithDebInfo): the window, quillscan-cli, the capture helper
# and the device simulator. scripts/run.sh starts with this. Everything it
# prints goes to standard error, so that the standard output of whoever
# calls it carries only that caller's own.
#
# A build/ that this script makes has no tests and no benchmarks
# (QUILLSCAN_TESTS and QUILLSCAN_BENCHMARKS off), so that a first start
# compiles only the programs; scripts/test.sh turns them on. A build/ that
# exists keeps its settings, and ninja builds only what changed since the
# last build: nothing, when no source did.
set -euo pipefail
cd "$(dirname "$0")/.."
exec >&2

scripts/install-deps.sh --run
if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLSCAN_TESTS=OFF -DQUILLSCAN_BENCHMARKS=OFF
fi
# A build/ configured without Qt has no front ends, and run.sh says so.
targets=(quillscan-capture quillscan-uzsim)
if grep -q '^QUILLSCAN_WITH_QT:BOOL=ON$' build/CMakeCache.txt; then
    targets+=(quillscan quillscan-cli)
fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"
