#!/usr/bin/env bash
# Where the application's outputs go, run as scripts and services run it: standard output appended to
# a log, framed in a subshell, a socket, a full disk, a reader that leaves; outputs that would
# replace an input or each other; read-only files, another user's files and links. No display.
# Usage: outputs.sh <application>
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# A 5 s stereo sine at 48 kHz; copies of it make a batch.
sine a.wav 5 0.0916

# 1. Standard output and the other descriptor paths are written through the open descriptor: a log
# appended to keeps its lines, a subshell's output keeps what comes before and after, a socket works.
printf 'earlier line\n' >results.log
"$app" --check-file=a.wav --check-json=/dev/stdout >>results.log 2>err.txt
code=$?
[ "$code" = 0 ] || fail "--check-json=/dev/stdout >> results.log exits $code: $(cat err.txt)"
[ "$(head -n 1 results.log)" = "earlier line" ] || fail "results.log lost its earlier line"
grep -q '"profile": "measure-only"' results.log || fail "results.log did not get the report"
(echo header; "$app" --check-file=a.wav --check-json=j.json --check-csv=/dev/stdout; echo footer) >framed.txt 2>err.txt
[ "$(head -n 1 framed.txt)" = header ] && [ "$(tail -n 1 framed.txt)" = footer ] && grep -q '^File,Profile,Result,' framed.txt \
    || fail "a report framed by a subshell reads: $(head -c 300 framed.txt)"
printf 'earlier line\n' >state.log
"$app" --resetParams --savePreset=/dev/stdout >>state.log 2>err.txt || fail "--savePreset=/dev/stdout exits non-zero: $(cat err.txt)"
[ "$(head -n 1 state.log)" = "earlier line" ] && grep -q 'VC2!' state.log || fail "--savePreset=/dev/stdout >> state.log replaced the log"
printf 'earlier line\n' >traits.log
"$app" --dump-param-traits --dump-param-traits-path=/dev/fd/1 >>traits.log 2>err.txt || fail "--dump-param-traits-path=/dev/fd/1 failed: $(cat err.txt)"
[ "$(head -n 1 traits.log)" = "earlier line" ] && grep -q '"floatParams"' traits.log || fail "the traits replaced the log"
python3 - "$app" <<'EOF' || fail "a report to standard output on a socket"
import socket, subprocess, sys
ours, theirs = socket.socketpair()
run = subprocess.run([sys.argv[1], "--check-file=a.wav", "--check-json=/dev/stdout"], stdout=theirs, stderr=subprocess.PIPE, timeout=120)
theirs.close()
received = b""
while chunk := ours.recv(65536):
    received += chunk
assert run.returncode == 0, (run.returncode, run.stderr)
assert b'"profile": "measure-only"' in received, received[:200]
EOF

# 2. Outputs never replace the run's inputs or each other, and a value is never dropped: refused
# before anything is read or written, with the option, the path and the reason.
cp a.wav src.wav
sum=$(cksum <src.wav)
expect "--measurementsPath onto the input" 2 "--measurementsPath: $PWD/src.wav: it is an input of this run (--inputPath)" \
    "$(run --capture --novideo --inputPath=src.wav --outputPath=out.wav --measurementsPath=src.wav)"
expect "--outputPath onto the input" 2 "--outputPath: $PWD/src.wav: it is an input of this run (--inputPath)" \
    "$(run --capture --novideo --inputPath=src.wav --outputPath=./src.wav)"
ln src.wav hard.wav
expect "--outputPath onto a hard link of the input" 2 "--outputPath: $PWD/hard.wav: it is an input of this run (--inputPath)" \
    "$(run --capture --novideo --inputPath=src.wav --outputPath=hard.wav)"
expect "--outputPath twice" 2 "--outputPath: given more than once (o1.wav, o2.wav); it takes one value" \
    "$(run --capture --novideo --inputPath=src.wav --outputPath=o1.wav --outputPath=o2.wav)"
