#!/usr/bin/env python3
"""A run that SIGINT, SIGTERM or SIGHUP stops, as a terminal's Ctrl-C, `timeout` or a service
manager stops it: a File Check of a long file and a capture stop at their next block, exit with 128
plus the signal's number after saying why, leave every output as it was and no temporary file. And a
capture's audio written to standard output is a WAV streamed as it is made, which the File Check and
ffmpeg read. Each signal is sent when the run is seen at work (its input open, its temporary file
there), never after a fixed time. No display.

Usage: stop-signals.py <application>
"""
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


def stop(what, arguments, seen_at_work, number, outputs):
    """Starts the application, sends the signal once the run is seen at work and checks the end."""
    for output in outputs:
        with open(output, "w") as f:
            f.write("old")
    process = subprocess.Popen([app] + arguments, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if wait_for(process, lambda: seen_at_work(process.pid), what):
        process.send_signal(number)
    out, err = process.communicate(timeout=LIMIT)
    err = err.decode(errors="replace")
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

# 2. The capture: SIGTERM left its hidden temporary file beside the output.
def capture_temporary_there(pid):
    return any(name.startswith(".out_temp") and name.endswith(".wav") for name in hidden(work))


for number in (signal.SIGTERM, signal.SIGINT):
    stop(f"a capture stopped by {signal.Signals(number).name}",
         ["--capture", "--novideo", "--inputPath=long.wav", "--outputPath=out.wav", "--measurementsPath=m.csv"],
         capture_temporary_there, number, [os.path.join(work, "out.wav"), os.path.join(work, "m.csv")])

# 3. A capture's audio to standard output is streamed: open sizes, read to the end by the File Check
# and by ffmpeg, the loudness of the same capture written to a file.
short_input = os.path.join(work, "short.wav")
write_tone(short_input, 5)
for name in ("out.wav", "m.csv"):
    os.remove(os.path.join(work, name))
with open(os.path.join(work, "streamed.wav"), "wb") as streamed:
    run = subprocess.run([app, "--capture", "--novideo", "--inputPath=short.wav", "--outputPath=/dev/stdout"], cwd=work, env=env,
                         stdout=streamed, stderr=subprocess.PIPE, timeout=LIMIT)
if run.returncode != 0:
    fail(f"a capture to standard output exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
run = subprocess.run([app, "--capture", "--novideo", "--inputPath=short.wav", "--outputPath=file.wav"], cwd=work, env=env,
                     capture_output=True, timeout=LIMIT)
if run.returncode != 0:
    fail(f"a capture to a file exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
with open(os.path.join(work, "streamed.wav"), "rb") as f:
    head = f.read(4096)
if head[4:8] != b"\xff\xff\xff\xff":
    fail(f"the streamed RIFF size is {head[4:8].hex()}, not ffffffff")
data = head.find(b"data")
if data < 0 or head[data + 4:data + 8] != b"\xff\xff\xff\xff":
    fail("the streamed data size is not ffffffff")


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

subprocess.run(["rm", "-rf", scratch])
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("All stop and stream checks passed")
