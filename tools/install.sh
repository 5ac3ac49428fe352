#!/usr/bin/env bash
# Installs the plug-in and the player into the user's own folders, through the build's install
# rules with the per-user prefix ~/.local: the VST3 bundle into ~/.vst3, the player into
# ~/.local/bin, its desktop entry and icon into ~/.local/share, the licences into
# ~/.local/share/doc. No root needed but for the packages.
#
#   bash tools/install.sh               packages, Release build, install, then starts the player
#                                       when there is a display
#   bash tools/install.sh --no-build    installs what BUILD_DIR already holds
#   bash tools/install.sh --uninstall   removes what the last install put there, and nothing else
#
# BUILD_DIR (default build) is the build directory; KORVEL_JOBS the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build}"
mode="${1:-full}"
prefix="$HOME/.local"
# What the install put there: the files from CMake's install manifest ("f PATH") and the folders
# that did not exist before it ("d PATH"), so that an uninstall leaves the user's folders as they were.
record_dir="$prefix/share/korvel-quenra-free"
record="$record_dir/install-record.txt"

uninstall()
{
    [ -f "$record" ] || { echo "Nothing to uninstall: there is no $record"; return 0; }
    local lines line path
    mapfile -t lines <"$record"
    rm -f -- "$record"
    for line in "${lines[@]}"; do
        path="${line#f }"
        if [ "$path" != "$line" ] && { [ -f "$path" ] || [ -L "$path" ]; }; then
            rm -f -- "$path"
        fi
    done
    # Deepest first; a folder that holds something else by now stays.
    printf '%s\n' "${lines[@]}" | sed -n 's/^d //p' | awk '{ print gsub ("/", "/"), $0 }' | sort -rn \
        | cut -d' ' -f2- | while IFS= read -r path; do rmdir -- "$path" 2>/dev/null || true; done
    echo "Uninstalled Korvel Quenra Free from $HOME"
}

install_build()
{
    local stage
    stage="$(mktemp -d)"
    # A staged run first lists the folders the install will make, so that those are recorded.
    DESTDIR="$stage" cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
    local dirs=()
    while IFS= read -r -d '' staged; do
        local path="${staged#"$stage"}"
        [ -d "$path" ] || dirs+=("$path")
    done < <(find "$stage$HOME" -mindepth 1 -type d -print0)
    rm -rf "$stage"
    [ -d "$record_dir" ] || dirs+=("$record_dir")

    cmake --install "$BUILD_DIR" --prefix "$prefix"
    mkdir -p "$record_dir"
    {
        awk '{ print "f " $0 }' "$BUILD_DIR/install_manifest.txt"   # its last line has no newline
        [ "${#dirs[@]}" -eq 0 ] || printf 'd %s\n' "${dirs[@]}"
    } >"$record"
    echo "Installed: $HOME/.vst3/Korvel Quenra Free.vst3 and $prefix/bin/korvel-quenra-free-player"
    echo "Uninstall: bash tools/install.sh --uninstall"
}

case "$mode" in
    --uninstall)
        uninstall
        ;;
    --no-build)
        [ ! -f "$record" ] || uninstall >/dev/null
        install_build
        ;;
    full)
        bash tools/deps.sh
        cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF
        cmake --build "$BUILD_DIR" --parallel "${KORVEL_JOBS:-$(nproc)}"
        [ ! -f "$record" ] || uninstall >/dev/null
        install_build
        if [ -z "${CI:-}" ] && [ -n "${DISPLAY:-}" ]; then
            exec "$prefix/bin/korvel-quenra-free-player"
        fi
        ;;
    *)
        echo "usage: $0 [--no-build | --uninstall]" >&2
        exit 2
        ;;
esac
