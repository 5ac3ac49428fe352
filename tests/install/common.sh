# Sourced by the install checks: the files an install lays out below its prefix, and failure counting.

# Every file `cmake --install` puts below the prefix (the per-user prefix ~/.local moves lib/vst3
# to ~/.vst3).
layout()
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
