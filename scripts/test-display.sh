#!/usr/bin/env bash
# A virtual X display (Xvfb) for programs that open windows or paint components, so that GUI tests
# and screenshots run on a machine without a screen. Every GUI test area uses it (see
# tests/CMakeLists.txt): CTest starts one display for a test run through a fixture, and each test
# process of a GUI area runs through "run".
#
#   test-display.sh start STATE              start Xvfb on a free display number and write
#                                            "DISPLAY PID" into the file STATE
#   test-display.sh stop STATE               stop the Xvfb that STATE names and remove STATE
#   test-display.sh run STATE PROGRAM [ARG]  run PROGRAM with DISPLAY set to the display that STATE
#                                            names; without a live one there, PROGRAM gets a private
#                                            Xvfb for the length of its run (STATE may be "-")
#
# Listing the tests of a GoogleTest program (--gtest_list_tests) needs no display. The display never
# is the user's own screen: a test that opens a window must not pop up on a desktop.
set -euo pipefail

# Xvfb's own lifetime cap: a display whose stop never came (an interrupted run) goes away by itself.
lifetime="${QEL_TEST_DISPLAY_LIFETIME:-3h}"

# Whether process $1 still runs. The Xvfb is started inside a command substitution, so it is no
# child of the shell that stops it; once it exits it stays a zombie (which kill -0 still finds)
# until process 1 reaps it, which in some containers takes seconds or never happens.
is_running() {
    local state
    state="$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Starts Xvfb in the background on a free display number from 100 up; prints "DISPLAY PID".
# Display :0 stays clear on purpose: a JUCE program without DISPLAY falls back to ":0.0", and a
# test that needs no display must not find, and then lose, ours there. Xvfb refuses a number that is
# in use, so parallel runs on one machine never share a display; -displayfd tells when it is ready.
start_display() {
    local log="$1" numberFile first number pid
    numberFile="$(mktemp)"
    first=$((100 + $$ % 400))
    for ((number = first; number < first + 200; number++)); do
        [ -e "/tmp/.X${number}-lock" ] && continue
        : >"$numberFile"
        timeout --kill-after=10 "$lifetime" \
            Xvfb ":$number" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$numberFile" </dev/null >"$log" 2>&1 &
        pid=$!
        for _ in $(seq 1000); do
            if [ -s "$numberFile" ]; then
                echo ":$number $pid"
                rm -f "$numberFile"
                return 0
            fi
            is_running "$pid" || break
            sleep 0.02
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$numberFile"
    echo "test-display: Xvfb did not start; its last log:" >&2
    cat "$log" >&2 || true
    return 1
}

stop_display() {
    local pid="$1"
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 500); do
        is_running "$pid" || return 0
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# "DISPLAY PID" from STATE when that Xvfb still runs.
live_display() {
    local state="$1" display pid
    [ -f "$state" ] || return 1
    read -r display pid <"$state" || return 1
    [ -n "${pid:-}" ] && is_running "$pid" || return 1
    echo "$display $pid"
}

command="${1:-}"
state="${2:-}"
if [ -z "$command" ] || [ -z "$state" ]; then
    echo "usage: $0 start|stop STATE | $0 run STATE PROGRAM [ARGS...]" >&2
    exit 2
fi
shift 2

# A scratch HOME has no Mesa shader cache folder; Mesa would write under the real home instead.
export MESA_SHADER_CACHE_DISABLE="${MESA_SHADER_CACHE_DISABLE:-true}"

case "$command" in
    start)
        mkdir -p "$(dirname "$state")"
        if running="$(live_display "$state")"; then
            stop_display "${running#* }"
        fi
        start_display "$state.log" >"$state.new"
        mv "$state.new" "$state"
        echo "test-display: Xvfb on $(cut -d' ' -f1 "$state")"
        ;;
    stop)
        if running="$(live_display "$state")"; then
            stop_display "${running#* }"
        fi
        rm -f "$state"
        ;;
    run)
        [ $# -ge 1 ] || { echo "test-display: no program to run" >&2; exit 2; }
        for argument in "$@"; do
            if [ "$argument" = "--gtest_list_tests" ]; then
                exec "$@"
            fi
        done
        if running="$(live_display "$state")"; then
            DISPLAY="${running% *}" exec "$@"
        fi
        log="$(mktemp)"
        running="$(start_display "$log")"
        trap 'stop_display "${running#* }"; rm -f "$log"' EXIT
        status=0
        DISPLAY="${running% *}" "$@" || status=$?
        exit "$status"
        ;;
    *)
        echo "test-display: unknown command $command" >&2
        exit 2
        ;;
esac
