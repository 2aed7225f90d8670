#!/usr/bin/env bash
# Every file a run reads or writes, named by an option or not, run as a user runs the application: an
# option the run would not act on is refused, the capture's screenshot is compared with the other
# outputs, and a path means the file the kernel means ("lnk/../x.wav"). No display.
# Usage: paths.sh <application>
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

integrated() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["files"][0]["measurements"][0]["display"])' "$1"; }

sine a.wav 1 0.1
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
# "--test" changes only the window: every other run refuses it as it refuses any option it does not
# act on (it was taken and ignored).
expect "--test with --check-file" 2 "--test: not used by the File Check (--check-file, --check-inputs); give it in a run of its own" \
    "$(run --check-file=a.wav --test)"
expect "--test in a capture" 2 "--test: not used by a capture (--capture); give it in a run of its own" \
    "$(run --capture --novideo --inputPath=a.wav --outputPath=o.wav --test)"
expect "--test with --dump-param-traits" 2 \
    "--test: not used by the parameter-traits file (--dump-param-traits); give it in a run of its own" \
    "$(run --dump-param-traits --dump-param-traits-path=t.json --test)"
expect "--test with --savePreset" 2 \
    "--test: not used by a run that saves the state and exits (--savePreset); give it in a run of its own" \
    "$(run --loadPreset=p.state --savePreset=s.state --test)"
[ -s out.txt ] && fail "a refused run printed a report"
[ -e s.state ] || [ -e o.wav ] || [ -e t.json ] && fail "a refused run wrote an output"

# 2. The capture's screenshot is an output like the others.
mkdir agents
cp a.wav agents/Tonlane.png
sum=$(cksum <agents/Tonlane.png)
expect "the screenshot onto the capture's input" 2 "--screenshot: $PWD/agents/Tonlane.png: it is an input of this run (--inputPath)" \
    "$(run --capture --novideo --screenshot --inputPath=agents/Tonlane.png --outputPath=o.wav)"
expect "the screenshot onto the capture's audio" 2 "--screenshot: $PWD/agents/Tonlane.png: it is also written by --outputPath" \
    "$(run --capture --novideo --screenshot --inputPath=a.wav --outputPath=agents/../agents/Tonlane.png)"
[ "$(cksum <agents/Tonlane.png)" = "$sum" ] || fail "the screenshot's file was replaced"

# So are its videos, tmp.<name><layout>.mkv in $QEL_TEMP_RUN: the encoder would replace what is there.
cp a.wav tmp..mkv
sum=$(cksum <tmp..mkv)
expect "the video onto the capture's input" 2 "--capture: $PWD/tmp..mkv: it is an input of this run (--inputPath)" \
    "$(run --capture --inputPath=tmp..mkv --outputPath=o.wav)"
[ "$(cksum <tmp..mkv)" = "$sum" ] || fail "the input was replaced by a video"
mkdir videos
expect "a video onto the capture's audio" 2 "--captureName: $PWD/videos/tmp.demo-720p.mkv: it is also written by --outputPath" \
    "$(QEL_TEMP_RUN=videos run --captureName=demo --720p --inputPath=a.wav --outputPath=videos/tmp.demo-720p.mkv)"
[ -e videos/tmp.demo-720p.mkv ] && fail "a refused capture wrote its audio where its video goes"

# 3. "lnk/../x.wav" is the x.wav beside the folder the link names, as ffmpeg and the shell read it.
mkdir -p real/sub
sine real/x.wav 1 0.5
sine x.wav 1 0.05
ln -s real/sub lnk
code=$(run --check-file=lnk/../x.wav --check-json=through-link.json)
[ "$code" = 0 ] || fail "--check-file=lnk/../x.wav exits $code: $(cat err.txt)"
run --check-file=real/x.wav --check-json=real.json >/dev/null
[ "$(integrated through-link.json)" = "$(integrated real.json)" ] \
    || fail "lnk/../x.wav measured $(integrated through-link.json) LUFS, the file it names $(integrated real.json) LUFS"
grep -qF "\"$PWD/lnk/../x.wav\"" through-link.json || fail "the report names the file otherwise: $(grep -F x.wav through-link.json)"
sum=$(cksum <real/x.wav)
expect "a report onto lnk/../x.wav" 2 "--check-csv: $PWD/lnk/../x.wav: A report cannot overwrite an input audio file." "$(run --check-file=real/x.wav --check-csv=lnk/../x.wav)"
[ "$(cksum <real/x.wav)" = "$sum" ] || fail "the input was replaced by a report"
code=$(run --check-file=a.wav --check-json=lnk/../report.json)
[ "$code" = 0 ] && [ -s real/report.json ] && [ ! -e report.json ] || fail "a report to lnk/../report.json: exit $code, $(cat err.txt)"

finish path
