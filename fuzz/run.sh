#!/usr/bin/env bash
# Builds the state loader's fuzz target with clang 14 and AddressSanitizer in build-fuzz and runs
# it for the given number of seconds (default 60) over a scratch copy of the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DKORVEL_SANITIZE=address,fuzzer-no-link -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_TESTS=OFF \
    -DKORVEL_BUILD_PLUGIN=OFF -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_PLAYER=OFF -DKORVEL_BUILD_TOOLS=OFF
cmake --build "$build_dir" --parallel "${KORVEL_JOBS:-$(nproc)}" --target korvel_state_fuzzer

work="$build_dir/corpus"
rm -rf "$work"
cp -r fuzz/corpus "$work"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
env -u DISPLAY "$build_dir/fuzz/korvel_state_fuzzer" -max_total_time="$seconds" -max_len=262144 \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work"
