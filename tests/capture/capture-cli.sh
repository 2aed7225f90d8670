#!/usr/bin/env bash
# The documentation capture through the built standalone application, with Debian's ffmpeg: a
# capture of a generated 2 s WAV writes the video (frame count and size checked with ffprobe), the
# screenshot (the editor's OpenGL frame, not black in the visualisation), the processed WAV and the
# measurements CSV; a capture name with shell syntax runs
# nothing; an encoder that dies, or none at all, fails the run and keeps the audio outputs; bad
# input fails with a reason. Needs an X display: run it through scripts/test-display.sh.
# Usage: capture-cli.sh <application>
set -euo pipefail

app="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" MESA_SHADER_CACHE_DISABLE=true QEL_TEMP_RUN="$scratch/videos"
mkdir -p "$HOME" "$QEL_TEMP_RUN" "$scratch/work"
cd "$scratch/work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# A capture that has not ended by then is taken for a hang (CTest passes a limit just inside its own).
limit="${QEL_TEST_HANG_SECONDS:-900}"
hung() { [ "$1" -ne 124 ] || fail "'${*:2}' did not end within $limit s and was stopped"; }
[ -n "${DISPLAY:-}" ] || fail "no X display (run through scripts/test-display.sh)"
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || fail "ffmpeg is not installed (scripts/setup.sh)"

# run <expected: 0 or "fail"> <args...>
run() {
    local expected="$1"
    shift
    local code=0
    # At the normal priority: on two cores busy with other tests, a lowered one left the capture
    # a tenth of the processor.
    timeout "$limit" "$app" "$@" >out.txt 2>err.txt || code=$?
    hung "$code" "$@"
    if [ "$expected" = 0 ]; then
        [ "$code" -eq 0 ] || fail "'$*' exited with $code; stderr: $(cat err.txt)"
    else
        [ "$code" -ne 0 ] || fail "'$*' exited with 0, expected a failure"
        [ "$code" -lt 128 ] || fail "'$*' was killed by signal $((code - 128))"
        [ -s err.txt ] || fail "'$*' failed without a reason on standard error"
    fi
}

ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=997:duration=2:sample_rate=48000" -ac 2 -c:a pcm_s16le in.wav
capture=(--inputPath=in.wav --outputPath=out.wav --measurementsPath=m.csv)

expect_audio_outputs() {
    [ "$(ffprobe -v error -show_entries stream=duration_ts,sample_fmt -of csv=p=0 out.wav)" = "flt,96000" ] \
        || fail "out.wav is not 2 s of float audio: $(ffprobe -v error -show_entries stream -of compact out.wav)"
    [ "$(wc -l <m.csv)" -gt 10 ] || fail "the measurements have $(wc -l <m.csv) lines"
    grep -Eqx '0,[0-9.]+,[0-9.]+,[0-9.]+,0\.000000,0\.000000' <(head -1 m.csv) || fail "m.csv starts with '$(head -1 m.csv)'"
}

