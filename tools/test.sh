#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds what the tests need in Release (the tests, and the
# player program that the real-window tests start) and runs them all. The tests that need a screen
# run once more against an Xvfb server of their own; every other test runs without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target korvel_tests

xvfb_pid=""
work_dir="$(mktemp -d)"
stop_xvfb_process()
{
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
}
stop_xvfb()
{
    stop_xvfb_process
    rm -rf "$work_dir"
}
trap stop_xvfb EXIT

# A display of its own, never :0: with no DISPLAY set the framework falls back to :0, and the
# headless tests must not find a screen there. -noreset keeps the atoms below when the last client
# disconnects.
display=""
for number in $(seq 99 160); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        DISPLAY=":$number" xdpyinfo >/dev/null 2>&1 && display=":$number" && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$display" ] && break
    stop_xvfb_process
done
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work_dir/xvfb.log" >&2
    exit 1
fi

# Without a window manager nobody registers these; JUCE 7 then fails on its first window.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE; do
    DISPLAY="$display" xprop -root -f KQ_ATOM 32a -set KQ_ATOM "$atom"
done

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
