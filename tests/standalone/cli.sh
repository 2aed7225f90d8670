#!/usr/bin/env bash
# The standalone application's command line without a display: help, state files, the
# parameter-traits dump, and the errors of each. Nothing here may need a window.
# Usage: cli.sh <application>
set -euo pipefail

app="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

unset DISPLAY WAYLAND_DISPLAY
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/work"
cd "$scratch/work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A display number that no server answers. With DISPLAY unset JUCE falls back to ":0", which
# may exist on the machine; modes without a window must work even where no X server answers.
noDisplay=""
for n in $(seq 990 999); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { noDisplay=":$n"; break; }
done
[ -n "$noDisplay" ] || fail "no free display number"

state() { python3 "$here/state-file.py" "$@"; }

# run <expected exit code> <args...>: runs the application with stdout and stderr captured.
run() {
    local expected="$1"
    shift
    local code=0
    timeout 120 "$app" "$@" >out.txt 2>err.txt || code=$?
    [ "$code" -eq "$expected" ] || fail "'$*' exited with $code, expected $expected; stderr: $(cat err.txt)"
}

expect_stderr() {
    printf '%s\n' "$1" >expected-err.txt
    cmp -s err.txt expected-err.txt || fail "stderr was '$(cat err.txt)', expected '$1'"
}

settings="$HOME/.config/QEL Tonlane.settings"

# --help prints exactly the help text, whatever else is given, and touches nothing.
run 0 --help
cmp -s out.txt "$here/help.txt" || fail "help text differs: $(diff out.txt "$here/help.txt")"
[ ! -s err.txt ] || fail "help wrote to stderr: $(cat err.txt)"
run 0 --resetParams --savePreset=never.bin --dump-param-traits --help
cmp -s out.txt "$here/help.txt" || fail "help with other options differs"
[ ! -e never.bin ] && [ ! -e QELTonlane-param-traits.json ] || fail "help wrote a file"

# An option the application does not know is refused by name, before any mode runs.
# So is a script command number that no command has (before, "--special:12" needed a capture and
# in one was taken without a word).
for option in --no-such-option --loadpreset=x.bin --noSuchParameter=50 --special:x=1 --special:12=1 --special:99=1; do
    run 2 "$option"
    expect_stderr "Unknown option: ${option%%=*} (see --help)"
    [ ! -s out.txt ] || fail "'$option' printed: $(cat out.txt)"
    run 2 --capture --novideo --inputPath=in.wav --outputPath=a.wav "$option"
    expect_stderr "Unknown option: ${option%%=*} (see --help)"
done
# A value a capture reads as a number, a time or a count that is none is refused with the option,
# before anything runs (before, "--attackMs=abc" was read as 0 without a word).
while IFS='|' read -r option message; do
    run 2 --capture --novideo --inputPath=in.wav --outputPath=a.wav "$option"
    expect_stderr "$message"
    [ ! -s out.txt ] && [ ! -e a.wav ] || fail "'$option' printed or wrote: $(cat out.txt)"
done <<'CASES'
--attackMs=abc|--attackMs: the value abc is not a number
--dryWet=50,1:30|--dryWet: the start time 1:30 is not a time in seconds or h:m:s
--special:6=1,soon|--special:6: the start time soon is not a time in seconds or h:m:s
--zoom|Missing value for --zoom.
--backgroundFrameCount=many|--backgroundFrameCount: many is not a whole number
CASES
# An option --help lists is known: without its mode it names the mode, and in another mode it says so.
# The script commands are those the help lists (before, each of them alone was "Unknown option"), and
# the automation options are the parameters' ids.
commands="$(sed -n '/^  Script commands, each/,/^  --loop changes/p' "$here/help.txt" | grep '^    --' | tr ' ' '\n' | grep '^--')"
[ "$(printf '%s\n' "$commands" | wc -l)" -ge 12 ] || fail "the help lists no script commands: $commands"
for option in --outputPath=a.wav --inputPath=in.wav --measurementsPath=m.csv --exportPath=e.wav --referencePath=r.wav --novideo \
    --dryWet=50 --special:0=1 $(printf '%s=1 ' $commands); do
    run 2 "$option"
    expect_stderr "${option%%=*} needs --capture"
    [ ! -s out.txt ] && [ ! -e a.wav ] || fail "'$option' printed or wrote: $(cat out.txt)"
    run 2 --check-file=missing.wav "$option"
    expect_stderr "${option%%=*}: not used by the File Check (--check-file, --check-inputs); give it in a run of its own"
