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

# finish <what was checked>
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "All $1 checks passed"
}
