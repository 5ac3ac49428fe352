#!/usr/bin/env bash
# Builds the state loader's fuzz target with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer (the build directory of tools/sanitize.sh) and runs it for the given
# number of seconds (default 60) over a scratch copy of the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tools/sanitize.sh fuzz "${1:-60}"
