#!/usr/bin/env python3
"""A run that SIGINT, SIGTERM or SIGHUP stops, as a terminal's Ctrl-C, `timeout` or a service
manager stops it: a File Check of a long file and a capture stop at their next block, exit with 128
plus the signal's number after saying why, leave every output as it was and no temporary file. A
signal the caller set to ignored (nohup, a background job of a script) stays ignored. A capture
stopped while it starts on a long input has never held that input in memory. And a capture's audio
written to standard output is a WAV streamed as it is made, which the File Check and ffmpeg read;
when the shell sends standard output into a file (">" or ">>"), the WAV gets its real sizes at the
end, where it began in that file; a pipe keeps the open sizes. Each signal is sent when the run is
seen at work (its input open, its temporary file there), never after a fixed time. No display.

Usage: stop-signals.py <application>
"""
import itertools
import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

app = os.path.realpath(sys.argv[1])
scratch = tempfile.mkdtemp(prefix="qel-stop-signals-")
work = os.path.join(scratch, "work")
os.makedirs(os.path.join(scratch, "home"))
os.makedirs(os.path.join(scratch, "tmp"))
os.makedirs(work)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env.update(HOME=os.path.join(scratch, "home"), TMPDIR=os.path.join(scratch, "tmp"))
LIMIT = 300  # seconds; reached only when a run hangs

failures = []


def fail(text):
    print("FAILED: " + text)
    failures.append(text)


