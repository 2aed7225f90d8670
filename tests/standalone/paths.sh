#!/usr/bin/env bash
# Every file a run reads or writes, named by an option or not, run as a user runs the application: an
# option the run would not act on is refused, the capture's screenshot is compared with the other
# outputs, and a path means the file the kernel means ("lnk/../x.wav"). No display.
# Usage: paths.sh <application>
set -uo pipefail

app="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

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

# sine <file> <amplitude>: one second of a 1 kHz stereo sine at 48 kHz.
sine() {
    python3 - "$1" "$2" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    a = float(sys.argv[2])
    w.writeframes(b"".join(struct.pack("<hh", s, s) for s in (int(a * 32767 * math.sin(2 * math.pi * 1000 * i / 48000)) for i in range(48000))))
EOF
}
integrated() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["files"][0]["measurements"][0]["display"])' "$1"; }

sine a.wav 0.1
"$app" --resetParams --savePreset=p.state 2>/dev/null || fail "the preset for the checks could not be saved"
sum=$(cksum <p.state)

# 1. An option the run would not act on is refused before anything is read or written.
expect "--loadPreset with --check-json onto it" 2 \
    "--loadPreset: not used by the File Check (--check-file, --check-inputs); give it in a run of its own" \
    "$(run --loadPreset=p.state --check-file=a.wav --check-json=p.state)"
[ "$(cksum <p.state)" = "$sum" ] || fail "the preset was replaced by a report"
expect "--savePreset with --check-file" 2 \
    "--savePreset: not used by the File Check (--check-file, --check-inputs); give it in a run of its own" \
    "$(run --check-file=a.wav --savePreset=s.state)"
[ -e s.state ] && fail "a refused run saved a state"
expect "--savePreset in a capture" 2 "--savePreset: not used by a capture (--capture); give it in a run of its own" \
    "$(run --capture --novideo --inputPath=a.wav --outputPath=o.wav --savePreset=s.state)"
expect "--test-junit-path without --unit-tests" 2 "--test-junit-path needs --unit-tests" "$(run --resetParams --savePreset=s.state --test-junit-path=r.xml)"
[ -e s.state ] || [ -e o.wav ] && fail "a refused run wrote an output"

# 2. The capture's screenshot is an output like the others.
mkdir agents
cp a.wav agents/Tonlane.png
sum=$(cksum <agents/Tonlane.png)
expect "the screenshot onto the capture's input" 2 "--screenshot: $PWD/agents/Tonlane.png: it is an input of this run (--inputPath)" \
    "$(run --capture --novideo --screenshot --inputPath=agents/Tonlane.png --outputPath=o.wav)"
expect "the screenshot onto the capture's audio" 2 "--screenshot: $PWD/agents/Tonlane.png: it is also written by --outputPath" \
    "$(run --capture --novideo --screenshot --inputPath=a.wav --outputPath=agents/../agents/Tonlane.png)"
[ "$(cksum <agents/Tonlane.png)" = "$sum" ] || fail "the screenshot's file was replaced"

# 3. "lnk/../x.wav" is the x.wav beside the folder the link names, as ffmpeg and the shell read it.
mkdir -p real/sub
sine real/x.wav 0.5
sine x.wav 0.05
ln -s real/sub lnk
code=$(run --check-file=lnk/../x.wav --check-json=through-link.json)
[ "$code" = 0 ] || fail "--check-file=lnk/../x.wav exits $code: $(cat err.txt)"
run --check-file=real/x.wav --check-json=real.json >/dev/null
[ "$(integrated through-link.json)" = "$(integrated real.json)" ] \
    || fail "lnk/../x.wav measured $(integrated through-link.json) LUFS, the file it names $(integrated real.json) LUFS"
grep -qF "\"$PWD/lnk/../x.wav\"" through-link.json || fail "the report names the file otherwise: $(grep -F x.wav through-link.json)"
sum=$(cksum <real/x.wav)
expect "a report onto lnk/../x.wav" 2 "A report cannot overwrite an input audio file." "$(run --check-file=real/x.wav --check-csv=lnk/../x.wav)"
[ "$(cksum <real/x.wav)" = "$sum" ] || fail "the input was replaced by a report"
code=$(run --check-file=a.wav --check-json=lnk/../report.json)
[ "$code" = 0 ] && [ -s real/report.json ] && [ ! -e report.json ] || fail "a report to lnk/../report.json: exit $code, $(cat err.txt)"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "All path checks passed"
