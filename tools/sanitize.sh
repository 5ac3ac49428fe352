#!/usr/bin/env bash
# Builds the test suite with sanitizers in its own build directory and runs it.
#   bash tools/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer, whole suite
#   bash tools/sanitize.sh thread    ThreadSanitizer, the tests that run threads
# KORVEL_SANITIZE_FILTER narrows the run to a gtest filter (CI uses it to keep within its budget).
# No plug-in, player or benchmarks: the real-time gate and the VST3 host test need none of the
# sanitizers' allocators and run in the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
jobs="${KORVEL_JOBS:-$(nproc)}"
supp="$PWD/tools/sanitizers"

case "$mode" in
    address)
        build_dir="${SANITIZE_BUILD_DIR:-build-asan}"
        sanitizers="address,undefined"
        filter="${KORVEL_SANITIZE_FILTER:-*}"
        ;;
    thread)
        build_dir="${SANITIZE_BUILD_DIR:-build-tsan}"
        sanitizers="thread"
        filter="${KORVEL_SANITIZE_FILTER:-SampleStore*:ColorWaveBank*:GestureRecorder*:Mutate*:Processor*:PluginState*:SignalChain*}"
        ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DKORVEL_SANITIZE="$sanitizers" -DKORVEL_BUILD_PLUGIN=OFF -DKORVEL_BUILD_BENCH=OFF \
    -DKORVEL_BUILD_PLAYER=OFF -DKORVEL_BUILD_TOOLS=OFF
cmake --build "$build_dir" --parallel "$jobs" --target korvel_tests

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Headless: the tests that need a screen skip without a display.
env -u DISPLAY "$build_dir/tests/korvel_tests" --gtest_filter="$filter" --gtest_brief=1
