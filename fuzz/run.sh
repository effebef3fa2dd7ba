#!/usr/bin/env bash
# Runs the frame fuzzer for a bounded time on a scratch copy of the starting
# corpus (the checked-in corpus is never written to). Builds nothing: build
# the fuzz configuration first (see scripts/test.sh).
#
#   fuzz/run.sh BUILD_DIR SECONDS
#
# Exits nonzero when the fuzzer finds a crash, a leak or a broken invariant;
# the input that caused it is left in BUILD_DIR/fuzz/artifacts/. Copy it into
# fuzz/regressions/ so that the regression test replays it from then on.
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build_dir=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")" && pwd)

fuzzer=$build_dir/fuzz/frame_fuzzer
if [[ ! -x $fuzzer ]]; then
    echo "no fuzzer at $fuzzer: configure with -DQUILLSCAN_FUZZ=ON and build first" >&2
    exit 2
fi

work=$build_dir/fuzz/run
corpus=$work/corpus
artifacts=$build_dir/fuzz/artifacts
rm -rf "$work"
mkdir -p "$corpus" "$artifacts"
cp "$source_dir"/corpus/frame_fuzzer/* "$corpus"/
# Past crash inputs are good starting points too.
find "$source_dir/regressions" -maxdepth 1 -type f ! -name '*.md' -exec cp {} "$corpus"/ \;

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$fuzzer" "$corpus" \
    -max_total_time="$seconds" \
    -max_len=65536 \
    -len_control=0 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/"
