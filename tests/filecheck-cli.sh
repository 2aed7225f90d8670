#!/usr/bin/env bash
# The File Check command line of the built application, run the way a script or CI job runs it: no
# display, no window, answers on standard output and error and in the exit code.
# Usage: filecheck-cli.sh <path of the standalone application>
set -u
app="$1"
if [ ! -x "$app" ]; then
    echo "The standalone application is not built: $app"
    exit 1
fi

unset DISPLAY WAYLAND_DISPLAY
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work" || exit 1

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# A 16-bit stereo WAV of a 1 kHz square wave at 48 kHz, `cycles` periods long (a power of two); the
# amplitude is given as the two little-endian bytes of the positive and of the negative sample.
make_wav() {
    local file="$1" positive="$2" negative="$3" cycles="$4"
    local frames=$((cycles * 48)) i
    local bytes=$((frames * 4))
    le32() { printf "\\x%02x\\x%02x\\x%02x\\x%02x" $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
    {
        printf 'RIFF'
        printf "$(le32 $((36 + bytes)))"
        printf 'WAVEfmt '
        printf '\x10\x00\x00\x00\x01\x00\x02\x00'           # PCM, 2 channels
        printf '\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00' # 48000 Hz, 192000 B/s, 4 B/frame, 16 bits
        printf 'data'
        printf "$(le32 "$bytes")"
    } >"$file"
    : >cycle
    for i in $(seq 24); do printf "$positive$positive" >>cycle; done
    for i in $(seq 24); do printf "$negative$negative" >>cycle; done
    local have=1
    cp cycle body
    while [ "$have" -lt "$cycles" ]; do
        cat body body >body2 && mv body2 body
        have=$((have * 2))
    done
    cat body >>"$file"
    rm -f cycle body
}

# Square waves of 4.1 s: 3072/32768 (RMS and peak -20.6 dBFS) is within the audiobook limits,
# 28672/32768 (-1.2 dBFS) outside them.
make_wav ok.wav '\x00\x0c' '\x00\xf4' 4096
make_wav loud.wav '\x00\x70' '\x00\x90' 4096

run() {
    "$app" "$@" >out.txt 2>err.txt
    echo $?
}

# A file within measure-only: JSON on standard output, exit 0.
code=$(run --check-file=ok.wav)
[ "$code" = 0 ] || fail "ok.wav exits $code, expected 0: $(cat err.txt)"
grep -q '"complete": true' out.txt || fail "ok.wav: no complete result in the JSON"
grep -q '"profile": "measure-only"' out.txt || fail "ok.wav: not judged against measure-only"
[ -s err.txt ] && fail "ok.wav printed on standard error: $(cat err.txt)"

code=$(run --check-file=ok.wav --check-target=acx-chapter)
[ "$code" = 0 ] || fail "ok.wav against acx-chapter exits $code, expected 0"
code=$(run --check-file=loud.wav --check-target=acx-chapter)
[ "$code" = 1 ] || fail "loud.wav against acx-chapter exits $code, expected 1"
grep -q '"result": "Outside range"' out.txt || fail "loud.wav: not outside range"

code=$(run --check-file=missing.wav)
[ "$code" = 2 ] || fail "a missing file exits $code, expected 2"
grep -q '"complete": false' out.txt || fail "a missing file is not reported incomplete"
[ "$(cat err.txt)" = "Could not check $PWD/missing.wav: Could not read the audio file: no such file." ] || fail "a missing file says: $(cat err.txt)"

# An encoding the WAV reader does not decode is named, read from the header: 64-bit float.
{
    printf 'RIFF\x34\x00\x00\x00WAVEfmt \x10\x00\x00\x00'
    printf '\x03\x00\x02\x00\x80\xbb\x00\x00\x00\xb8\x0b\x00\x10\x00\x40\x00' # float, 2 channels, 48000 Hz, 16 B/frame, 64 bits
    printf 'data\x10\x00\x00\x00'
    head -c 16 /dev/zero
} >double.wav
code=$(run --check-file=double.wav)
[ "$code" = 2 ] || fail "a 64-bit float WAV exits $code, expected 2"
[ "$(cat err.txt)" = "Could not check $PWD/double.wav: 64-bit float WAV is not supported." ] || fail "a 64-bit float WAV says: $(cat err.txt)"

# Silence has no loudness and a one-second sting no loudness range: measuring only reports them
# unavailable with the reason, and the check is complete (exit 0, "complete": true, nothing on
# standard error). Against the audiobook limits silence is a verdict: its RMS is below the floor.
make_wav silent.wav '\x00\x00' '\x00\x00' 4096
make_wav sting.wav '\x00\x0c' '\x00\xf4' 1024
code=$(run --check-file=silent.wav --check-file=sting.wav)
[ "$code" = 0 ] || fail "silence and a sting exit $code, expected 0: $(cat err.txt)"
[ -s err.txt ] && fail "silence and a sting printed on standard error: $(cat err.txt)"
[ "$(grep -c '"complete": true' out.txt)" = 2 ] || fail "silence and a sting are not both reported complete"
grep -qF '"result": "Not evaluated: Integrated and LRA unavailable (the audio is silent)."' out.txt || fail "the silent file's report has no reason"
grep -qF '"result": "Not evaluated: LRA unavailable (shorter than 3 seconds)."' out.txt || fail "the sting's report has no reason"
code=$(run --check-file=silent.wav --check-target=acx-chapter)
[ "$code" = 1 ] || fail "a silent file against acx-chapter exits $code, expected 1"
grep -qF '"result": "Outside range"' out.txt || fail "a silent file against acx-chapter is not outside range"
grep -q '"complete": true' out.txt || fail "a silent file against acx-chapter is not reported complete"
[ -s err.txt ] && fail "a silent file against acx-chapter printed on standard error: $(cat err.txt)"

# Three channels without speaker positions (an extensible header with mask 0, as sox writes it) are
# taken as front left, right and centre, and are measured; the report says the layout was assumed.
# ffmpeg, told that layout (on its own it guesses 2.1 and leaves the third channel out as LFE), reads
# the same integrated loudness.
{
    le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
    frames=$((4096 * 48))
    printf 'RIFF'
    printf "$(le32 $((60 + frames * 6)))"
    printf 'WAVEfmt \x28\x00\x00\x00'
    printf '\xfe\xff\x03\x00\x80\xbb\x00\x00\x00\x65\x04\x00\x06\x00\x10\x00' # extensible, 3 channels, 48000 Hz, 6 B/frame, 16 bits
    printf '\x16\x00\x10\x00\x00\x00\x00\x00'                                 # 16 valid bits, speaker mask 0
    printf '\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71' # PCM
    printf 'data'
    printf "$(le32 $((frames * 6)))"
    # The square wave of ok.wav on all three channels.
    : >cycle
    for i in $(seq 24); do printf '\x00\x0c\x00\x0c\x00\x0c' >>cycle; done
    for i in $(seq 24); do printf '\x00\xf4\x00\xf4\x00\xf4' >>cycle; done
    for i in $(seq 12); do cat cycle cycle >body && mv body cycle; done
    cat cycle
    rm -f cycle
} >three.wav
code=$(run --check-file=three.wav)
[ "$code" = 0 ] || fail "three channels without a mask exit $code, expected 0: $(cat err.txt)"
measured=$(tr -d '\r' <out.txt | grep -A1 '"metric": "Integrated"' | sed -n 's/.*"value": \(.*\),$/\1/p')
reference=$(ffmpeg -hide_banner -nostats -i three.wav -af 'channelmap=map=0|1|2:channel_layout=3.0,ebur128' -f null - 2>&1 \
    | awk '$1 == "I:" { value = $2 } END { print value }')
awk -v m="$measured" -v r="$reference" 'BEGIN { d = m - r; exit !(m != "" && r != "" && d <= 0.1 && d >= -0.1) }' \
    || fail "three channels without a mask read '$measured' LUFS, ffmpeg '$reference' LUFS"
grep -qF '"layout": "L R C, assumed: the file gives no speaker positions"' out.txt || fail "three channels without a mask: $(grep layout out.txt)"
grep -qF '"layoutAssumed": true' out.txt || fail "three channels without a mask are not named as assumed"

# WAV written into a pipe by ffmpeg (RIFF and data sizes left at 0xFFFFFFFF), saved under a name
# without an extension: measured to the end of the file, as ffmpeg reads it, with a note that the
# header gives no length.
ffmpeg -hide_banner -loglevel error -f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=4' -ac 2 -f wav - | cat >piped
code=$(run --check-file=piped)
[ "$code" = 0 ] || fail "a WAV written through a pipe exits $code, expected 0: $(cat err.txt)"
grep -qF '"frames": 192000' out.txt || fail "a WAV written through a pipe: $(grep frames out.txt)"
grep -qF '"result": "Not evaluated. Note: the WAV header gives no length (its data size is 0xFFFFFFFF); the audio was read to the end of the file."' out.txt \
    || fail "a WAV written through a pipe has no note: $(grep '"result"' out.txt)"
measured=$(tr -d '\r' <out.txt | grep -A1 '"metric": "Integrated"' | sed -n 's/.*"value": \(.*\),$/\1/p')
reference=$(ffmpeg -hide_banner -nostats -i piped -af ebur128 -f null - 2>&1 | awk '$1 == "I:" { value = $2 } END { print value }')
awk -v m="$measured" -v r="$reference" 'BEGIN { d = m - r; exit !(m != "" && r != "" && d <= 0.1 && d >= -0.1) }' \
    || fail "a WAV written through a pipe reads '$measured' LUFS, ffmpeg '$reference' LUFS"

# sox writing into a pipe leaves the data size at 0x7FFFF000 (the RIFF size 36 more), beyond the end
# of the file: measured to the end, as ffmpeg reads it, with the note.
python3 - <<'PY'
import struct
data = bytearray(open("piped", "rb").read())
at = data.find(b"data")
data[4:8] = struct.pack("<I", 0x7FFFF024)
data[at + 4:at + 8] = struct.pack("<I", 0x7FFFF000)
open("sox.wav", "wb").write(data)
PY
code=$(run --check-file=sox.wav)
[ "$code" = 0 ] || fail "a WAV whose data size runs past its end exits $code, expected 0: $(cat err.txt)"
grep -qF '"frames": 192000' out.txt || fail "a WAV whose data size runs past its end: $(grep frames out.txt)"
grep -qF 'Note: the WAV header gives no length (its data size is 0x7FFFF000); the audio was read to the end of the file.' out.txt \
    || fail "no note of the data size: $(grep '"result"' out.txt)"
measured=$(tr -d '\r' <out.txt | grep -A1 '"metric": "Integrated"' | sed -n 's/.*"value": \(.*\),$/\1/p')
reference=$(ffmpeg -hide_banner -nostats -i sox.wav -af ebur128 -f null - 2>&1 | awk '$1 == "I:" { value = $2 } END { print value }')
awk -v m="$measured" -v r="$reference" 'BEGIN { d = m - r; exit !(m != "" && r != "" && d <= 0.1 && d >= -0.1) }' \
    || fail "a WAV whose data size runs past its end reads '$measured' LUFS, ffmpeg '$reference' LUFS"
[ "$(tail -c 1 out.txt | od -An -c | tr -d ' ')" = '\n' ] || fail "the JSON on standard output does not end with a newline"

# A WAV cut short (a copy that stopped half way) is damaged: its header gives a length the file does
# not hold. It fails as the failure table says, exit 2, nothing measured; it was passed as complete.
# The same WAV while ffmpeg is still writing it (the sizes still open) is what there is so far: read
# to its end with the note.
head -c $(( $(stat -c %s ok.wav) / 2 )) ok.wav >cut.wav
code=$(run --check-file=cut.wav)
[ "$code" = 2 ] || fail "a WAV cut to half exits $code, expected 2"
[ "$(cat err.txt)" = "Could not check $PWD/cut.wav: Audio decoding failed; partial measurements were discarded." ] || fail "a WAV cut to half says: $(cat err.txt)"
grep -qF '"complete": false' out.txt || fail "a WAV cut to half is reported complete"
[ "$(grep -c '"value": null' out.txt)" = 5 ] || fail "a WAV cut to half has measurements: $(grep '"value"' out.txt)"
head -c $(( $(stat -c %s piped) / 2 )) piped >writing.wav
code=$(run --check-file=writing.wav)
[ "$code" = 0 ] || fail "a WAV still being written exits $code, expected 0: $(cat err.txt)"
grep -qF 'Note: the WAV header gives no length (its data size is 0xFFFFFFFF)' out.txt || fail "a WAV still being written has no note: $(grep '"result"' out.txt)"

# A format chunk cut to 8 bytes is a damaged header, not silence.
{
    printf 'RIFF\x1c\x77\x01\x00WAVEfmt \x08\x00\x00\x00'
    printf '\x01\x00\x02\x00\x80\xbb\x00\x00' # PCM, 2 channels, 48000 Hz, and nothing more
    printf 'data\x00\x77\x01\x00'
    head -c 96000 /dev/urandom
} >shortfmt.wav
code=$(run --check-file=shortfmt.wav)
[ "$code" = 2 ] || fail "a format chunk of 8 bytes exits $code, expected 2"
[ "$(cat err.txt)" = "Could not check $PWD/shortfmt.wav: Could not read the audio file: the WAV format chunk is too short." ] \
    || fail "a format chunk of 8 bytes says: $(cat err.txt)"

# A mistyped option is refused by name before anything is measured.
code=$(run --check-file=ok.wav --check-taget=acx-chapter)
[ "$code" = 2 ] || fail "a mistyped option exits $code, expected 2"
[ "$(cat err.txt)" = "Unknown option: --check-taget (see --help)" ] || fail "a mistyped option says: $(cat err.txt)"
[ -s out.txt ] && fail "a mistyped option still printed a report"

# Folders and pipes named like audio files are refused at once, each with its reason on standard
# error; the regular file of the same batch is still measured. (A folder used to keep the FLAC
# probe reading for ever and a pipe to block its reader: the time limit only ends such a hang.)
mkdir d.flac "a dir.wav"
mkfifo f.wav
printf '["a dir.wav", "f.wav", "ok.wav"]' >dirs.json
code=$(timeout 120 "$app" --check-file=d.flac --check-inputs=dirs.json >out.txt 2>err.txt; echo $?)
[ "$code" = 2 ] || fail "folders and a pipe exit $code, expected 2"
[ "$(grep -c '"complete": false' out.txt)" = 3 ] || fail "folders and a pipe are not all reported incomplete"
grep -q '"complete": true' out.txt || fail "the regular file of the batch was not measured"
[ "$(wc -l <err.txt)" = 3 ] || fail "expected one line per refused input: $(cat err.txt)"
grep -qxF "Could not check $PWD/a dir.wav: This is a folder, not an audio file." err.txt || fail "no reason for the folder: $(cat err.txt)"
grep -qxF "Could not check $PWD/f.wav: This is a FIFO (named pipe), not an audio file." err.txt || fail "no reason for the pipe: $(cat err.txt)"
# An anonymous pipe is named as what it is; a line break in a file name leaves each error one line.
code=$(timeout 120 "$app" --check-file=/dev/fd/3 3< <(cat ok.wav) >out.txt 2>err.txt; echo $?)
[ "$code" = 2 ] && grep -qxF "Could not check /dev/fd/3: This is a pipe, not an audio file." err.txt || fail "a pipe exits $code: $(cat err.txt)"
mkdir "$(printf 'two\nlines.wav')"
code=$(timeout 120 "$app" "--check-file=$(printf 'two\nlines.wav')" "--check-json=$(printf 'two\nlines.wav')/r.json" >out.txt 2>err.txt; echo $?)
[ "$code" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] || fail "a line break in a file name: exit $code, $(wc -l <err.txt) lines: $(cat err.txt)"
grep -qF "$PWD/two\\nlines.wav" err.txt || fail "the line break is not written as \\n: $(cat err.txt)"
rm -rf "$(printf 'two\nlines.wav')"

code=$(run --check-file ok.wav)
[ "$code" = 2 ] || fail "--check-file with a separate path exits $code, expected 2"
[ "$(cat err.txt)" = "No input files were supplied." ] || fail "--check-file with a separate path says: $(cat err.txt)"

# An input list that cannot be used: exit 2, nothing measured, and the cause after the list's path.
check_list() {
    printf '%s' "$1" >list.json
    code=$(run --check-inputs=list.json)
    [ "$code" = 2 ] || fail "--check-inputs with ${1:0:40} exits $code, expected 2"
    [ "$(cat err.txt)" = "--check-inputs: $PWD/list.json: $2" ] || fail "--check-inputs with ${1:0:40} says: $(cat err.txt)"
    [ -s out.txt ] && fail "--check-inputs with ${1:0:40} printed a report"
}
check_list '[]' "the array of file paths is empty"
check_list '5' "not JSON at line 1, column 1: Expected '{' or '['"
check_list '{"a": "ok.wav"}' "it holds a JSON object, not an array of file paths"
check_list '["ok.wav", "   "]' "element 2 is blank"
check_list '  ' "it holds only white space"
# 70,000 brackets deep (140 kB): this ended the program with SIGSEGV.
check_list "$(python3 -c 'print("[" * 70000 + "]" * 70000, end="")')" "nested deeper than 256 levels"

code=$(run --check-file=ok.wav --check-target=)
[ "$code" = 2 ] || fail "an empty target exits $code, expected 2"
[ "$(cat err.txt)" = "Unknown file-check target: " ] || fail "an empty target says: $(cat err.txt)"

sum_before=$(cksum <ok.wav)
ln -s ok.wav link.wav
for report in ok.wav link.wav "$work/ok.wav"; do
    code=$(run --check-csv="$report" --check-file=ok.wav)
    [ "$code" = 2 ] || fail "--check-csv=$report onto the input exits $code, expected 2"
    case "$report" in /*) named="$report" ;; *) named="$PWD/$report" ;; esac
    [ "$(cat err.txt)" = "--check-csv: $named: A report cannot overwrite an input audio file." ] || fail "--check-csv=$report says: $(cat err.txt)"
done
code=$(run --check-html=ok.wav --check-file=link.wav)
[ "$code" = 2 ] || fail "--check-html onto the target of an input link exits $code, expected 2"
[ "$(cksum <ok.wav)" = "$sum_before" ] || fail "ok.wav changed"
[ -L link.wav ] || fail "link.wav was replaced"

code=$(run --check-file=ok.wav --check-json=new/dir/r.json --check-csv=r.csv --check-html=r.html)
[ "$code" = 0 ] || fail "saving reports exits $code: $(cat err.txt)"
[ -s out.txt ] && fail "the JSON was printed although it was saved"
[ -f new/dir/r.json ] || fail "new/dir/r.json was not written"
for report in new/dir/r.json r.csv r.html; do
    [ "$(head -c 3 "$report" | od -An -tx1 | tr -d ' ')" = efbbbf ] && fail "$report starts with a byte-order mark"
    lf=$(tr -cd '\n' <"$report" | wc -c)
    crlf=$(grep -c $'\r$' "$report")
    [ "$lf" = "$crlf" ] || fail "$report has $lf line feeds but $crlf CR LF pairs"
done
head -n 1 r.csv | grep -q '^File,Profile,Result,Measured at,' || fail "r.csv has no header"

# Reports go where their path leads, as a shell's ">" would: a device is written straight to and
# stays a device (made here with mknod, never the machine's /dev), a link keeps being a link and its
# file gets the report, a FIFO's reader gets the report, a folder is refused with the reason.
if [ "$(id -u)" = 0 ]; then
    mknod nulldev c 1 3
    for option in --check-json --check-html --check-csv; do
        code=$(run --check-file=ok.wav "$option=nulldev")
        [ "$code" = 0 ] || fail "$option to a device exits $code: $(cat err.txt)"
        [ -c nulldev ] || fail "$option replaced the device node with a regular file"
    done
else
    echo "not root: the device-node cases are skipped (CI runs them as root)"
fi
printf 'old' >real.json
ln -s real.json report-link.json
code=$(run --check-file=ok.wav --check-json=report-link.json)
[ "$code" = 0 ] || fail "a report through a link exits $code: $(cat err.txt)"
[ -L report-link.json ] || fail "the report replaced the link"
grep -q '"profile": "measure-only"' real.json || fail "the link's file did not get the report"
mkfifo report.fifo
timeout 60 cat report.fifo >from-fifo.txt &
reader=$!
code=$(timeout 60 "$app" --check-file=ok.wav --check-html=report.fifo >out.txt 2>err.txt; echo $?)
wait "$reader"
[ "$code" = 0 ] || fail "a report into a FIFO exits $code: $(cat err.txt)"
[ -p report.fifo ] || fail "the report replaced the FIFO"
grep -q '<html' from-fifo.txt || fail "the FIFO's reader got no report"
mkdir folder.csv
code=$(run --check-file=ok.wav --check-csv=folder.csv)
[ "$code" = 2 ] || fail "a report onto a folder exits $code, expected 2"
grep -qxF -- "--check-csv: $PWD/folder.csv: it is a folder, not a file" err.txt || fail "a report onto a folder says: $(cat err.txt)"
[ -d folder.csv ] || fail "the folder was replaced"

# An input list may come through a pipe, read once, whole: standard input, a here-document, a
# here-string, a shell's <(...) and a named FIFO (these were all refused as FIFOs). A FIFO that nobody
# writes is refused after a wait, a list larger than 64 MB at once, a terminal as what it is.
check_piped_list() { # <what> <exit code of the run>
    [ "$2" = 0 ] || fail "a list from $1 exits $2, expected 0: $(cat err.txt)"
    [ "$(grep -c '"complete": true' out.txt)" = 2 ] || fail "a list from $1 did not check both files: $(grep '"file"' out.txt)"
}
printf '["ok.wav", "loud.wav"]' | "$app" --check-inputs=/dev/stdin >out.txt 2>err.txt
check_piped_list "standard input" $?
"$app" --check-inputs=/dev/stdin >out.txt 2>err.txt <<'LIST'
["ok.wav",
 "loud.wav"]
LIST
check_piped_list "a here-document" $?
"$app" --check-inputs=/dev/stdin >out.txt 2>err.txt <<<'["ok.wav", "loud.wav"]'
check_piped_list "a here-string" $?
"$app" --check-inputs=<(printf '["ok.wav", "loud.wav"]') >out.txt 2>err.txt
check_piped_list "<(...)" $?
mkfifo list.fifo
# The writer gives up when nothing reads the FIFO: a program that refuses it leaves no hang.
timeout 120 sh -c 'printf "[\"ok.wav\", \"loud.wav\"]" >list.fifo' &
timeout 120 "$app" --check-inputs=list.fifo >out.txt 2>err.txt
check_piped_list "a named FIFO" $?
wait
code=$(timeout 120 "$app" --check-inputs=list.fifo >out.txt 2>err.txt; echo $?)
[ "$code" = 2 ] || fail "a FIFO nobody writes exits $code, expected 2"
[ "$(cat err.txt)" = "--check-inputs: $PWD/list.fifo: no program writes the FIFO" ] || fail "a FIFO nobody writes says: $(cat err.txt)"
code=$(head -c 67108865 /dev/zero | "$app" --check-inputs=/dev/stdin >out.txt 2>err.txt; echo $?)
[ "$code" = 2 ] || fail "a list of 64 MB and a byte exits $code, expected 2"
[ "$(cat err.txt)" = "--check-inputs: /dev/stdin: it is larger than 64 MB, too large for a list of paths" ] || fail "a list of 64 MB and a byte says: $(cat err.txt)"

# A File Check option without a file to check is an error, not a window.
for option in --check-target=acx-chapter --check-html=r2.html --check-json=r2.json --check-csv=r2.csv; do
    code=$(timeout 20 "$app" "$option" >out.txt 2>err.txt; echo $?)
    [ "$code" = 2 ] || fail "$option alone exits $code, expected 2"
    [ "$(cat err.txt)" = "${option%%=*} needs --check-file" ] || fail "$option alone says: $(cat err.txt)"
done
[ -e r2.html ] || [ -e r2.json ] || [ -e r2.csv ] && fail "an option without a file wrote a report"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "All File Check command-line checks passed"