# A capture with the real encoder: 120 frames at 60 per second of audio, the screenshot the size of
# the first frame, the video that size rounded up to even numbers.
run 0 --capture --captureName=demo --screenshot "${capture[@]}"
expect_audio_outputs
[ -s agents/Tonlane.png ] || fail "no screenshot"
read -r shotWidth shotHeight < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' agents/Tonlane.png)
IFS=, read -r width height frames < <(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$QEL_TEMP_RUN/tmp.demo.mkv")
[ "$width" -eq $(((shotWidth + 1) / 2 * 2)) ] && [ "$height" -eq $(((shotHeight + 1) / 2 * 2)) ] \
    || fail "video ${width}x$height for a ${shotWidth}x$shotHeight frame"
[ "$frames" -ge 119 ] && [ "$frames" -le 121 ] || fail "the video has $frames frames, expected 120"

# The frames are the editor's own OpenGL frames: the visualisation's area, frame and inside, is drawn
# by its renderer (a snapshot of the components leaves it black). A band across the middle of the
# editor, inside the window border, has no black pixel.
read -r dark total < <(ffmpeg -v error -i agents/Tonlane.png \
    -vf "crop=$((shotWidth - 16)):$((shotHeight / 3)):8:$((shotHeight / 3))" -f rawvideo -pix_fmt gray - \
    | python3 -c 'import sys; d=sys.stdin.buffer.read(); print(sum(v < 10 for v in d), len(d))')
[ "$total" -gt 100000 ] || fail "the screenshot's middle band has only $total pixels"
[ "$dark" -lt $((total / 100)) ] || fail "the visualisation is black in the screenshot ($dark of $total pixels): not the OpenGL frame"
[ -z "$(ls -A "$QEL_TEMP_RUN" | grep -v '^tmp.demo.mkv$')" ] || fail "left in the video folder: $(ls -A "$QEL_TEMP_RUN")"

# Two layouts: the 720p frame has its fixed size.
run 0 --capture --captureName=two --720p --normal "${capture[@]}" --terminate=0,0.5
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$QEL_TEMP_RUN/tmp.two-720p.mkv")" = "1280,720" ] \
    || fail "the 720p video is not 1280x720"
[ -s "$QEL_TEMP_RUN/tmp.two.mkv" ] || fail "no video of the normal layout"

# Shell syntax in the capture name is only a name.
run 0 --capture '--captureName=$(touch x)"; touch y; "' "${capture[@]}" --terminate=0,0.2
[ ! -e x ] && [ ! -e y ] && [ ! -e "$QEL_TEMP_RUN/x" ] || fail "the capture name ran a command"

# An encoder that exits at once: the run fails with the reason and keeps the audio outputs.
mkdir -p bin
printf '#!/bin/sh\nexit 0\n' >bin/ffmpeg
chmod +x bin/ffmpeg
rm -f out.wav m.csv
PATH="$PWD/bin:$PATH" run fail --capture --captureName=dies "${capture[@]}"
grep -q "stopped reading frames" err.txt || fail "no reason for the dead encoder: $(cat err.txt)"
expect_audio_outputs

# No encoder at all.
rm -f out.wav m.csv
mkdir -p nobin
ln -s "$(command -v timeout)" nobin/timeout
PATH="$PWD/nobin" run fail --capture --captureName=none "${capture[@]}"
grep -q "install ffmpeg" err.txt || fail "no reason for the missing encoder: $(cat err.txt)"
expect_audio_outputs

# Script commands on the audio file: load the input into the processor's player and export it.
rm -f m.csv
run 0 --capture "${capture[@]}" --novideo-write --exportPath=exp.wav --load=1,0 --export=1,0.5
[ "$(ffprobe -v error -show_entries stream=duration_ts,sample_fmt -of csv=p=0 exp.wav)" = "flt,96000" ] || fail "exp.wav is not the exported file"
expect_audio_outputs
run fail --capture "${capture[@]}" --novideo-write --load=1,0 --optimize=1,0.1
grep -q "optimize command failed" err.txt || fail "optimize: $(cat err.txt)"

# --loop changes nothing (the input is opened before any command runs); --sampleRate leaves the
# audio at the input's rate and length and acts only through Attack and Release: at 0 ms it changes
# nothing either.
instant=(--attackMs=0 --releaseMs=0)
run 0 --capture --novideo --inputPath=in.wav --outputPath=plain.wav
run 0 --capture --novideo --inputPath=in.wav --outputPath=instant.wav "${instant[@]}"
for command in --loop=3 --special:0=3 --sampleRate=96000 --sampleRate=8000,1; do
    for ballistics in default instant; do
        if [ "$ballistics" = instant ]; then extra=("${instant[@]}"); else extra=(); fi
        run 0 --capture --novideo --inputPath=in.wav --outputPath=commanded.wav "${extra[@]}" "$command"
        [ "$(ffprobe -v error -show_entries stream=sample_rate,duration_ts -of csv=p=0 commanded.wav)" = "48000,96000" ] \
            || fail "$command: $(ffprobe -v error -show_entries stream -of compact commanded.wav)"
        case "$command,$ballistics" in
            --loop=*,default | --special:0=*,default) cmp -s commanded.wav plain.wav || fail "$command changed the audio" ;;
            *,instant) cmp -s commanded.wav instant.wav || fail "$command changed the audio with Attack and Release at 0 ms" ;;
        esac
    done