[ "$(cksum <src.wav)" = "$sum" ] || fail "the capture's input was changed"
"$app" --resetParams --savePreset=s.bin 2>/dev/null
sum=$(cksum <s.bin)
expect "--savePreset onto --loadPreset" 2 "--savePreset: $PWD/s.bin: it is an input of this run (--loadPreset)" "$(run --loadPreset=s.bin --savePreset=s.bin)"
[ "$(cksum <s.bin)" = "$sum" ] || fail "the loaded state was changed"
expect "--savePreset twice" 2 "--savePreset: given more than once (p1.bin, p2.bin); it takes one value" "$(run --resetParams --savePreset=p1.bin --savePreset=p2.bin)"
expect "--test-junit-path twice" 2 "--test-junit-path: given more than once (a.xml, b.xml); it takes one value" \
    "$(run --unit-tests --test-junit-path=a.xml --test-junit-path=b.xml)"
printf '["a.wav"]' >list.json
expect "--check-json onto --check-inputs" 2 "--check-json: $PWD/list.json: it is an input of this run (--check-inputs)" \
    "$(run --check-inputs=list.json --check-json=list.json)"
[ "$(cat list.json)" = '["a.wav"]' ] || fail "the input list was replaced"
expect "two reports onto one file" 2 "--check-csv: $PWD/x: it is also written by --check-json" "$(run --check-file=a.wav --check-json=x --check-csv=x)"
expect "--check-json twice" 2 "--check-json: given more than once (a1.json, a2.json); it takes one value" \
    "$(run --check-file=a.wav --check-json=a1.json --check-json=a2.json)"
[ -e x ] || [ -e a1.json ] || [ -e a2.json ] || [ -e p1.bin ] || [ -e o1.wav ] && fail "a refused run wrote an output"
code=$(run --check-file=a.wav --check-json=/dev/stdout --check-csv=/dev/stdout)
[ "$code" = 0 ] && grep -q '"profile"' out.txt && grep -q 'File,Profile,Result,' out.txt || fail "two reports to standard output: $code $(cat err.txt)"

# Standard output is an output of every run, whether or not an option names it: open on a file
# ("> t.txt", ">> t.txt", a hard link of it), it is that file, compared with every named output
# and input. Refused before anything is read or written; what the file held stays.
cp a.wav in.wav
ln -f in.wav in-link.wav
"$app" --resetParams --savePreset=s.bin 2>/dev/null
printf '["a.wav"]' >list.json
# <what>|<arguments>|<redirection: > or >>>|<file standard output is open on>|<message>
while IFS='|' read -r what arguments redirect target message; do
    [ -n "$what" ] || continue
    printf 'earlier content\n' >t.txt
    ln -f t.txt t-link.txt
    rm -f r.json o.wav
    for file in a.wav in.wav list.json s.bin t.txt; do cksum <"$file" >"$file.sum"; done
    code=0
    # shellcheck disable=SC2086
    if [ "$redirect" = ">" ]; then
        timeout 120 "$app" $arguments >"$target" 2>err.txt || code=$?
        [ ! -s "$target" ] || fail "$what wrote $(stat -c %s "$target") bytes into $target"
    else
        timeout 120 "$app" $arguments >>"$target" 2>err.txt || code=$?
    fi
    expect "$what" 2 "${message//@/$PWD}" "$code"
    for file in a.wav in.wav list.json s.bin t.txt; do
        [ "$redirect$target" = ">$file" ] || cmp -s <(cksum <"$file") "$file.sum" || fail "$what changed $file"
    done
    for file in r.json o.wav; do
        [ "$file" = "$target" ] || [ ! -e "$file" ] || fail "$what wrote $file"
    done
