#!/usr/bin/env bash
# Builds Quillscan and runs every test: the whole suite, then the engine and
# network tests again under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer, then a bounded fuzzing run. Any failure or sanitizer
# report fails the script.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the main build and its tests only
#
# Network tests (label netns) need root; without it they skip with a reason.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[[ ${1:-} == --quick ]] && quick=1

scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QUILLSCAN_FUZZ_SECONDS:-45}

step() { printf '\n=== %s ===\n' "$*"; }

# Every build here treats warnings as errors.
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DQUILLSCAN_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

step "Formatting"
scripts/check-format.sh

if ((!quick)); then
    step "AddressSanitizer + UndefinedBehaviorSanitizer: engine and network tests"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLSCAN_WITH_QT=OFF \
        -DQUILLSCAN_BENCHMARKS=OFF -DQUILLSCAN_SANITIZE=address,undefined
    # The privilege tests run the front ends as another user through a copy
    # of the helper with a file capability; a sanitizer's runtime does not
    # belong in such a process, and the main build runs them.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan -L 'engine|netns' -LE privilege --output-on-failure

    step "ThreadSanitizer: engine, network, front-end and window tests"
    # With the Qt front ends, so that the scan job, its runner, the command
    # line, the window and its blocking requests are checked too.
    configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUILLSCAN_WITH_QT=ON \
        -DQUILLSCAN_BENCHMARKS=OFF -DQUILLSCAN_SANITIZE=thread
    # ThreadSanitizer's shadow memory does not fit the high mmap randomisation
    # of recent kernels; run its tests without address randomisation.
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R ctest --test-dir build-tsan -L 'engine|netns|frontend' \
        -LE privilege --output-on-failure
    # The window's tests cross threads through Qt, which is not built with
    # ThreadSanitizer: tests/tsan.supp says what that hides, and why.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
        QT_QPA_PLATFORM=offscreen setarch "$(uname -m)" -R ctest --test-dir build-tsan -L gui \
        -LE privilege --output-on-failure

    if [[ -f fuzz/CMakeLists.txt ]] && grep -q add_executable fuzz/CMakeLists.txt; then
        step "Fuzzing the captured-frame path and what the capture helper reads, ${fuzz_seconds}s each"
        configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSCAN_WITH_QT=OFF \
            -DQUILLSCAN_BENCHMARKS=OFF -DQUILLSCAN_FUZZ=ON -DQUILLSCAN_SANITIZE=address,undefined \
            -DCMAKE_CXX_COMPILER=clang++
        fuzz/run.sh build-fuzz "$fuzz_seconds"
    fi
fi

step "Main build: every test"
# scripts/build.sh makes build/ without the tests and benchmarks; they are
# turned on here.
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSCAN_TESTS=ON \
    -DQUILLSCAN_BENCHMARKS=ON
ctest --test-dir build --output-on-failure
