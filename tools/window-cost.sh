#!/usr/bin/env bash
# What the player's open window costs: starts the built player under an Xvfb server and a dummy
# JACK server of its own (so audio really runs), shows each page and view at 85 % and prints the
# process's share of one core over MEASURE_SECONDS outside its audio thread, idle and with the
# demo bass playing, and last with the window unmapped; beside each share, the context switches
# per second of its threads outside the audio one.
#
#   tools/window-cost.sh [build-dir]        (or BUILD_DIR=...; default: build)
#   MEASURE_SECONDS=10   seconds per measurement
#   WINDOW_COST_SHOTS=dir   also saves a screenshot of each view there (needs ImageMagick's import)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-${BUILD_DIR:-build}}"
MEASURE_SECONDS="${MEASURE_SECONDS:-10}"
program="$BUILD_DIR/player/KorvelQuenraPlayer_artefacts/Release/Korvel Quenra Free Player"
if [ ! -x "$program" ]; then
    echo "no player at '$program': build the KorvelQuenraPlayer target first" >&2
    exit 1
fi

# --- Tools, from Debian when missing ----------------------------------------------------------
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xprop >/dev/null && command -v xdpyinfo >/dev/null || missing+=(x11-utils)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v jackd >/dev/null && command -v jack_lsp >/dev/null || missing+=(jackd2)
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work_dir="$(mktemp -d)"
xvfb_pid="" jack_pid="" player_pid=""
stop_all()
{
    for pid in "$player_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work_dir"
}
trap stop_all EXIT

# --- A screen of its own ---------------------------------------------------------------------
source tools/xvfb.sh
start_xvfb 161 230 "$work_dir/xvfb.log"
export DISPLAY="$display"

# --- A JACK server of its own -----------------------------------------------------------------
# A named server, so that another one on the machine is neither used nor disturbed; libjack
# clients (the player, jack_lsp) find it through JACK_DEFAULT_SERVER.
export JACK_DEFAULT_SERVER="korvel-window-cost-$$"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work_dir/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && break
    if ! kill -0 "$jack_pid" 2>/dev/null; then
        echo "jackd did not start:" >&2
        cat "$work_dir/jackd.log" >&2
        exit 1
    fi
    sleep 0.1
done

# The player keeps no device settings, so the device manager takes the first device type that
# lists devices: ALSA before JACK. An empty ALSA configuration hides the machine's cards from it,
# which leaves JACK (a machine without sound cards needs nothing of this).
: >"$work_dir/empty-alsa.conf"
ALSA_CONFIG_PATH="$work_dir/empty-alsa.conf" "$program" >"$work_dir/player.log" 2>&1 &
player_pid=$!

