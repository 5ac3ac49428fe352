#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds what the tests need in Release (the tests, and the
# player program that the real-window test starts) and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target korvel_tests
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)"
