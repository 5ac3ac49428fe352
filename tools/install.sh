#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds everything in Release, installs the VST3 bundle
# into ~/.vst3, where Linux hosts look for it, and starts the player when there is a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

BUNDLE="$BUILD_DIR/plugin/KorvelQuenraPlugin_artefacts/Release/VST3/Korvel Quenra Free.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Korvel Quenra Free.vst3"
cp -r "$BUNDLE" "$HOME/.vst3/"
echo "Installed: $HOME/.vst3/Korvel Quenra Free.vst3"

PLAYER="$BUILD_DIR/player/KorvelQuenraPlayer_artefacts/Release/Korvel Quenra Free Player"
echo "Player:    $PLAYER"
if [ -x "$PLAYER" ] && [ -z "${CI:-}" ] && [ -n "${DISPLAY:-}" ]; then
    exec "$PLAYER"
fi
