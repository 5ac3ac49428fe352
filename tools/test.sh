#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds what the tests need in Release (the tests, and the
# player program that the real-window tests start) and runs them all. The tests that need a screen
# run once more against an Xvfb server of their own; every other test runs without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
source tools/xvfb.sh

BUILD_DIR="${BUILD_DIR:-build}"
# Only the tests are built; the benchmark keeps whatever the build directory chose, so a run here
# never leaves an install build with a benchmark that no longer rebuilds.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target korvel_tests

xvfb_pid=""
work_dir="$(mktemp -d)"
stop_xvfb()
{
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
}
trap stop_xvfb EXIT

start_xvfb 99 160 "$work_dir/xvfb.log"

# Only the screen-test entry of tests/CMakeLists.txt passes this on as its DISPLAY.
export KORVEL_TEST_DISPLAY="$display"
unset DISPLAY
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)")

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, built with
# clang 14 in its own build directory, then the state fuzzer for a bounded time over its seed
# corpus (README, "Sanitizers and fuzzing"). KORVEL_SKIP_SANITIZERS=1 leaves this step out.
if [ "${KORVEL_SKIP_SANITIZERS:-0}" != "1" ]; then
    KORVEL_FUZZ_SECONDS="${KORVEL_FUZZ_SECONDS:-120}" bash tools/sanitize.sh address
fi
