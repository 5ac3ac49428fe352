# Sourced by tools/test.sh and tools/window-cost.sh: an X server of one's own, never :0 (with no
# DISPLAY the framework falls back to :0, and headless tests must not find a screen there).

# start_xvfb FIRST LAST LOG: starts Xvfb on the first free display number from FIRST to LAST and
# sets xvfb_pid and display (":N"); fails, printing the server's log, when none starts. -noreset
# keeps the atoms registered here when the last client disconnects.
start_xvfb()
{
    local first="$1" last="$2" log="$3" number
    display=""
    for number in $(seq "$first" "$last"); do
        if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
            continue
        fi
        Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do
            if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
                display=":$number"
                break
            fi
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$display" ] && break
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    done
    if [ -z "$display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$log" >&2
        return 1
    fi

    # Without a window manager nobody registers these; JUCE 7 then fails on its first window.
    local atom
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE; do
        DISPLAY="$display" xprop -root -f KQ_ATOM 32a -set KQ_ATOM "$atom"
    done
}