def write_tone(path, seconds, rate=48000):
    """A 997 Hz stereo tone at -20 dBFS, 16 bits."""
    one = b"".join(struct.pack("<hh", s, s) for s in (int(3277 * math.sin(2 * math.pi * 997 * i / rate)) for i in range(rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        for _ in range(seconds):
            w.writeframes(one)


def hidden(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


def wait_for(process, condition, what):
    """Waits until condition() holds while the process runs; False when it ended first."""
    deadline = time.monotonic() + LIMIT
    while not condition():
        if process.poll() is not None or time.monotonic() > deadline:
            fail(f"{what}: the run ended (exit {process.returncode}) before it was seen at work")
            return False
        time.sleep(0.002)
    return True


def stderr_at_end(process):
    """The process's standard error once it ended; a run that hangs is killed after LIMIT."""
    try:
        _, err = process.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    return err.decode(errors="replace").strip()


def has_open(pid, path):
    folder = f"/proc/{pid}/fd"
    try:
        for entry in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, entry)) == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def stop(what, arguments, seen_at_work, number, outputs, ignored=(), sent_first=()):
    """Starts the application with the signals `ignored` set to ignored (as nohup or a script's
    background job starts it), sends the signals `sent_first` and then `number` once the run is seen
    at work, and checks the end: the run stops by `number`. Returns the run's peak resident memory
    in MiB."""
    for output in outputs:
        with open(output, "w") as f:
            f.write("old")

    def ignore():
        for each in ignored:
            signal.signal(each, signal.SIG_IGN)

    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        process = subprocess.Popen([app] + arguments, cwd=work, env=env, stdout=out_file, stderr=err_file, preexec_fn=ignore)
        if wait_for(process, lambda: seen_at_work(process.pid), what):
            for each in sent_first:
                process.send_signal(each)
            process.send_signal(number)
        deadline = time.monotonic() + LIMIT
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                pid, status, usage = os.wait4(process.pid, 0)
                break
            time.sleep(0.01)
        process.returncode = os.waitstatus_to_exitcode(status)
        err_file.seek(0)
        err = err_file.read().decode(errors="replace")
    name = signal.Signals(number).name
    if process.returncode != 128 + number:
        fail(f"{what}: exit {process.returncode}, expected {128 + number}: {err.strip()}")
    if f"stopped by {name}" not in err:
        fail(f"{what}: standard error does not say it was stopped by {name}: {err.strip()}")
    for output in outputs:
        with open(output) as f:
            if f.read() != "old":
                fail(f"{what}: {os.path.basename(output)} was replaced")
    for folder in (work, env["TMPDIR"]):
        if hidden(folder):
            fail(f"{what}: temporary files were left: {hidden(folder)}")
    return usage.ru_maxrss / 1024.0


long_input = os.path.join(work, "long.wav")
write_tone(long_input, 600)

# 1. The File Check: Ctrl-C was ignored (a long file ran on and exited 0), SIGTERM and SIGHUP ended
# the process without a word. A batch of hard links to the ten-minute file (no disk space) takes
# seconds; the signal comes within milliseconds of the first file being opened.
reports = [os.path.join(work, name) for name in ("r.json", "r.csv", "r.html")]
batch = []
for i in range(24):
    os.link(long_input, os.path.join(work, f"long-{i}.wav"))
    batch.append(f"--check-file=long-{i}.wav")
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    stop(f"a File Check stopped by {signal.Signals(number).name}", batch + ["--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html"],
         lambda pid: any(has_open(pid, os.path.join(work, f"long-{i}.wav")) for i in range(24)), number, reports)

# Two reports in folders the run makes, one inside the other's: a stop leaves no folder behind.
stop("a File Check with reports in new folders, stopped", batch + ["--check-json=newA/newB/r.json", "--check-csv=newA/c.csv"],
     lambda pid: any(has_open(pid, os.path.join(work, f"long-{i}.wav")) for i in range(24)), signal.SIGTERM, [])
if os.path.exists(os.path.join(work, "newA")):
    fail("a File Check stopped with its reports in new folders left " + " ".join(sorted(os.listdir(os.path.join(work, "newA")))))

# A signal ignored when the run started stays ignored, also SIGINT, for which the toolkit puts a
# handler of its own in: the rule, checked over every set of ignored signals and every signal that
# then stops the run. The ignored ones are sent first (an ignored signal is dropped when it is
# sent, so the order of delivery cannot decide); the run stops by the one that was not ignored.
# Before, a SIGINT the caller ignored still stopped a check with 130.
stopping = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
for size in range(len(stopping)):
    for ignored in itertools.combinations(stopping, size):
        for number in stopping:
            if number in ignored:
                continue
            names = "+".join(signal.Signals(each).name for each in ignored) or "nothing"
            stop(f"a File Check with {names} ignored, sent {names} and {signal.Signals(number).name}", batch,
                 lambda pid: any(has_open(pid, os.path.join(work, f"long-{i}.wav")) for i in range(24)), number, [],
                 ignored=ignored, sent_first=ignored)

# 2. The capture: SIGTERM left its hidden temporary file beside the output. The output is written to
# a file without a name until it is complete (a killed run leaves nothing): the run is at work once
# it holds such a file open in the folder.
def capture_temporary_there(pid):
    folder = f"/proc/{pid}/fd"
    try:
        for entry in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, entry))
            except OSError:
                continue
            if target.startswith(os.path.join(work, "#")) and target.endswith(" (deleted)"):
                return True
    except OSError:
        pass
    return False


for number in (signal.SIGTERM, signal.SIGINT):
    stop(f"a capture stopped by {signal.Signals(number).name}",
         ["--capture", "--novideo", "--inputPath=long.wav", "--outputPath=out.wav", "--measurementsPath=m.csv"],
         capture_temporary_there, number, [os.path.join(work, "out.wav"), os.path.join(work, "m.csv")])

# A capture stopped as soon as it has its input open, on an input of ten minutes: it stops at its
# first block, and it never held the input (230 MB as float) in memory, as it did when it read the
# whole input before its first block (and could not be stopped until then). The yardstick is the
# peak of a whole capture of five seconds.
def peak_of_run(arguments):
    """Runs the application to its end; its exit code, standard error and peak resident MiB."""
    with tempfile.TemporaryFile() as err_file:
        process = subprocess.Popen([app] + arguments, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=err_file)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        err_file.seek(0)
        return process.returncode, err_file.read().decode(errors="replace").strip(), usage.ru_maxrss / 1024.0


