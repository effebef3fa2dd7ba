#!/usr/bin/env bash
# Runs each fuzzer for a bounded time (SECONDS each) on a scratch copy of its
# starting corpus (the checked-in corpus is never written to). Builds nothing: build
# the fuzz configuration first (see scripts/test.sh).
#
#   fuzz/run.sh BUILD_DIR SECONDS
#
# Exits nonzero when the fuzzer finds a crash, a leak or a broken invariant;
# the input that caused it is left in BUILD_DIR/fuzz/artifacts/FUZZER/. Copy
# it into fuzz/regressions/ (the frame fuzzer's) or fuzz/regressions/FUZZER/
# so that the regression test replays it from then on.
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build_dir=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")" && pwd)

# Each fuzzer with its starting corpus; past crash inputs (in regressions/,
# and regressions/<fuzzer>/) are good starting points too.
run_fuzzer() { # NAME
    local name=$1
    local fuzzer=$build_dir/fuzz/$name
    if [[ ! -x $fuzzer ]]; then
        echo "no fuzzer at $fuzzer: configure with -DQUILLSCAN_FUZZ=ON and build first" >&2
        exit 2
    fi
    local work=$build_dir/fuzz/run/$name
    local corpus=$work/corpus
    local artifacts=$build_dir/fuzz/artifacts/$name
    rm -rf "$work"
    mkdir -p "$corpus" "$artifacts"
    cp "$source_dir/corpus/$name"/* "$corpus"/
    local saved=$source_dir/regressions
    [[ $name == frame_fuzzer ]] || saved=$source_dir/regressions/$name
    if [[ -d $saved ]]; then
        find "$saved" -maxdepth 1 -type f ! -name '*.md' -exec cp {} "$corpus"/ \;
    fi

    echo "--- $name for ${seconds}s"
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
}

# The captured-frame path, what the capture helper reads from its parent
# and its command line, and the reading of capture files.
run_fuzzer frame_fuzzer
run_fuzzer helper_command_fuzzer
run_fuzzer capture_fuzzer
