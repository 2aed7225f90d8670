#!/usr/bin/env bash
# Descriptor paths and closed standard descriptors, run as a shell runs the application: a
# descriptor the caller did not pass (/dev/fd/3 with no "3>") is never written, whatever the program
# itself holds open under that number, and a closed standard output loses nothing silently. Every
# run is bounded by a timeout: a run that hangs fails. No display.
# Usage: descriptors.sh <application>
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# Whatever this shell inherited beyond standard input, output and error (CTest, a job runner or a
# terminal may leave descriptors open) is closed first: the runs below decide which numbers the
# application gets.
for fd in $(ls /proc/$$/fd); do
    [ "$fd" -gt 2 ] && exec {fd}>&- 2>/dev/null
done
true

sine a.wav 1 0.0916
python3 -c 'import json; print(json.dumps(["a.wav"] * 200))' >list.json

# 1. A descriptor nobody passed: refused before anything is measured or written, never a hang.
for fd in 3 4; do
    code=0
    timeout 120 "$app" --check-file=a.wav --check-json=/dev/fd/$fd >out.txt 2>err.txt || code=$?
    expect "--check-json=/dev/fd/$fd without $fd>" 2 "--check-json: /dev/fd/$fd: the descriptor $fd is not open" "$code"
done
code=0
timeout 120 "$app" --check-inputs=list.json --check-csv=/proc/self/fd/3 >out.txt 2>err.txt || code=$?
expect "200 files with --check-csv=/proc/self/fd/3 without 3>" 2 "--check-csv: /proc/self/fd/3: the descriptor 3 is not open" "$code"
code=0
timeout 120 "$app" --resetParams --savePreset=/dev/fd/3 >out.txt 2>err.txt || code=$?
expect "--savePreset=/dev/fd/3 without 3>" 2 "--savePreset: /dev/fd/3: the descriptor 3 is not open" "$code"
code=0
timeout 120 "$app" --dump-param-traits --dump-param-traits-path=/dev/fd/4 >out.txt 2>err.txt || code=$?
expect "--dump-param-traits-path=/dev/fd/4 without 4>" 2 "--dump-param-traits-path: /dev/fd/4: the descriptor 4 is not open" "$code"

# 2. A descriptor the caller passed is written, at its position.
printf 'earlier line\n' >three.log
code=0
timeout 120 "$app" --check-file=a.wav --check-json=/dev/fd/3 3>>three.log >out.txt 2>err.txt || code=$?
[ "$code" = 0 ] && [ "$(head -n 1 three.log)" = "earlier line" ] && grep -q '"profile": "measure-only"' three.log \
    || fail "--check-json=/dev/fd/3 with 3>> exits $code: $(cat err.txt); the log reads $(head -c 200 three.log)"
code=0
timeout 120 "$app" --resetParams --savePreset=/dev/fd/5 5>state.bin >out.txt 2>err.txt || code=$?
[ "$code" = 0 ] && grep -q 'VC2!' state.bin || fail "--savePreset=/dev/fd/5 with 5> exits $code: $(cat err.txt)"

# 3. A closed standard output: the report is not lost without a word, and nothing else takes its
# number (a report file opened later would otherwise be written as standard output).
code=0
timeout 120 "$app" --check-file=a.wav >&- 2>err.txt || code=$?
expect "the JSON to a closed standard output" 2 "standard output: Bad file descriptor" "$code"
code=0
timeout 120 "$app" --help >&- 2>err.txt || code=$?
expect "--help to a closed standard output" 2 "standard output: Bad file descriptor" "$code"
code=0
timeout 120 "$app" --check-file=a.wav --check-csv=/dev/stdout >&- 2>err.txt || code=$?
expect "--check-csv=/dev/stdout with standard output closed" 2 "--check-csv: /dev/stdout: the descriptor 1 is not open" "$code"
code=0
timeout 120 "$app" --check-file=a.wav --check-json=r.json >&- 2>err.txt || code=$?
[ "$code" = 0 ] && [ ! -s err.txt ] && grep -q '"profile": "measure-only"' r.json || fail "a report file with standard output closed: exit $code, $(cat err.txt)"
# Closed standard input and error: the run works, and its report goes where it was sent.
code=0
timeout 120 "$app" --check-file=a.wav <&- 2>&- >in.json || code=$?
[ "$code" = 0 ] && grep -q '"profile": "measure-only"' in.json || fail "standard input and error closed: exit $code"


# Two outputs on one open file where one is audio: the text would land inside the WAV's audio.
# Refused before anything is read or written, whichever names the descriptor first and however it
# is named; two reports on standard output stay allowed (they follow each other).
for pair in "--outputPath=/dev/stdout --measurementsPath=/dev/stdout" "--measurementsPath=/dev/stdout --outputPath=/dev/fd/1" \
    "--outputPath=/dev/stdout --measurementsPath=/dev/fd/3"; do
    code=0
    # shellcheck disable=SC2086
    timeout 120 "$app" --capture --novideo --inputPath=a.wav $pair >shared.wav 3>&1 2>err.txt || code=$?
    [ "$code" = 2 ] || fail "$pair exits $code, expected 2: $(cat err.txt)"
    grep -q "it goes to the same open file as" err.txt || fail "$pair says '$(cat err.txt)'"
    [ ! -s shared.wav ] || fail "$pair wrote $(stat -c %s shared.wav) bytes"
done
code=0
timeout 120 "$app" --check-file=a.wav --check-json=/dev/stdout --check-csv=/dev/stdout >two.txt 2>err.txt || code=$?
[ "$code" = 0 ] && grep -q '"profile": "measure-only"' two.txt && grep -q 'File,Profile,Result,' two.txt || fail "two reports on standard output: exit $code, $(cat err.txt)"

# A descriptor open on a file and a name for that file are one output, however the name is spelled:
# refused before anything is written (the shell's ">" emptied the file; nothing else lands in it),
# in the capture (the audio would be renamed away under the measurements) and in the File Check.
mkdir -p sub
for case in "--capture --novideo --inputPath=a.wav --outputPath=/dev/fd/3 --measurementsPath=f.wav|--measurementsPath: $PWD/f.wav: it is also written by --outputPath" \
    "--capture --novideo --inputPath=a.wav --measurementsPath=./sub/../f.wav --outputPath=/proc/self/fd/3|--outputPath: /proc/self/fd/3: it is also written by --measurementsPath" \
    "--check-file=a.wav --check-csv=/dev/fd/3 --check-json=f.wav|--check-csv: /dev/fd/3: it is also written by --check-json" \
    "--check-file=a.wav --check-json=/dev/fd/3 --check-csv=/dev/fd/4|--check-csv: /dev/fd/4: it is also written by --check-json"; do
    arguments=${case%%|*}
    code=0
    # shellcheck disable=SC2086
    timeout 120 "$app" $arguments 3>f.wav 4>f.wav >out.txt 2>err.txt || code=$?
    expect "$arguments with 3> f.wav 4> f.wav" 2 "${case#*|}" "$code"
    [ ! -s f.wav ] || fail "$arguments wrote $(stat -c %s f.wav) bytes into f.wav"
done
# An input written to through a descriptor ("3>>" keeps its content): refused, the input unchanged.
cp a.wav input.wav
code=0
timeout 120 "$app" --check-file=input.wav --check-csv=/dev/fd/3 3>>input.wav >out.txt 2>err.txt || code=$?
[ "$code" = 2 ] && cmp -s a.wav input.wav || fail "--check-csv=/dev/fd/3 3>>input.wav on its input exits $code, says '$(cat err.txt)'"

finish descriptor