done
run 2 --resetParams --savePreset=never.bin --no-such-option
expect_stderr "Unknown option: --no-such-option (see --help)"
[ ! -e never.bin ] || fail "a refused command line still saved"
run 0 --help --no-such-option
cmp -s out.txt "$here/help.txt" || fail "help with an unknown option differs"

# --resetParams --savePreset writes the default state, which this product loads again.
run 0 --resetParams --savePreset=default.bin
[ "$(state get default.bin dryWet)" = "100.0" ] || fail "default state has dryWet $(state get default.bin dryWet)"
state set default.bin changed.bin dryWet 37.0
run 0 --loadPreset=changed.bin --savePreset=copy.bin
[ "$(state get copy.bin dryWet)" = "37.0" ] || fail "a loaded state did not reach the saved one"
run 0 --loadPreset=changed.bin --resetParams --savePreset=copy2.bin
[ "$(state get copy2.bin dryWet)" = "37.0" ] || fail "--resetParams ran after --loadPreset"
mkdir -p sub
run 0 "--loadPreset=$PWD/changed.bin" --savePreset=sub/relative.bin
[ "$(state get sub/relative.bin dryWet)" = "37.0" ] || fail "relative save path"

# A state whose XML begins with a UTF-8 byte-order mark, as other tools write XML, loads.
python3 - <<'PY'
import struct
data = open("changed.bin", "rb").read()
magic, length = struct.unpack_from("<II", data)
xml = b"\xef\xbb\xbf" + data[8:8 + length]
open("bom.bin", "wb").write(struct.pack("<II", magic, len(xml)) + xml + b"\0")
PY
run 0 --loadPreset=bom.bin --savePreset=from-bom.bin
[ "$(state get from-bom.bin dryWet)" = "37.0" ] || fail "a state with a byte-order mark did not load"

# Errors: one line on stderr, nothing written. A state that cannot be read is bad input (exit 2,
# before anything runs, as the File Check's unreadable input); another product's state exits 1.
state foreign foreign.bin QELKrelvo
run 1 --loadPreset=foreign.bin --savePreset=out.bin
expect_stderr "Preset file is not compatible with this standalone app: $PWD/foreign.bin"
printf 'not a state\n' >text.txt
run 2 --loadPreset=text.txt --savePreset=out.bin
expect_stderr "--loadPreset: $PWD/text.txt: it is not a state this application saved"
: >empty.bin
run 2 --loadPreset=empty.bin --savePreset=out.bin
expect_stderr "--loadPreset: $PWD/empty.bin: it is empty"
run 2 --loadPreset=empty.bin
expect_stderr "--loadPreset: $PWD/empty.bin: it is empty"
[ ! -e out.bin ] || fail "a failed load still saved"
# What stands in the way of --savePreset is named as it is: no folder, a file in the path, a link loop.
run 1 --resetParams --savePreset=no/such/folder/s.bin
expect_stderr "--savePreset: $PWD/no/such/folder/s.bin: the folder $PWD/no does not exist"
: >plain.txt
run 1 --resetParams --savePreset=plain.txt/s.bin
expect_stderr "--savePreset: $PWD/plain.txt/s.bin: a file, not a folder, is in the path: $PWD/plain.txt"
ln -sfn loop.d loop.d
run 1 --resetParams --savePreset=loop.d/s.bin
expect_stderr "--savePreset: $PWD/loop.d/s.bin: a link loop is in the path (more than 40 links were followed, as far as the system follows them)"
run 1 --loadPreset
expect_stderr "Missing value for --loadPreset."
run 1 --savePreset changed.bin
expect_stderr "Missing value for --savePreset."
cp changed.bin kept.bin
run 1 --loadPreset=foreign.bin --savePreset=kept.bin
cmp -s changed.bin kept.bin || fail "a failed load changed the target file"

