#!/usr/bin/env bash
# Fresh Debian 12: installs the packages (tools/deps.sh --test), builds what the tests need in
# Release (the tests, the plug-in bundle that the hosting tests load and the player program that
# the real-window tests start) and runs them all. The tests that need a screen run once more
# against an Xvfb server of their own; every other test runs without a display. Then the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer and a bounded fuzzing run
# (KORVEL_SKIP_SANITIZERS=1 leaves those out).
#
# BUILD_DIR (default build) is the build directory; KORVEL_JOBS the parallel jobs (default: the
# processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --test
source tools/xvfb.sh

BUILD_DIR="${BUILD_DIR:-build}"
jobs="${KORVEL_JOBS:-$(nproc)}"
# Only the tests' target is built: the benchmark and the screenshot tool keep whatever the build
# directory last built of them.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" --parallel "$jobs" --target korvel_tests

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
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$jobs")

# The sanitizer build lives in its own directory (tools/sanitize.sh; docs/testing.md).
if [ "${KORVEL_SKIP_SANITIZERS:-0}" != "1" ]; then
    KORVEL_JOBS="$jobs" KORVEL_FUZZ_SECONDS="${KORVEL_FUZZ_SECONDS:-120}" bash tools/sanitize.sh address
fi