done <<'CASES'
--check-csv onto standard output|--check-file=a.wav --check-csv=t.txt|>|t.txt|--check-csv: @/t.txt: it is also written by standard output
--check-csv onto standard output appended|--check-file=a.wav --check-csv=t.txt|>>|t.txt|--check-csv: @/t.txt: it is also written by standard output
--check-html onto standard output appended|--check-file=a.wav --check-html=t.txt|>>|t.txt|--check-html: @/t.txt: it is also written by standard output
--check-csv onto a hard link of standard output|--check-file=a.wav --check-csv=t.txt|>>|t-link.txt|--check-csv: @/t.txt: it is also written by standard output
--check-csv onto standard output with the JSON saved|--check-file=a.wav --check-json=r.json --check-csv=t.txt|>>|t.txt|--check-csv: @/t.txt: it is also written by standard output
standard output appended to the checked file|--check-file=a.wav --check-json=r.json|>>|a.wav|standard output: @/a.wav: it is an input of this run (--check-file)
standard output appended to a hard link of the checked file|--check-file=in.wav|>>|in-link.wav|standard output: @/in-link.wav: it is an input of this run (--check-file)
standard output appended to the input list|--check-inputs=list.json|>>|list.json|standard output: @/list.json: it is an input of this run (--check-inputs)
--outputPath onto standard output|--capture --novideo --inputPath=in.wav --outputPath=o.wav|>|o.wav|--outputPath: @/o.wav: it is also written by standard output
--measurementsPath onto standard output with the audio|--capture --novideo --inputPath=in.wav --outputPath=/dev/stdout --measurementsPath=t.txt|>>|t.txt|--measurementsPath: @/t.txt: it is also written by standard output
standard output appended to the capture's input|--capture --novideo --inputPath=in.wav --outputPath=o.wav|>>|in.wav|standard output: @/in.wav: it is an input of this run (--inputPath)
--savePreset onto standard output|--resetParams --savePreset=t.txt|>>|t.txt|--savePreset: @/t.txt: it is also written by standard output
standard output appended to the loaded state|--loadPreset=s.bin --savePreset=/dev/null|>>|s.bin|standard output: @/s.bin: it is an input of this run (--loadPreset)
--dump-param-traits-path onto standard output|--dump-param-traits --dump-param-traits-path=t.txt|>>|t.txt|--dump-param-traits-path: @/t.txt: it is also written by standard output
CASES
# Written through standard output itself, an output is standard output's own bytes: allowed.
rm -f t.txt
code=$(timeout 120 "$app" --check-file=a.wav --check-json=/dev/stdout --check-csv=/dev/fd/1 >t.txt 2>err.txt; echo $?)
[ "$code" = 0 ] && grep -q '"profile"' t.txt && grep -q 'File,Profile,Result,' t.txt || fail "reports through standard output into t.txt: $code $(cat err.txt)"

# 3. A file this user may not write is refused as the shell's ">" refuses it, and another user's file
# is not taken over; a link another user planted in a shared sticky folder is not followed.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && why="$(why_nobody_cannot_reach "$app")$(why_nobody_cannot_reach "$PWD")" && [ -n "$why" ]; then
    skip "$why"
