#!/usr/bin/env bash
# Builds the test suite with sanitizers in its own build directory and runs it.
#   bash tools/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer, whole suite;
#                                    with KORVEL_FUZZ_SECONDS=N also the state fuzzer for N seconds
#   bash tools/sanitize.sh fuzz [N]  only the state fuzzer, for N seconds (default 60)
#   bash tools/sanitize.sh thread    ThreadSanitizer, the tests that run threads (with the plug-in
#                                    bundle, which the host-call tests load)
# KORVEL_SANITIZE_FILTER narrows the test run to a gtest filter (CI uses it to keep within its
# budget). The address build uses clang 14, so the fuzz target shares its compile of the framework
# (libFuzzer needs clang's coverage instrumentation). No plug-in, player or benchmarks: the
# real-time gate and the VST3 host test need none of the sanitizers' allocators and run in the
# ordinary build; the thread build adds the bundle for the tests that load it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
jobs="${KORVEL_JOBS:-$(nproc)}"
supp="$PWD/tools/sanitizers"
fuzz_seconds="${KORVEL_FUZZ_SECONDS:-0}"
targets=(korvel_tests)
compilers=()
extra=()
plugin=OFF

case "$mode" in
    address|fuzz)
        build_dir="${SANITIZE_BUILD_DIR:-build-sanitize}"
        sanitizers="address,undefined,fuzzer-no-link"
        filter="${KORVEL_SANITIZE_FILTER:-*}"
        compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
        extra=(-DKORVEL_BUILD_FUZZ=ON)
        if [ "$mode" = fuzz ]; then
            targets=(korvel_state_fuzzer)
            fuzz_seconds="${2:-60}"
        else
            [ "$fuzz_seconds" -gt 0 ] && targets+=(korvel_state_fuzzer)
        fi
        ;;
    thread)
        build_dir="${SANITIZE_BUILD_DIR:-build-tsan}"
        sanitizers="thread"
        filter="${KORVEL_SANITIZE_FILTER:-SampleStore*:ColorWaveBank*:GestureRecorder*:Mutate*:Processor*:PluginState*:SignalChain*:Vst3ValueSync*:Vst3Programs*:Vst3HostCalls*}"
        plugin=ON
        ;;
    *)
        echo "usage: $0 address|fuzz [seconds]|thread" >&2
        exit 2
        ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" "${extra[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DKORVEL_SANITIZE="$sanitizers" -DKORVEL_BUILD_PLUGIN="$plugin" -DKORVEL_BUILD_BENCH=OFF \
    -DKORVEL_BUILD_PLAYER=OFF -DKORVEL_BUILD_TOOLS=OFF
cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Headless: the tests that need a screen skip without a display.
# The whole suite goes through CTest, one process per test, in parallel; a filter runs the binary
# once.
if [ "$mode" != fuzz ]; then
    if [ "$filter" = "*" ]; then
        # Twice the cores: many tests wait on timers and background loaders rather than compute.
        (cd "$build_dir" && env -u DISPLAY ctest --output-on-failure --parallel "$((2 * jobs))")
    else
        env -u DISPLAY "$build_dir/tests/korvel_tests" --gtest_filter="$filter" --gtest_brief=1
    fi
fi

# The fuzzer works on a scratch copy of the seed corpus, so the repository's stays as committed.
if [ "$fuzz_seconds" -gt 0 ]; then
    work="$build_dir/fuzz-corpus"
    rm -rf "$work"
    cp -r fuzz/corpus "$work"
    env -u DISPLAY "$build_dir/fuzz/korvel_state_fuzzer" -max_total_time="$fuzz_seconds" -max_len=262144 \
        -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work"
fi
