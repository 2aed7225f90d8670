# The set-up the standalone application's shell tests share; sourced with the application's path as
# the first argument. A scratch folder, removed on exit, holds HOME and the working folder; no
# display. fail counts a failed check, run starts the application with a time limit, expect checks
# an exit code and standard error, finish reports and ends the test.
set -uo pipefail

app="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

unset DISPLAY WAYLAND_DISPLAY
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/work"
cd "$scratch/work" || exit 1

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# run <args...>: the exit code on standard output; the streams in out.txt and err.txt.
run() {
    local code=0
    timeout 120 "$app" "$@" >out.txt 2>err.txt || code=$?
    echo "$code"
}
expect() { # <what> <expected exit code> <expected stderr> <exit code>
    [ "$4" = "$2" ] || fail "$1 exits $4, expected $2: $(cat err.txt)"
    [ "$(cat err.txt)" = "$3" ] || fail "$1 says '$(cat err.txt)', expected '$3'"
}

# sine <file> <seconds> <amplitude>: a 1 kHz stereo sine at 48 kHz, 16-bit.
sine() {
    python3 - "$@" <<'PYTHON'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    a = float(sys.argv[3]) * 32767
    w.writeframes(b"".join(struct.pack("<hh", s, s) for s in (int(a * math.sin(2 * math.pi * 1000 * i / 48000)) for i in range(int(48000 * float(sys.argv[2]))))))
PYTHON
}

# why_nobody_cannot_reach <path>: nothing when uid 65534 (nobody) can reach the path; otherwise why
# not. A clone in a folder closed to other users (a home folder of mode 0700) holds the application,
# and there the cases of another user cannot run: the test says so and ends as skipped (skip).
why_nobody_cannot_reach() {
    local path="$1" prefix="" part
    nobody test -e "$1" && return 0
    IFS=/ read -ra parts <<<"${1#/}"
    for part in "${parts[@]}"; do
        prefix="$prefix/$part"
        nobody test -x "$prefix" || { path="$prefix"; break; }
    done
    echo "another user cannot reach $1 (uid 65534 may not enter $path): the cases of another user are skipped; they run in a clone every user can reach"
}
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
skipped=""
skip() {
    echo "SKIPPED: $*"
    skipped="$*"
}

# finish <what was checked>: a skip (exit 77) only when every check that ran passed.
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "All $1 checks passed"
    if [ -n "$skipped" ]; then
        echo "skipped: $skipped"
        exit 77
    fi
}