done

# Bad input and output; an existing output stays when the capture fails.
before="$(md5sum <out.wav)"
run fail --capture --inputPath=missing.wav --outputPath=out.wav
grep -q "missing.wav: the file does not exist" err.txt || fail "missing input: $(cat err.txt)"
[ "$(md5sum <out.wav)" = "$before" ] || fail "the failed capture changed the older output"
# Every input the capture names is refused alike when it is missing, the reference file too,
# though the run reads nothing of it.
for missing in --sidechainPath --referencePath; do
    run fail --capture --novideo "${capture[@]}" "$missing=missing.wav"
    [ "$(cat err.txt)" = "Cannot read the capture input $(pwd -P)/missing.wav: the file does not exist." ] \
        || fail "$missing=missing.wav: $(cat err.txt)"
    [ "$(md5sum <out.wav)" = "$before" ] || fail "$missing=missing.wav changed the older output"
done
# What stands in the way of the output is named as it is, in the one form of every output error.
: >plain.txt
ln -sfn loop.d loop.d
for case in "no/folder/out.wav|the folder $(pwd -P)/no does not exist" "plain.txt/out.wav|a file, not a folder, is in the path: $(pwd -P)/plain.txt" \
    "loop.d/out.wav|a link loop is in the path (more than 40 links were followed, as far as the system follows them)"; do
    run fail --capture --inputPath=in.wav "--outputPath=${case%%|*}" --novideo
    [ "$(cat err.txt)" = "--outputPath: $(pwd -P)/${case%%|*}: ${case#*|}" ] || fail "--outputPath=${case%%|*}: $(cat err.txt)"
done
run fail --capture "${capture[@]}" --novideo --captureView=nonsense,0.1
grep -qx "Unknown capture view: nonsense" err.txt || fail "unknown view: $(cat err.txt)"
run fail --capture "${capture[@]}" --capturePreset=NoSuchPreset
[ "$(cat err.txt)" = "Capture preset not found: NoSuchPreset" ] || fail "missing preset: $(cat err.txt)"

# Without a display: the capture without video runs, with video it refuses with a reason. Its
# screenshot is a snapshot of the editor in which the visualisation draws itself: not black.
rm -f out.wav agents/Tonlane.png
code=0
env -u DISPLAY timeout "$limit" "$app" --capture --novideo --screenshot "${capture[@]}" >out.txt 2>err.txt || code=$?
hung "$code" --capture --novideo --screenshot "${capture[@]}"
[ "$code" -eq 0 ] || fail "headless capture exited with $code: $(cat err.txt)"
[ -s out.wav ] || fail "the headless capture wrote no audio"
read -r shotWidth shotHeight < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' agents/Tonlane.png)
read -r dark total < <(ffmpeg -v error -i agents/Tonlane.png \
    -vf "crop=$((shotWidth - 16)):$((shotHeight / 3)):8:$((shotHeight / 3))" -f rawvideo -pix_fmt gray - \
    | python3 -c 'import sys; d=sys.stdin.buffer.read(); print(sum(v < 10 for v in d), len(d))')
[ "$total" -gt 100000 ] && [ "$dark" -lt $((total / 100)) ] || fail "the headless screenshot is black ($dark of $total pixels)"
code=0
env -u DISPLAY DISPLAY=:987 timeout 120 "$app" --capture "${capture[@]}" >out.txt 2>err.txt || code=$?
[ "$code" -eq 1 ] && grep -q "no X display" err.txt || fail "capture with video and no display exited $code: $(cat err.txt)"

echo "capture command line: all checks passed"