# A file the run reads that is no regular file is refused at once, before anything opens it, with
# the option, the path and the reason (a FIFO used to block its reader until killed); links are
# followed. So is a state file that is missing or nests deeper than any state (30,000 elements
# inside the root element ended the program with SIGSEGV).
mkfifo preset.fifo x.flac
mkdir d.wav
ln -s preset.fifo preset-link.bin
checkRefused() { # <expected stderr> <args...>
    local expected="$1"
    shift
    local code=0
    timeout 20 "$app" "$@" >out.txt 2>err.txt || code=$?
    [ "$code" -eq 2 ] || fail "'$*' exited with $code, expected 2; stderr: $(cat err.txt)"
    expect_stderr "$expected"
}
checkRefused "--loadPreset: $PWD/preset.fifo: it is a FIFO (named pipe), not a file" --loadPreset=preset.fifo --savePreset=out.bin
checkRefused "--loadPreset: $PWD/preset-link.bin: it is a FIFO (named pipe), not a file" --loadPreset=preset-link.bin
checkRefused "--loadPreset: $PWD/d.wav: it is a folder, not a file" --loadPreset=d.wav
checkRefused "--loadPreset: $PWD/missing.bin: no such file" --loadPreset=missing.bin --savePreset=out.bin
checkRefused "--loadPreset: $PWD/missing.bin: no such file" --loadPreset=missing.bin
python3 - <<'PY'
import struct
xml = ("<QELTonlane>" + "<a>" * 30000 + "</a>" * 30000 + "</QELTonlane>").encode()
open("deep.bin", "wb").write(struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0")
PY
checkRefused "--loadPreset: $PWD/deep.bin: nested deeper than 256 levels" --loadPreset=deep.bin --savePreset=out.bin
checkRefused "--inputPath: $PWD/x.flac: it is a FIFO (named pipe), not a file" --capture --novideo --inputPath=x.flac
checkRefused "--inputPath: $PWD/d.wav: it is a folder, not a file" --capture --novideo --inputPath=d.wav
# An anonymous pipe is a pipe, not a named one.
code=0
timeout 120 "$app" --capture --novideo --inputPath=/dev/fd/3 --outputPath=out.bin 3< <(printf 'RIFF') >out.txt 2>err.txt || code=$?
[ "$code" = 2 ] || fail "--inputPath from a pipe exits $code"
expect_stderr "--inputPath: /dev/fd/3: it is a pipe, not a file"
# A line break or an escape in a file name keeps the error on one line, written as an escape.
mkdir -p "$(printf 'line\nbreak')"
run 1 --resetParams "--savePreset=$(printf 'line\nbreak/no/s.bin')"
expect_stderr "--savePreset: $PWD/line\\nbreak/no/s.bin: the folder $PWD/line\\nbreak/no does not exist"
run 1 --resetParams "--savePreset=$(printf 'tab\there\033[31m/s.bin')"
expect_stderr "--savePreset: $PWD/tab\\there\\x1b[31m/s.bin: the folder $PWD/tab\\there\\x1b[31m does not exist"
[ ! -e out.bin ] || fail "a refused input still saved"
checkRefused "--savePreset: $PWD/d.wav: it is a folder, not a file" --resetParams --savePreset=d.wav
checkRefused "--outputPath: $PWD/d.wav: it is a folder, not a file" --capture --novideo --inputPath=changed.bin --outputPath=d.wav
[ -d d.wav ] || fail "a folder named as an output was replaced"

# A report through a link to a missing input would create the run's own input: refused, nothing written.
ln -s missing.wav dangling.json
run 2 --check-file=missing.wav --check-json=dangling.json
expect_stderr "--check-json: $PWD/dangling.json: it is an input of this run (--check-file)"
[ ! -e missing.wav ] || fail "the report created the run's input through a dangling link"

# A File Check option without a file to check is an error on standard error, never the window.
run 2 --check-target=acx-chapter
expect_stderr "--check-target needs --check-file"
run 2 --check-html=r.html
expect_stderr "--check-html needs --check-file"
[ ! -e r.html ] || fail "a File Check option without a file wrote a report"

# The help fits 80 columns: longer lines wrap onto the next, indented. Only the two lines of the
# application's own usage text that it fixes word for word run longer.
run 0 --help
awk 'length($0) > 80' out.txt >long.txt
printf '%s\n' "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]" \
    "  --resetParams        Reset parameters after loading the remembered standalone state." >expected-long.txt
cmp -s long.txt expected-long.txt || fail "help lines over 80 columns: $(cat long.txt)"

# Where no X server answers, the command line works and the window cannot open: a clear error,
# not a crash.
export DISPLAY="$noDisplay"
run 0 --help
cmp -s out.txt "$here/help.txt" || fail "help text differs without an X server"
run 0 --resetParams --savePreset=no-x.bin
run 1
expect_stderr "Cannot open the window: no X display is available (DISPLAY is unset or its server does not answer)."
run 1 --loadPreset=changed.bin
unset DISPLAY
run 1 --capture
expect_stderr "Cannot run the capture: no X display is available (DISPLAY is unset or its server does not answer)."

run 2 --no-such-option
expect_stderr "Unknown option: --no-such-option (see --help)"

# None of these runs remembered anything: the standalone settings are written only by the window.
[ ! -e "$settings" ] || fail "a command-line run wrote $settings"

# The parameter-traits dump: folders created, one JSON line ending in CR LF, every parameter listed.
run 0 --dump-param-traits --dump-param-traits-path=a/b.json
grep -q "^Wrote parameter traits to file: $PWD/a/b.json\$" err.txt || fail "no success line: $(cat err.txt)"
python3 - a/b.json <<'EOF' || fail "traits file"
import json, sys
raw = open(sys.argv[1], "rb").read()
assert raw.endswith(b"}\r\n") and raw.count(b"\n") == 1 and raw.count(b"\r") == 1, "one line ending in CR LF"
def no_constants(name):
    raise ValueError("non-JSON number " + name)
traits = json.loads(raw.decode("utf-8"), parse_constant=no_constants)
assert traits["version"] == 1 and traits["pluginName"] == "QEL Tonlane" and traits["pluginShortName"] == "QELTonlane"
for kind, count in (("float", 207), ("int", 74), ("bool", 87)):
    entries = traits[kind + "Params"]
    assert traits[kind + "EnumCount"] == count and len(entries) == count, kind
    assert [e["index"] for e in entries] == list(range(count)), kind
    supported = [e for e in entries if e["supported"]]
    assert traits[kind + "SupportedCount"] == len(supported) > 0, kind
    for e in entries:
        if not e["supported"]:
            assert list(e) == ["index", "supported", "latency", "latencyDeferred", "cachedValue"], e
    for e in supported:
        assert ("label" in e) == (kind != "int") and ("parameterMin" in e) == (kind != "bool"), e
    if kind == "float":
        for e in entries:
            for key in ("cachedValue", "defaultValue", "currentValue", "parameterMin", "parameterMax"):
                v = e.get(key, 0.0)
                assert isinstance(v, (int, float)) or v in ("nan", "inf", "-inf"), (e["index"], key, v)
EOF
run 0 --dump-param-traits
[ -s QELTonlane-param-traits.json ] || fail "no default traits file"
: >blocker
run 1 --dump-param-traits --dump-param-traits-path=blocker/b.json
grep -qxF -- "--dump-param-traits-path: $PWD/blocker/b.json: a file, not a folder, is in the path: $PWD/blocker" err.txt || fail "no reason: $(cat err.txt)"
# A folder is no file to write: refused at once with the option, the path and the reason.
mkdir -p folder.json
run 2 --dump-param-traits --dump-param-traits-path=folder.json
expect_stderr "--dump-param-traits-path: $PWD/folder.json: it is a folder, not a file"
[ -d folder.json ] || fail "the folder was replaced"

# The command-line modes start no desktop service: no child process at all (a desktop object would
# ask the desktop for its theme through one).
if strace -f -qq -o /dev/null true 2>/dev/null; then
    for args in "--help" "--no-such-option" "--resetParams --savePreset=s.bin" "--loadPreset=changed.bin --savePreset=c.bin" \
                "--dump-param-traits --dump-param-traits-path=t.json" "--check-file=missing.wav"; do
        # shellcheck disable=SC2086
        timeout 120 strace -f -qq -e trace=execve -o trace.txt "$app" $args >/dev/null 2>&1 || true
        [ "$(grep -c 'execve(' trace.txt)" = 1 ] || fail "'$args' started another program: $(grep 'execve(' trace.txt | tail -n +2)"
    done
else
    echo "strace cannot trace processes here: the check for child processes did not run" >&2
fi

echo "standalone command line: all checks passed"
