#!/usr/bin/env bash
# The Debian 12 packages, installed where missing (with sudo when not root).
#   bash tools/deps.sh          what building and running the plug-in and the player need
#   bash tools/deps.sh --test   that and what the test suite needs: the test framework, clang 14
#                               with its sanitizers and libFuzzer, Xvfb, Ardour 7 for the host
#                               test, the desktop entry's validator
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
    build-essential cmake pkg-config
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev libfftw3-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    fonts-dejavu-core fonts-roboto-unhinted
)
TEST_PACKAGES=(
    ccache libgtest-dev libgmock-dev libxtst-dev
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    xvfb xauth x11-utils
    ardour desktop-file-utils
)

case "${1:-}" in
    "") ;;
    --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
