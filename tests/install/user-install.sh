#!/usr/bin/env bash
# tools/install.sh in a scratch HOME: the install puts the bundle into ~/.vst3 and the player, its
# desktop entry, icon and licences under ~/.local; the uninstall then leaves every folder of the
# user's exactly as it was (names, kinds, sizes, modes and contents), whatever was there before.
#   user-install.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

installed=(
    ".vst3/Korvel Quenra Free.vst3/Contents/x86_64-linux/Korvel Quenra Free.so"
    ".local/bin/korvel-quenra-free-player"
    ".local/share/applications/korvel-quenra-free-player.desktop"
    ".local/share/icons/hicolor/scalable/apps/korvel-quenra-free-player.svg"
    ".local/share/doc/korvel-quenra-free/LICENSE"
)

# The HOME each case starts from.
empty_home() { :; }
home_with_others_files()
{
    mkdir -p .vst3/Other.vst3/Contents/x86_64-linux .local/bin .local/share/applications \
        .local/share/icons/hicolor/scalable/apps .local/share/doc/other ".config/Korvel Audio/Korvel Quenra/Presets"
    echo so >.vst3/Other.vst3/Contents/x86_64-linux/Other.so
    printf '#!/bin/sh\n' >.local/bin/other && chmod 755 .local/bin/other
    echo "[Desktop Entry]" >.local/share/applications/other.desktop
    echo "<svg/>" >.local/share/icons/hicolor/scalable/apps/other.svg
    echo preset >".config/Korvel Audio/Korvel Quenra/Presets/mine.kqpreset"
    chmod 700 .local/share/doc
}
home_with_folders_only() { mkdir -p .vst3 .local/bin .local/share/applications; }
home_with_a_stale_bundle()
{
    # A copy placed by hand over the same name: the install replaces it, the uninstall removes it.
    mkdir -p ".vst3/Korvel Quenra Free.vst3/Contents/x86_64-linux"
    echo stale >".vst3/Korvel Quenra Free.vst3/Contents/x86_64-linux/Korvel Quenra Free.so"
}

snapshot()   # every entry below HOME with its kind, mode and size, and each file's checksum
{
    (cd "$1" && find . -mindepth 1 -printf '%y %m %s %P\n' | sed 's/^d \([0-9]*\) [0-9]* /d \1 - /' | sort
     find . -type f -print0 | sort -z | xargs -0r md5sum)
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each case: the HOME it starts from and how often it installs before the one uninstall.
cases=(
    "empty_home 1"
    "home_with_others_files 1"
    "home_with_folders_only 1"
    "home_with_others_files 2"
    "home_with_a_stale_bundle 1"
)
for entry in "${cases[@]}"; do
    read -r setup installs <<<"$entry"
    name="$setup, installed $installs time(s)"
    home="$scratch/$setup-$installs"
    mkdir -p "$home"
    (cd "$home" && "$setup")
    snapshot "$home" >"$scratch/before"

    for _ in $(seq "$installs"); do
        if ! HOME="$home" BUILD_DIR="$build" bash "$repo/tools/install.sh" --no-build >"$scratch/log" 2>&1; then
            cat "$scratch/log" >&2
            fail "$name: the install failed"
            continue 2
        fi
    done
    for file in "${installed[@]}"; do
        [ -f "$home/$file" ] || fail "$name: $file is not installed"
    done
    cmp -s "$home/.vst3/Korvel Quenra Free.vst3/Contents/x86_64-linux/Korvel Quenra Free.so" \
        "$build/plugin/KorvelQuenraPlugin_artefacts/Release/VST3/Korvel Quenra Free.vst3/Contents/x86_64-linux/Korvel Quenra Free.so" \
        || fail "$name: the installed bundle is not the built one"
    [ ! -e "$home/.local/lib/vst3" ] || fail "$name: the per-user install made ~/.local/lib/vst3, which hosts do not scan"
    grep -qx "Exec=\"$home/.local/bin/korvel-quenra-free-player\"" "$home/.local/share/applications/korvel-quenra-free-player.desktop" \
        || fail "$name: the desktop entry does not start the installed player"

    if ! HOME="$home" bash "$repo/tools/install.sh" --uninstall >"$scratch/log" 2>&1; then
        cat "$scratch/log" >&2
        fail "$name: the uninstall failed"
        continue
    fi
    snapshot "$home" >"$scratch/after"
    if [ "$setup" = home_with_a_stale_bundle ]; then
        # The hand-placed copy went with the install's, its folders stay; all else is as it was.
        grep -v "Korvel Quenra Free.so" "$scratch/before" >"$scratch/before.rest"
        mv "$scratch/before.rest" "$scratch/before"
    fi
    diff -u "$scratch/before" "$scratch/after" || fail "$name: the uninstall left the folders changed"
done

# Uninstalling with nothing installed changes nothing.
home="$scratch/never-installed"
mkdir -p "$home" && (cd "$home" && home_with_others_files)
snapshot "$home" >"$scratch/before"
HOME="$home" bash "$repo/tools/install.sh" --uninstall >/dev/null || fail "an uninstall with nothing installed failed"
snapshot "$home" >"$scratch/after"
diff -u "$scratch/before" "$scratch/after" || fail "an uninstall with nothing installed changed the folders"

[ "$failures" -eq 0 ] || exit 1
echo "every case left the user's folders as they were"