elif [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    mkdir -m 0777 open
    printf 'old' >open/ro.json
    chmod 0444 open/ro.json
    printf 'old' >open/theirs.json
    chmod 0666 open/theirs.json
    for name in ro.json theirs.json; do
        code=0
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$PWD/open" \
            "$app" --check-file=a.wav --check-json="open/$name" >out.txt 2>err.txt || code=$?
        [ "$code" = 2 ] || fail "nobody writing root's $name exits $code, expected 2"
        grep -qF -- "--check-json: $PWD/open/$name: permission denied" err.txt \
            && [ "$(grep -o -F "$PWD/open/$name" err.txt | wc -l)" = 1 ] \
            || fail "nobody writing root's $name says: $(cat err.txt)"
        [ "$(cat "open/$name")" = old ] && [ "$(stat -c %U "open/$name")" = root ] || fail "root's $name was replaced"
    done
    mkdir -m 1777 sticky
    printf 'precious' >victim.txt
    ln -s ../victim.txt sticky/report.json
    chown -h 65534:65534 sticky/report.json
    code=$(run --check-file=a.wav --check-json=sticky/report.json)
    [ "$code" = 2 ] && grep -qF "the link $PWD/sticky/report.json belongs to another user in a folder that anyone may write; it is not followed" err.txt \
        || fail "another user's link in a sticky folder: exit $code, $(cat err.txt)"
    [ "$(cat victim.txt)" = precious ] || fail "the file another user's link names was replaced"
    # A settings file this user may not read is said at start, in one line with its path and the
    # cause, and is left as it is: the settings and presets start from their defaults.
    for settings in "QEL Tonlane.settings" "QEL Tonlane.global.settings"; do
        rm -rf nobody-home
        mkdir -p nobody-home/.config
        printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="x" val="1"/></PROPERTIES>\n' \
            >"nobody-home/.config/$settings"
        chmod 0600 "nobody-home/.config/$settings"
        chown 65534:65534 nobody-home nobody-home/.config
        sum=$(cksum <"nobody-home/.config/$settings")
        code=0
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$PWD/nobody-home" \
            "$app" --savePreset="$PWD/nobody-home/s.state" >out.txt 2>err.txt || code=$?
        [ "$code" = 0 ] && [ -s nobody-home/s.state ] || fail "a run beside an unreadable $settings: exit $code, $(cat err.txt)"
        [ "$(cat err.txt)" = "Settings: $PWD/nobody-home/.config/$settings is not read (it cannot be read: permission denied); the settings start from their defaults and the file is left as it is" ] \
            || fail "an unreadable $settings says: $(cat err.txt)"
        [ "$(cksum <"nobody-home/.config/$settings")" = "$sum" ] || fail "the unreadable $settings was replaced"
    done
else
    echo "not root: the cases of another user are skipped (CI runs them as root)"
fi

# 4. Every write to standard output is checked; a reader that leaves fails that output, with its
# reason, and the run's outputs land all or nothing: the other reports are not put in place, and a
# line names them; alone, standard output ends quietly under "head".
code=$(timeout 120 "$app" --check-file=a.wav 2>err.txt >/dev/full; echo $?)
[ "$code" = 2 ] && [ "$(cat err.txt)" = "standard output: No space left on device" ] || fail "a full standard output: exit $code, $(cat err.txt)"
code=$(timeout 120 "$app" --help 2>err.txt >/dev/full; echo $?)
[ "$code" = 2 ] && [ "$(cat err.txt)" = "standard output: No space left on device" ] || fail "--help to a full disk: exit $code, $(cat err.txt)"
# More report than a pipe holds: 72 five-second files under long names.
mkdir -p "a folder of chapters with a long name"
inputs=()
for i in $(seq -w 1 72); do
    file="a folder of chapters with a long name/chapter $i of the audiobook, recorded for the check.wav"
    cp a.wav "$file"
    inputs+=("--check-file=$file")
done
timeout 120 "$app" "${inputs[@]}" 2>err.txt | head -c 1 >/dev/null
[ ! -s err.txt ] || fail "a reader leaving the only output got a message: $(cat err.txt)"
for report in html json; do
    rm -f report.fifo r.json r.csv r.html
    mkfifo report.fifo
    timeout 120 head -c 1 report.fifo >/dev/null &
    others=(--check-json=r.json --check-csv=r.csv --check-html=r.html)
    code=$(timeout 120 "$app" "${inputs[@]}" "${others[@]/r.$report/report.fifo}" >out.txt 2>err.txt; echo $?)
    wait
    [ "$code" = 2 ] || fail "a $report report whose reader left exits $code, expected 2: $(cat err.txt)"
    grep -qxF -- "--check-$report: $PWD/report.fifo: writing failed: Broken pipe" err.txt || fail "a $report report whose reader left says: $(cat err.txt)"
    for other in json csv html; do
        [ "$other" = "$report" ] || [ ! -e "r.$other" ] || fail "the $other report was put in place although the $report reader left"
    done
    grep -q "^The reports of this run were not put in place: .* were not created.$" err.txt \
        || fail "a $report report whose reader left does not name the reports left: $(cat err.txt)"
done

# The capture's audio into a FIFO whose reader leaves: its reason, and the measurements are not
# put in place either, which a line says.
rm -f audio.fifo m.csv
mkfifo audio.fifo
timeout 120 head -c 1 audio.fifo >/dev/null &
code=$(timeout 300 "$app" --capture --novideo --inputPath=a.wav --outputPath=audio.fifo --measurementsPath=m.csv >out.txt 2>err.txt; echo $?)
wait
[ "$code" = 1 ] || fail "a capture whose audio reader left exits $code, expected 1: $(cat err.txt)"
[ "$(cat err.txt)" = "--outputPath: $PWD/audio.fifo: writing failed: Broken pipe
The outputs of this capture were not put in place: $PWD/m.csv was not created." ] \
    || fail "a capture whose audio reader left says: $(cat err.txt)"
[ ! -e m.csv ] || fail "the capture's measurements were put in place although its audio failed"

# 5. A WAV that holds no audio (cut inside its header at 36 to 43 bytes, with no data chunk, with an
# empty data chunk) is refused by the capture with exit code 1, as the File Check refuses it with its
# exit code 2, both for the same cause; the capture writes nothing.
python3 - <<'PYTHON'
import struct
whole = open("a.wav", "rb").read()
fmt = whole[12:36]
for length in (36, 38, 40, 43):
    open(f"cut-{length}.wav", "wb").write(whole[:length])
open("no-data.wav", "wb").write(b"RIFF" + struct.pack("<I", 4 + len(fmt)) + b"WAVE" + fmt)
open("empty-data.wav", "wb").write(b"RIFF" + struct.pack("<I", 4 + len(fmt) + 8) + b"WAVE" + fmt + b"data" + struct.pack("<I", 0))
PYTHON
for case in "cut-36:Could not read the audio file: the header is cut short." "cut-38:Could not read the audio file: the header is cut short." \
    "cut-40:Could not read the audio file: the header is cut short." "cut-43:Could not read the audio file: the header is cut short." \
    "no-data:Could not read the audio file: the WAV file has no data chunk." \
    "empty-data:Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames."; do
    name=${case%%:*}
    cause=${case#*:}
    rm -f empty-out.wav
    expect "a capture of $name.wav" 1 "Cannot use the capture input $PWD/$name.wav: $cause" \
        "$(run --capture --novideo --inputPath="$name.wav" --outputPath=empty-out.wav)"
    [ ! -e empty-out.wav ] || fail "a capture of $name.wav wrote $(stat -c %s empty-out.wav) bytes"
    code=$(run --check-file="$name.wav")
    [ "$code" = 2 ] && grep -qF "$cause" err.txt || fail "the File Check of $name.wav exits $code: $(cat err.txt)"
done

# 6. One reader rule: every input the File Check refuses, the capture refuses for the same reason,
# before it writes anything (its audio streamed to standard output included); where the File Check
# says "partial measurements were discarded", the capture measured nothing and says the cause alone.
# Damaged and cut FLACs, rates and formats the File Check does not take, a WAV under another name, a
# non-finite sample.
flac --silent --force -o tone.flac a.wav
ffmpeg -loglevel error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:duration=5:sample_rate=48000:seed=7" -ac 2 -c:a flac pink.flac
ffmpeg -loglevel error -y -i a.wav -ar 4000 -c:a pcm_s16le rate-4000.wav
ffmpeg -loglevel error -y -i a.wav -c:a libmp3lame a.mp3
ffmpeg -loglevel error -y -i a.wav -c:a libvorbis a.ogg
ffmpeg -loglevel error -y -i a.wav a.aiff
cp a.wav wav-named.mp3
python3 - <<'PYTHON'
import math, struct
tone = open("tone.flac", "rb").read()
open("cut-2000.flac", "wb").write(tone[:2000])
open("streaminfo-only.flac", "wb").write(tone[:42])
damaged = bytearray(tone)
for i in range(96, len(damaged), 97):
    damaged[i] ^= 0x5A
open("every-97th-byte.flac", "wb").write(damaged)
pink = open("pink.flac", "rb").read()
for percent in (10, 50, 90, 99):
    open(f"pink-{percent}.flac", "wb").write(pink[:len(pink) * percent // 100])
def wav(name, rate, fmt, samples, tag=1):
    data = b"".join(struct.pack(fmt, s) for s in samples)
    size = struct.calcsize(fmt)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, tag, 1, rate, rate * size, size, 8 * size, b"data", len(data))
    open(name, "wb").write(header + data)
wav("rate-400000.wav", 400000, "<h", [0] * 4000)
wav("not-finite.wav", 48000, "<f", [0.1 * math.sin(i / 10) for i in range(9000)] + [math.nan] + [0.0] * 1000, tag=3)
PYTHON
decoding="Audio decoding failed; partial measurements were discarded."
while IFS='|' read -r name reason; do
    [ -n "$name" ] || continue
    code=$(run --check-file="$name")
    expect "the File Check of $name" 2 "Could not check $PWD/$name: $reason" "$code"
    printf 'an earlier capture' >out.wav
    rm -f m.csv
    code=0
    timeout 120 "$app" --capture --novideo --inputPath="$name" --outputPath=/dev/stdout --measurementsPath=m.csv >streamed.wav 2>err.txt || code=$?
    expect "a capture of $name" 1 "Cannot use the capture input $PWD/$name: ${reason/%; partial measurements were discarded./.}" "$code"
    [ ! -s streamed.wav ] || fail "a capture of $name streamed $(stat -c %s streamed.wav) bytes"
    code=$(run --capture --novideo --inputPath="$name" --outputPath=out.wav --measurementsPath=m.csv)
    [ "$code" = 1 ] && [ "$(cat out.wav)" = "an earlier capture" ] && [ ! -e m.csv ] || fail "a capture of $name into files: exit $code, $(cat err.txt)"
done <<CASES
cut-2000.flac|$decoding
streaminfo-only.flac|$decoding
every-97th-byte.flac|$decoding
pink-10.flac|$decoding
pink-50.flac|$decoding
pink-90.flac|$decoding
pink-99.flac|$decoding
rate-4000.wav|Empty audio or unsupported sample rate (8-384 kHz): the sample rate is 4000 Hz.
rate-400000.wav|Empty audio or unsupported sample rate (8-384 kHz): the sample rate is 400000 Hz.
not-finite.wav|Audio contains a non-finite sample.
CASES
# What both read whole, both take.
for name in tone.flac pink.flac; do
    code=$(run --check-file="$name")
    [ "$code" = 0 ] || fail "the File Check of $name exits $code: $(cat err.txt)"
    code=$(run --capture --novideo --inputPath="$name" --outputPath=out.wav)
    [ "$code" = 0 ] && [ "$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 out.wav)" = "$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$name")" ] \
        || fail "a capture of $name: exit $code, $(cat err.txt)"
done
# The rule refuses damage, not formats: the File Check measures WAV and FLAC only, the capture reads
# the other formats too (a WAV under an MP3 name by its content).
for name in a.mp3 a.ogg a.aiff wav-named.mp3; do
    code=$(run --check-file="$name")
    expect "the File Check of $name" 2 "Could not check $PWD/$name: Supported files: WAV and FLAC." "$code"
    code=$(run --capture --novideo --inputPath="$name" --outputPath=out.wav)
    [ "$code" = 0 ] && [ "$(ffprobe -v error -show_entries stream=channels -of csv=p=0 out.wav)" = "$(ffprobe -v error -show_entries stream=channels -of csv=p=0 a.wav)" ] \
        || fail "a capture of $name: exit $code, $(cat err.txt)"
done

# An input another program changes while the capture runs: the capture ends with that reason and
# puts no output in place (its audio, streamed as it was made, has gone out). The change comes once
# the reader of the audio has its first bytes, so after the input was read through; the capture
# cannot end before the reader takes the rest.
cp a.wav changing.wav
rm -f m.csv
{
    timeout 120 "$app" --capture --novideo --inputPath=changing.wav --outputPath=/dev/stdout --measurementsPath=m.csv 2>err.txt
    echo $? >code.txt
} | {
    head -c 4096 >/dev/null
    printf more >>changing.wav
    cat >/dev/null
}
expect "a capture whose input changed" 1 "Cannot use the capture input $PWD/changing.wav: The file changed while the capture read it. Recheck the finished file.
The outputs of this capture were not put in place: $PWD/m.csv was not created." "$(cat code.txt)"
[ ! -e m.csv ] || fail "a capture whose input changed put its measurements in place"

# The same change with the audio going to a file: every output not put in place is named, the audio
# with the measurements (before, the line named only the measurements). The change comes where the
# capture has read its input through and prepares to process it: it holds there until told to go on
# (QEL_TEST_CAPTURE_PAUSE_FD).
changed_capture() { # <outputs...>: runs the capture, changing its input at that point; exit code out
    python3 - "$app" "$@" <<'PYTHON'
import os, socket, subprocess, sys
ours, theirs = socket.socketpair()
env = dict(os.environ, QEL_TEST_CAPTURE_PAUSE_FD=str(theirs.fileno()))
with open("err.txt", "wb") as err:
    process = subprocess.Popen([sys.argv[1], "--capture", "--novideo", "--inputPath=changing.wav"] + sys.argv[2:], env=env,
                               stdout=subprocess.DEVNULL, stderr=err, pass_fds=[theirs.fileno()])
    theirs.close()
    for line in ours.makefile("rb"):
        if line.strip() == b"preparing":
            with open("changing.wav", "ab") as f:
                f.write(b"more")
            ours.send(b"x")
    print(process.wait(timeout=120))
PYTHON
}
changed="Cannot use the capture input $PWD/changing.wav: The file changed while the capture read it. Recheck the finished file."
while IFS='|' read -r old outputs said; do
    cp a.wav changing.wav
    rm -f o.wav m.csv
    [ -z "$old" ] || printf 'an earlier capture' >"$old"
    # shellcheck disable=SC2086 # the outputs are options of their own
    expect "a capture whose input changed, into $outputs" 1 "$changed
The outputs of this capture were not put in place: $said." "$(changed_capture $outputs)"
    [ ! -e m.csv ] && { [ -z "$old" ] || [ "$(cat "$old")" = "an earlier capture" ]; } && { [ "$old" = o.wav ] || [ ! -e o.wav ]; } \
        || fail "a capture whose input changed, into $outputs, put an output in place"
done <<CASES
|--outputPath=o.wav --measurementsPath=m.csv|$PWD/o.wav and $PWD/m.csv were not created
o.wav|--outputPath=o.wav --measurementsPath=m.csv|$PWD/o.wav was left as it was; $PWD/m.csv was not created
|--outputPath=o.wav|$PWD/o.wav was not created
|--outputPath=/dev/null --measurementsPath=m.csv|$PWD/m.csv was not created
CASES

# An input overwritten in place once the capture read it through, its size kept and its modification
# time put back (as `dd conv=notrunc` and then `touch -r` leave it): nothing but its bytes tells, and
# the block reads check them as the first pass did. The capture ends with the reader's reason and
# puts no output in place. The change comes where the capture holds before it prepares.
overwritten_capture() { # <input> <offset> <outputs...>: exit code out
    python3 - "$app" "$@" <<'PYTHON'
import os, socket, subprocess, sys
app, name, offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours, theirs = socket.socketpair()
env = dict(os.environ, QEL_TEST_CAPTURE_PAUSE_FD=str(theirs.fileno()))
with open("err.txt", "wb") as err:
    process = subprocess.Popen([app, "--capture", "--novideo", "--inputPath=" + name] + sys.argv[4:], env=env,
                               stdout=subprocess.DEVNULL, stderr=err, pass_fds=[theirs.fileno()])
    theirs.close()
    for line in ours.makefile("rb"):
        if line.strip() == b"preparing":
            before = os.stat(name)
            with open(name, "r+b") as f:
                f.seek(offset)
                data = f.read(64)
                f.seek(offset)
                f.write(bytes(b ^ 0x5A for b in data))
            os.utime(name, ns=(before.st_atime_ns, before.st_mtime_ns))
            ours.send(b"x")
    print(process.wait(timeout=120))
PYTHON
}
cp pink.flac overwritten.flac
printf 'an earlier capture' >o.wav
rm -f m.csv
expect "a capture whose input was overwritten in place" 1 "Cannot use the capture input $PWD/overwritten.flac: Audio decoding failed.
The outputs of this capture were not put in place: $PWD/o.wav was left as it was." \
    "$(overwritten_capture overwritten.flac "$(($(stat -c %s pink.flac) / 2))" --outputPath=o.wav --measurementsPath=m.csv)"
[ "$(cat o.wav)" = "an earlier capture" ] && [ ! -e m.csv ] || fail "a capture whose input was overwritten in place put an output in place"

finish output
