#!/usr/bin/env bash
# `cmake --install` of a built tree, as a packager and as an administrator run it: every file lands
# where its kind belongs under the prefix (and under DESTDIR when one is given), nothing else is
# installed, the programs are executable, and the desktop entry starts the installed player.
#   prefix-layout.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

expected_files()   # the layout below a prefix
{
    cat <<'LIST'
bin/korvel-quenra-free-player
lib/vst3/Korvel Quenra Free.vst3/Contents/x86_64-linux/Korvel Quenra Free.so
share/applications/korvel-quenra-free-player.desktop
share/doc/korvel-quenra-free/Apache-2.0.txt
share/doc/korvel-quenra-free/LICENSE
share/doc/korvel-quenra-free/THIRD-PARTY-NOTICES.md
share/icons/hicolor/scalable/apps/korvel-quenra-free-player.svg
LIST
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each case: a name, the prefix handed to --prefix, and the DESTDIR the files go below ("" for none).
cases=(
    "scratch prefix|$scratch/prefix|"
    "packaged for /usr|/usr|$scratch/stage"
    "packaged for /usr/local|/usr/local|$scratch/stage-local"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name prefix destdir <<<"$entry"
    echo "--- $name: cmake --install --prefix $prefix${destdir:+ (DESTDIR=$destdir)}"
    if ! DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1; then
        cat "$scratch/log" >&2
        fail "$name: cmake --install failed"
        continue
    fi
    root="$destdir$prefix"
    (cd "$root" && find . -type f -printf '%P\n' | sort) >"$scratch/actual"
    sed 's|^|    |' "$scratch/actual"
    if ! diff -u <(expected_files | sort) "$scratch/actual"; then
        fail "$name: the installed files differ from the layout"
    fi
    # install_manifest.txt names exactly the installed files (below the prefix, without DESTDIR):
    # the user uninstall relies on it.
    sort "$build/install_manifest.txt" >"$scratch/manifest"
    if ! diff -u <(expected_files | sed "s|^|$prefix/|" | sort) "$scratch/manifest"; then
        fail "$name: install_manifest.txt does not list exactly the installed files"
    fi
    [ -x "$root/bin/korvel-quenra-free-player" ] || fail "$name: the player is not executable"
    entry_file="$root/share/applications/korvel-quenra-free-player.desktop"
    grep -qx "Exec=\"$prefix/bin/korvel-quenra-free-player\"" "$entry_file" \
        || fail "$name: the desktop entry does not start $prefix/bin/korvel-quenra-free-player: $(grep '^Exec=' "$entry_file")"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry_file" || fail "$name: desktop-file-validate rejects the entry"
    fi
    cmp -s "$root/share/doc/korvel-quenra-free/LICENSE" "$(dirname "$0")/../../LICENSE" \
        || fail "$name: the installed LICENSE is not the repository's"
done

[ "$failures" -eq 0 ] || exit 1
echo "all layouts as expected"