title="Korvel Quenra Free - Harmonic Color & Living Texture"
window=""
for _ in $(seq 1 200); do
    window="$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$player_pid" 2>/dev/null || { echo "the player ended:" >&2; cat "$work_dir/player.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "the player's window did not appear" >&2; exit 1; }

jack_up=0
for _ in $(seq 1 100); do
    jack_lsp 2>/dev/null | grep -q "^Korvel Quenra Free Player:" && jack_up=1 && break
    sleep 0.1
done
[ "$jack_up" -eq 1 ] || { echo "the player did not open the JACK device" >&2; exit 1; }

window_width()
{
    xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'
}

# --- Clicks in design units -------------------------------------------------------------------
# The editor's surface is laid out on 1180 x 892 units (editor/surface/QuenraSurfaceLayout.cpp), the
# player's band on 1180 x 64 above it (player/Player.cpp); the window scales both by width / 1180.
park()
{
    # Away from every control, so no hover highlight or tooltip is part of the cost.
    xdotool mousemove --window "$window" 2 2
}
click_at()   # x y in window pixels [stay]: the pointer is parked afterwards unless asked to stay
{
    xdotool mousemove --window "$window" "$1" "$2"
    sleep 0.15
    xdotool click 1
    sleep 0.3
    [ "${3:-}" = stay ] || park
}
band_click()      # centre of a band button in the player's design units
{
    local w; w="$(window_width)"
    click_at "$(awk -v w="$w" -v x="$1" 'BEGIN { printf "%d", x * w / 1180 + 0.5 }')" \
             "$(awk -v w="$w" -v y="$2" 'BEGIN { printf "%d", y * w / 1180 + 0.5 }')"
}
surface_click()   # centre of a surface control in the surface's design units [stay]
{
    local w; w="$(window_width)"
    click_at "$(awk -v w="$w" -v x="$1" 'BEGIN { printf "%d", x * w / 1180 + 0.5 }')" \
             "$(awk -v w="$w" -v y="$2" 'BEGIN { s = w / 1180; printf "%d", int (64 * s + 0.5) + y * s + 0.5 }')" "${3:-}"
}

color_tab()    { surface_click 354 41; }
grains_tab()   { surface_click 436 41; }
ruin_toggle()  { surface_click 508 41; }
space_button() { surface_click 569 41; }
chop_button()  { surface_click 633 41; }
library_open() { surface_click 960 41; }
library_close(){ surface_click 1096 41; }
edit_open()    { surface_click 1117 378; }
edit_close()   { surface_click 962 203; }   # the studio's DONE: panel 886 x 565 centred
bass_button()  { band_click 295 31; }

# The size box lists 70, 85, 100, 115, 130 % and Fit screen, and its menu opens on the current
# item: step up from there to 85 % and take it. With no window manager the keys go to the window
# under the pointer, so it stays on the box until the menu has closed.
choose_85()
{
    local target; target="$(awk 'BEGIN { printf "%d", 1180 * 0.85 + 0.5 }')"
    for _ in 1 2 3; do
        local w steps
        w="$(window_width)"
        steps="$(awk -v w="$w" 'BEGIN { i = int ((w / 1180 - 0.7) / 0.15 + 0.5); if (i > 5) i = 5; print i - 1 }')"
        surface_click 1030 41 stay
        sleep 0.4
        if [ "$steps" -gt 0 ]; then
            for _ in $(seq 1 "$steps"); do xdotool key Up; sleep 0.05; done
        elif [ "$steps" -lt 0 ]; then
            xdotool key Down
        fi
        xdotool key Return
        sleep 1
        park
        [ "$(window_width)" = "$target" ] && return 0
    done
    echo "could not choose 85 %: the window is $(window_width) wide" >&2
    exit 1
}

# --- CPU time from /proc ----------------------------------------------------------------------
clock_ticks="$(getconf CLK_TCK)"
ticks_of()   # utime + stime of a /proc stat file; the fields after the last ')' (names hold spaces)
{
    sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'
}

# JUCE gives JACK's process thread no name and libjack sets none: it carries the program's own
# (the main thread's, cut to 15 characters), as do libjack's other threads. The process thread is
# the one of them that jackd has made real-time (SCHED_FIFO or SCHED_RR, stat field 41); should
# the server run without real-time rights, the busiest of them while the bass plays.
program_comm="$(cat "/proc/$player_pid/comm")"
audio_tid=""
find_audio_thread()
{
    local t policy
    for t in /proc/"$player_pid"/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = "$program_comm" ] || continue
        [ "${t##*/}" = "$player_pid" ] && continue
        policy="$(sed 's/.*) //' "$t/stat" | awk '{ print $39 }')"
        if [ "$policy" = 1 ] || [ "$policy" = 2 ]; then
            audio_tid="${t##*/}"
            return
        fi
    done

    declare -A before=()
    for t in /proc/"$player_pid"/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = "$program_comm" ] && [ "${t##*/}" != "$player_pid" ] \
            && before[${t##*/}]="$(ticks_of "$t/stat")"
    done
    bass_button
    sleep 3
    bass_button
    local best=-1 tid
    for tid in "${!before[@]}"; do
        local grown=$(( $(ticks_of "/proc/$player_pid/task/$tid/stat") - before[$tid] ))
        [ "$grown" -gt "$best" ] && best="$grown" && audio_tid="$tid"
    done
}

# Context switches of every thread but the audio one: each timer that fires wakes the timer thread
# and the message thread, so this counts what an idle window's cost is mostly made of.
switches_outside_audio()
{
    local t sum=0
    for t in /proc/"$player_pid"/task/*; do
        [ "${t##*/}" = "$audio_tid" ] && continue
        sum=$(( sum + $(awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { print n + 0 }' "$t/status" 2>/dev/null || echo 0) ))
    done
    echo "$sum"
}

share()   # prints the process's share of one core outside the audio thread, and its context switches
{
    local p0 a0 s0 t0 p1 a1 s1 t1
    p0="$(ticks_of "/proc/$player_pid/stat")"; a0="$(ticks_of "/proc/$player_pid/task/$audio_tid/stat")"
    s0="$(switches_outside_audio)"
    t0="$(date +%s.%N)"
    sleep "$MEASURE_SECONDS"
    p1="$(ticks_of "/proc/$player_pid/stat")"; a1="$(ticks_of "/proc/$player_pid/task/$audio_tid/stat")"
    s1="$(switches_outside_audio)"
    t1="$(date +%s.%N)"
    awk -v p="$((p1 - p0))" -v a="$((a1 - a0))" -v s="$((s1 - s0))" -v hz="$clock_ticks" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%5.1f %%  (audio %4.1f %%, %4d switches/s)", 100 * (p - a) / hz / (t1 - t0), 100 * a / hz / (t1 - t0), s / (t1 - t0) }'
}

shot()
{
    [ -n "${WINDOW_COST_SHOTS:-}" ] && command -v import >/dev/null || return 0
    mkdir -p "$WINDOW_COST_SHOTS"
    import -window root "$WINDOW_COST_SHOTS/$1.png" 2>/dev/null || true
}

row()   # label: idle, then with the demo bass
{
    sleep 1.5   # let a view's reveal or a panel's fade finish
    shot "$1"
    local idle bass
    idle="$(share)"
    bass_button
    sleep 1
    bass="$(share)"
    bass_button
    sleep 0.5
    printf '%-16s %-42s %s\n' "$1" "$idle" "$bass"
}

# --- The run ----------------------------------------------------------------------------------
sleep 2   # the window settles at its size
park
choose_85
find_audio_thread
[ -n "$audio_tid" ] || { echo "no audio thread found" >&2; exit 1; }

echo "Player $(cat "/proc/$player_pid/comm") (pid $player_pid) on JACK '$JACK_DEFAULT_SERVER' (dummy, 48 kHz, 512),"
echo "window $(window_width) px wide, audio thread $audio_tid; share of one core over ${MEASURE_SECONDS} s outside it:"
printf '%-16s %-42s %s\n' "view" "idle" "demo bass"

color_tab;    row "COLOR"
grains_tab;   row "GRAINS"
space_button; row "SPACE";   space_button
chop_button;  row "CHOP";    chop_button
color_tab; ruin_toggle; row "RUIN"; ruin_toggle
color_tab; library_open; row "LIBRARY"; library_close
color_tab; edit_open; row "EDIT (studio)"; edit_close

# Clicks cannot reach an unmapped window: the bass starts and stops while it is mapped.
color_tab
sleep 1.5
xdotool windowunmap --sync "$window"
idle="$(share)"
xdotool windowmap --sync "$window"
bass_button
xdotool windowunmap --sync "$window"
sleep 1
bass="$(share)"
xdotool windowmap --sync "$window"
bass_button
printf '%-16s %-42s %s\n' "unmapped" "$idle" "$bass"