for name in ("out.wav", "m.csv"):
    os.remove(os.path.join(work, name))
short_input = os.path.join(work, "short.wav")
write_tone(short_input, 5)
code, err, short_peak = peak_of_run(["--capture", "--novideo", "--inputPath=short.wav", "--outputPath=out.wav"])
if code != 0:
    fail(f"a capture of five seconds exits {code}: {err}")
long_peak = stop("a capture stopped as it starts on a long input", ["--capture", "--novideo", "--inputPath=long.wav", "--outputPath=out.wav"],
                 lambda pid: has_open(pid, long_input), signal.SIGTERM, [os.path.join(work, "out.wav")])
if long_peak > short_peak + 115:
    fail(f"a capture stopped as it starts on ten minutes of input peaked at {long_peak:.0f} MiB, one of five seconds at {short_peak:.0f} MiB: "
         "the input (230 MB as float) was held in memory")
os.remove(os.path.join(work, "out.wav"))

# 3. A capture's audio to standard output: into a pipe it is streamed with open sizes, read to the end
# by the File Check and by ffmpeg, the loudness of the same capture written to a file; into a file
# (">") it gets its real sizes at the end, byte for byte the WAV the capture writes to a file.
capture = [app, "--capture", "--novideo", "--inputPath=short.wav"]
run = subprocess.run(capture + ["--outputPath=file.wav"], cwd=work, env=env, capture_output=True, timeout=LIMIT)
if run.returncode != 0:
    fail(f"a capture to a file exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
with open(os.path.join(work, "file.wav"), "rb") as f:
    whole = f.read()

cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=open(os.path.join(work, "streamed.wav"), "wb"))
run = subprocess.run(capture + ["--outputPath=/dev/stdout"], cwd=work, env=env, stdout=cat.stdin, stderr=subprocess.PIPE, timeout=LIMIT)
cat.stdin.close()
cat.wait(timeout=LIMIT)
if run.returncode != 0:
    fail(f"a capture to standard output into a pipe exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
with open(os.path.join(work, "streamed.wav"), "rb") as f:
    head = f.read(4096)
if head[4:8] != b"\xff\xff\xff\xff":
    fail(f"the streamed RIFF size is {head[4:8].hex()}, not ffffffff")
data = head.find(b"data")
if data < 0 or head[data + 4:data + 8] != b"\xff\xff\xff\xff":
    fail("the streamed data size is not ffffffff")


def sizes(wav, at=0):
    """The RIFF size and the data size of the WAV that begins at `at`."""
    riff = struct.unpack_from("<I", wav, at + 4)[0]
    chunk = at + 12
    while chunk + 8 <= len(wav):
        size = struct.unpack_from("<I", wav, chunk + 4)[0]
        if wav[chunk:chunk + 4] == b"data":
            return riff, size
        chunk += 8 + size + (size & 1)
    return riff, None


def shell(script):
    """Runs a shell script in the working folder with $APP set to the application; its exit code."""
    return subprocess.run(["bash", "-c", script], cwd=work, env=dict(env, APP=app), timeout=LIMIT).returncode


# ">": the file is the WAV, with its sizes; what the shell writes to the same descriptor afterwards
# follows the WAV (the descriptor's position was not moved to patch the header).
if shell('{ "$APP" --capture --novideo --inputPath=short.wav --outputPath=/dev/stdout; printf TAIL; } > redirected.wav') != 0:
    fail("a capture to standard output into a file failed")
with open(os.path.join(work, "redirected.wav"), "rb") as f:
    redirected = f.read()
if redirected != whole + b"TAIL":
    riff, size = sizes(redirected)
    fail(f"a capture into a file through standard output differs from one written to the file: {len(redirected)} bytes "
         f"(the file's {len(whole)} and TAIL), RIFF size {riff:#x}, data size {size if size is None else hex(size)}")

# ">>" after earlier bytes, twice: each WAV gets its sizes where it began, the earlier bytes stay, and
# nothing is appended by the patch (pwrite on a descriptor in append mode would append on Linux).
with open(os.path.join(work, "log.wav"), "wb") as f:
    f.write(b"earlier lines\n")
if shell('for i in 1 2; do "$APP" --capture --novideo --inputPath=short.wav --outputPath=/dev/stdout >> log.wav || exit 1; done') != 0:
    fail("two captures appended to standard output failed")
with open(os.path.join(work, "log.wav"), "rb") as f:
    appended = f.read()
if appended != b"earlier lines\n" + whole + whole:
    first, second = sizes(appended, 14), sizes(appended, 14 + len(whole)) if len(appended) >= 14 + 2 * len(whole) else None
    fail(f"two captures appended with >> hold {len(appended)} bytes, expected {14 + 2 * len(whole)}; sizes {first}, {second}")


def loudness(name):
    run = subprocess.run([app, f"--check-file={name}", "--check-json=/dev/stdout"], cwd=work, env=env, capture_output=True, timeout=LIMIT)
    if run.returncode != 0:
        fail(f"the File Check of {name} exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
        return None
    return json.loads(run.stdout)["files"][0]


streamed, written = loudness("streamed.wav"), loudness("file.wav")
if streamed is not None and written is not None:
    if streamed["frames"] != written["frames"] or streamed["frames"] != 5 * 48000:
        fail(f"the streamed capture reads {streamed['frames']} frames, the file {written['frames']}")
    if streamed["measurements"] != written["measurements"]:
        fail(f"the streamed capture measures {streamed['measurements']}, the file {written['measurements']}")
run = subprocess.run(["ffmpeg", "-v", "error", "-i", "streamed.wav", "-f", "null", "-"], cwd=work, capture_output=True, timeout=LIMIT)
if run.returncode != 0 or run.stderr.strip():
    fail(f"ffmpeg reads the streamed capture with exit {run.returncode}: {run.stderr.decode(errors='replace').strip()}")


# 4. A capture stopped while its audio goes to standard output: what went out is said, and into a
# file (">") the WAV gets the sizes of what it holds, as at the end; a pipe keeps the open sizes.
def stopped_capture(what, stdout, seen_at_work):
    process = subprocess.Popen(capture[:3] + ["--inputPath=long.wav", "--outputPath=/dev/stdout"], cwd=work, env=env, stdout=stdout,
                               stderr=subprocess.PIPE)
    if wait_for(process, seen_at_work, what):
        process.send_signal(signal.SIGTERM)
    err = stderr_at_end(process)
    if process.returncode != 143:
        fail(f"{what}: exit {process.returncode}, expected 143: {err}")
    if "; it wrote the processed audio of up to its first " not in err or " s to /dev/stdout as a WAV" not in err or "not written" in err:
        fail(f"{what}: standard error does not say what went out: {err}")
        return None
    return float(err.split("up to its first ")[1].split(" s")[0])


def said_against_held(what, said, wav, exact=True):
    """The seconds the stop's line gives against the whole frames the 2-channel float WAV holds: the
    same (to the line's 10 ms), in a file and through a pipe."""
    data = wav.find(b"data")
    held = (len(wav) - data - 8) // 8 / 48000 if data >= 0 else 0.0
    if said is not None and (held > said + 0.005 or (exact and held < said - 0.005)):
        fail(f"{what}: the line says {said:.2f} s went out, the WAV holds {held:.3f} s")


stopped_path = os.path.join(work, "stopped.wav")
with open(stopped_path, "wb") as stopped_file:
    said = stopped_capture("a capture into a file through standard output, stopped", stopped_file, lambda: os.path.getsize(stopped_path) > 1 << 20)
with open(stopped_path, "rb") as f:
    stopped = f.read()
# Before, the line counted the block the stop came in, which never went out: "90.45 s" of a WAV
# that held 90.42 s.
said_against_held("a capture into a file through standard output, stopped", said, stopped)
riff, size = sizes(stopped)
data_start = stopped.find(b"data") + 8
if riff != len(stopped) - 8 or size != len(stopped) - data_start or size % 8 != 0:
    fail(f"a stopped capture into a file holds {len(stopped)} bytes with RIFF size {riff:#x} and data size {size if size is None else hex(size)}")
held = loudness("stopped.wav")
if held is not None and ("Note:" in str(held.get("result")) or held.get("frames") != size // 8):
    fail(f"the File Check reads the stopped capture as {held.get('frames')} frames: {held.get('result')}")

reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=open(os.path.join(work, "piped.wav"), "wb"))
said = stopped_capture("a capture into a pipe, stopped", reader.stdin, lambda: os.path.getsize(os.path.join(work, "piped.wav")) > 1 << 20)
reader.stdin.close()
reader.wait(timeout=LIMIT)
with open(os.path.join(work, "piped.wav"), "rb") as f:
    piped = f.read()
if piped[4:8] != b"\xff\xff\xff\xff":
    fail("a capture into a pipe, stopped, does not keep the open sizes")
said_against_held("a capture into a pipe, stopped", said, piped)

# The reader of the pipe stops reading (slow, or stopped itself): the capture fills the pipe, is
# stopped while it waits for room, and says what reached the pipe, which the reader finds whole when
# it reads on. Before, the line counted the audio waiting in the capture's own buffer too: "0.30 s"
# where the pipe held 0.25 s.
import fcntl
import termios

read_end, write_end = os.pipe()
capacity = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
process = subprocess.Popen(capture[:3] + ["--inputPath=long.wav", "--outputPath=/dev/stdout"], cwd=work, env=env, stdout=write_end,
                           stderr=subprocess.PIPE)
os.close(write_end)
slow = os.read(read_end, 4096)


def pipe_full():
    return struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"))[0] > capacity - 4096


if wait_for(process, pipe_full, "a capture into a pipe whose reader stopped reading"):
    process.send_signal(signal.SIGTERM)
err = stderr_at_end(process)
while chunk := os.read(read_end, 65536):
    slow += chunk
os.close(read_end)
if process.returncode != 143 or "; it wrote the processed audio of up to its first " not in err:
    fail(f"a capture into a pipe whose reader stopped reading, stopped: exit {process.returncode}, {err}")
else:
    said_against_held("a capture into a pipe whose reader stopped reading, stopped", float(err.split("up to its first ")[1].split(" s")[0]),
                      slow)

# 5. A File Check whose report fills a pipe nobody reads (`| sleep 25`) ends on one SIGTERM, at once,
# not when the reader leaves. The run is blocked once the pipe holds all it takes.
import fcntl
import termios

for i in range(200):
    os.link(short_input, os.path.join(work, f"short-{i}.wav"))
with open(os.path.join(work, "many.json"), "w") as f:
    json.dump([f"short-{i}.wav" for i in range(200)], f)
read_end, write_end = os.pipe()
capacity = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)


def pipe_full():
    held = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"))[0]
    return held > capacity - 4096


check = subprocess.Popen([app, "--check-inputs=many.json"], cwd=work, env=env, stdout=write_end, stderr=subprocess.PIPE)
os.close(write_end)
if wait_for(check, pipe_full, "a File Check into a full pipe"):
    check.send_signal(signal.SIGTERM)
try:
    _, err = check.communicate(timeout=LIMIT)
except subprocess.TimeoutExpired:
    check.kill()
    _, err = check.communicate()
    fail("a File Check blocked on a full pipe did not end on one SIGTERM")
os.close(read_end)
err = err.decode(errors="replace").strip()
if check.returncode != 143 or "stopped by SIGTERM" not in err:
    fail(f"a File Check blocked on a full pipe, stopped, exits {check.returncode}: {err}")


# 6. Stops at generated moments, by generated sequences of signals. The rule, whatever the moment
# and however many signals: the run ends with 128 plus the first signal's number and exactly one
# line on standard error that says it was stopped by that signal (and what it had done), every old
# output stays as it was or every one is new (never some), no temporary file and no folder the run
# made is left. The one other end allowed is the run's own, complete, when every signal came after
# it had nothing left to do but exit (then every output is new). Before, a second signal close to
# the first (as `timeout` sends them: to the program, then to its process group) ended the run at
# once without a word and left its new folders, and a stop in the first 0.4 s (before the handlers
# were in) ended it silently too.
import random

seed = int(os.environ.get("QEL_STOP_SEED", "7411"))
rng = random.Random(seed)
print(f"generated stops: seed {seed} (QEL_STOP_SEED)")


def line_count(err, name):
    return sum(1 for line in err.splitlines() if f"stopped by {name}" in line)


def handlers_in(pid):
    """Whether the process catches SIGINT, SIGTERM and SIGHUP (its first instruction has run)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = int(next(line for line in f if line.startswith("SigCgt:")).split()[1], 16)
    except (OSError, StopIteration):
        return False
    return all(caught & (1 << (number - 1)) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP))


def generated_stop(what, arguments, outputs, made_folder, moment, pattern, number):
    """Runs the application; at `moment` (("start",) as soon as its handlers are in, ("seen",
    predicate) once the predicate holds, ("after", seconds) that long after that) sends `pattern` of
    `number`: "once", "twice" (back to back) or "timeout" (to the process, then to its process
    group, as timeout(1) does). Checks the rule. Outputs in `made_folder` (a folder the run makes)
    are new files; the others hold "old" before the run."""
    subprocess.run(["rm", "-rf", made_folder] if made_folder else ["true"])
    for output in outputs:
        if not made_folder:
            with open(output, "w") as f:
                f.write("old")
    with tempfile.TemporaryFile() as err_file:
        process = subprocess.Popen([app] + arguments, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=err_file,
                                   start_new_session=True)
        # Every moment counts from the program's first instruction, when its handlers are in: before,
        # the system is still loading it (some 50 ms), and a signal ends it as it ends any program.
        sent = wait_for(process, lambda: handlers_in(process.pid), what)
        started = time.monotonic()
        if sent and moment[0] == "seen":
            # The event may never be seen (a short run ends between two looks): then nothing is
            # sent, and the run's own end is checked by the same rule.
            while process.poll() is None and not moment[1](process.pid):
                time.sleep(0.001)
        elif sent and moment[0] == "after":
            while time.monotonic() - started < moment[1] and process.poll() is None:
                time.sleep(0.001)
        if sent and process.poll() is None:
            try:
                process.send_signal(number)
                if pattern == "twice":
                    process.send_signal(number)
                elif pattern == "timeout":
                    os.killpg(process.pid, number)
            except ProcessLookupError:
                pass
        try:
            process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            fail(f"{what}: the run did not end")
        err_file.seek(0)
        err = err_file.read().decode(errors="replace")
    name = signal.Signals(number).name
    new = []
    for output in outputs:
        if made_folder:
            new.append(os.path.exists(output))
        else:
            with open(output, "rb") as f:
                new.append(f.read() != b"old")
    code = process.returncode
    if code == 128 + number:
        if line_count(err, name) != 1:
            fail(f"{what}: {line_count(err, name)} lines say it was stopped by {name}, not one: {err.strip()!r}")
        if any(new) and not all(new) and "was replaced" not in err:
            fail(f"{what}: some outputs are new, some old, and the line does not say which: {err.strip()!r}")
        if all(new) and outputs and "written" not in err:
            fail(f"{what}: every output is new, and the line does not say they were written: {err.strip()!r}")
        if not any(new) and made_folder and os.path.exists(made_folder):
            fail(f"{what}: the folder the run made was left: {sorted(os.listdir(made_folder))}")
    elif code in (0, 1) and all(new):
        if line_count(err, name) > 1:
            fail(f"{what}: a complete run said more than once that it was stopped: {err.strip()!r}")
    else:
        fail(f"{what}: exit {code}, expected {128 + number} (or a complete run): {err.strip()!r}")
    for folder in (work, env["TMPDIR"]):
        if hidden(folder):
            fail(f"{what}: temporary files were left: {hidden(folder)}")
            for each in hidden(folder):
                os.remove(os.path.join(folder, each))
    return code


made = os.path.join(work, "made")
check_reports = [os.path.join(made, "deeper", "r.json"), os.path.join(made, "r.csv")]
check_runs = {
    "a File Check of a long batch": batch[:4] + ["--check-json=made/deeper/r.json", "--check-csv=made/r.csv"],
    "a File Check of a short file": ["--check-file=short.wav", "--check-json=made/deeper/r.json", "--check-csv=made/r.csv"],
}
# The reports are new files in folders the run makes: a stop leaves no folder, or both reports.
patterns = ("once", "twice", "timeout")
stops = {name: [] for name in check_runs}
for i in range(36):
    what = rng.choice(sorted(check_runs))
    pattern = rng.choice(patterns)
    number = rng.choice((signal.SIGTERM, signal.SIGTERM, signal.SIGINT, signal.SIGHUP))
    kind = rng.choice(("start", "after", "after", "seen"))
    if kind == "start":
        moment = ("start",)
    elif kind == "after":
        moment = ("after", rng.uniform(0.0, 0.8))
    else:
        moment = ("seen", lambda pid: any(has_open(pid, os.path.join(work, n)) for n in ("short.wav", "long-0.wav", "long-1.wav")))
    label = f"{what}, {signal.Signals(number).name} {pattern} at {moment[0]}" + (f" {moment[1]:.3f} s" if moment[0] == "after" else "")
    stops[what].append(generated_stop(label, check_runs[what], check_reports, made, moment, pattern, number))
subprocess.run(["rm", "-rf", made])
print("generated File Check stops: " + "; ".join(f"{k}: exits {v}" for k, v in stops.items()))

# The capture, whose outputs replace old files: all old or all new, said.
capture_outputs = [os.path.join(work, "cap.wav"), os.path.join(work, "cap.csv")]
capture_codes = []
for i in range(20):
    pattern = rng.choice(patterns)
    number = rng.choice((signal.SIGTERM, signal.SIGINT))
    kind = rng.choice(("start", "after", "after", "seen", "in place"))
    # "in place": once a completed output has its hidden name beside its target, the instant before
    # the renames (a poll can miss it; the run then ends complete).
    moment = {"start": ("start",), "after": ("after", rng.uniform(0.0, 2.5)), "seen": ("seen", capture_temporary_there),
              "in place": ("seen", lambda pid: any(name.startswith(".cap") for name in hidden(work)))}[kind]
    label = f"a capture, {signal.Signals(number).name} {pattern} at {moment[0]}" + (f" {moment[1]:.3f} s" if moment[0] == "after" else "")
    capture_codes.append(generated_stop(label, ["--capture", "--novideo", "--inputPath=short.wav", "--outputPath=cap.wav",
                                                "--measurementsPath=cap.csv"], capture_outputs, "", moment, pattern, number))
print(f"generated capture stops: exits {capture_codes}")

# 7. A capture stopped where it prepares the engine for its input, before its first block: the
# contour filters load there (the longest step before the first block; on a busy machine it took
# seconds). The load gives up at the stop: the engine never reports itself prepared ("prepared" on
# the test descriptor), the run ends with the line that says what went out. A WAV streamed to
# standard output has its header out by then, which the line says (before: "its outputs were not
# written" while the pipe held the header). The capture holds at that point until told to go on
# (QEL_TEST_CAPTURE_PAUSE_FD); the signal comes while it holds, so no case depends on timing.
def stopped_while_preparing(what, number, output, stdout):
    ours, theirs = socket.socketpair()
    run_env = dict(env, QEL_TEST_CAPTURE_PAUSE_FD=str(theirs.fileno()))
    process = subprocess.Popen([app, "--capture", "--novideo", "--inputPath=long.wav", "--outputPath=" + output], cwd=work, env=run_env,
                               stdout=stdout, stderr=subprocess.PIPE, pass_fds=[theirs.fileno()])
    theirs.close()
    marks = []
    try:
        for line in ours.makefile("rb"):
            marks.append(line.strip().decode(errors="replace"))
            if marks[-1] == "preparing":
                process.send_signal(number)
                ours.send(b"x")
    except ConnectionResetError:
        pass  # it ended without reading the byte: the stop ended its wait
    ours.close()
    err = stderr_at_end(process)
    if marks[:1] != ["preparing"]:
        fail(f"{what}: the capture never held where it prepares (QEL_TEST_CAPTURE_PAUSE_FD): marks {marks}")
    elif "prepared" in marks:
        fail(f"{what}: the contour filters loaded to their end although the stop came before they began (marks {marks})")
    if process.returncode != 128 + number:
        fail(f"{what}: exit {process.returncode}, expected {128 + number}: {err}")
    if hidden(work):
        fail(f"{what}: temporary files were left: {hidden(work)}")
    return err


import socket

header_only = "; it wrote the WAV header and no audio to /dev/stdout, and no file was replaced."
with open(os.path.join(work, "out.wav"), "w") as f:
    f.write("old")
for number in (signal.SIGTERM, signal.SIGINT):
    name = signal.Signals(number).name
    err = stopped_while_preparing(f"a capture into a file, {name} while it prepares", number, "out.wav", subprocess.DEVNULL)
    if err != f"The capture was stopped by {name}; its outputs were not written.":
        fail(f"a capture into a file, {name} while it prepares, says: {err}")
with open(os.path.join(work, "out.wav"), "rb") as f:
    if f.read() != b"old":
        fail("a capture stopped while it prepares replaced its output")
os.remove(os.path.join(work, "out.wav"))

# Into a pipe the header keeps its open sizes; into a file (">") it gets the sizes of what it holds.
for kind in ("pipe", "file"):
    what = f"a capture to standard output into a {kind}, stopped while it prepares"
    path = os.path.join(work, f"prepared-{kind}.wav")
    if kind == "pipe":
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=open(path, "wb"))
        err = stopped_while_preparing(what, signal.SIGTERM, "/dev/stdout", reader.stdin)
        reader.stdin.close()
        reader.wait(timeout=LIMIT)
    else:
        with open(path, "wb") as into:
            err = stopped_while_preparing(what, signal.SIGTERM, "/dev/stdout", into)
    if err != "The capture was stopped by SIGTERM" + header_only:
        fail(f"{what}, says: {err}")
    with open(path, "rb") as f:
        held = f.read()
    data = held.find(b"data")
    expected_sizes = (b"\xff\xff\xff\xff", b"\xff\xff\xff\xff") if kind == "pipe" else (struct.pack("<I", len(held) - 8), b"\0\0\0\0")
    if held[:4] != b"RIFF" or data < 0 or len(held) != data + 8 or (held[4:8], held[data + 4:data + 8]) != expected_sizes:
        fail(f"{what}: it holds {len(held)} bytes, not the header alone with its sizes: {held[:16].hex()} ... {held[-8:].hex()}")

subprocess.run(["rm", "-rf", scratch])
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("All stop and stream checks passed")
