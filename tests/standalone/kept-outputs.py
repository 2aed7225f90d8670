#!/usr/bin/env python3
"""What the program writes, as a user meets it on the command line.

1. Every file a run replaces keeps what the user set on it: owner, group, mode, access list and
   extended attributes, for each output of each kind of run (File Check reports, --savePreset,
   --dump-param-traits-path, the capture's audio, measurements and screenshot) and for the global
   settings file that every run rewrites, which, linked from a dotfiles folder, stays a link whose
   file is updated. A new report in a folder with a default access list gets it as the shell's ">"
   gives it. What the user changes on a report while the run writes it (chmod 600, an access list
   entry, an extended attribute) holds in the new report.
2. The outputs of one run change together: a stop (SIGTERM) before they are put in place leaves
   every old file, one between two renames says by name which file is new and which is not, one
   after the last rename says the outputs were written and still exits 143. The signal is sent at
   an exact point: QEL_TEST_OUTPUT_PAUSE_FD makes the program announce each rename, and the end of
   the last, on a socket and wait there for a byte or a signal ("complete" comes first, once every
   output is complete). Nothing waits for a fixed time. A run killed (SIGKILL) once its outputs are
   complete leaves nothing, not even a folder it would make; one killed between the renames leaves
   exactly the hidden files of the outputs not yet renamed (new content) and of the old files
   renamed away (old content).
3. Two reports that name one file in a folder still to be made are refused before anything is
   measured or made.

The scratch folder is on the build tree's disk: /tmp may be a tmpfs without user attributes. A
file system without them or without access lists ends the test as skipped (exit 77), with the
reason, which the test command counts as a failure on this machine.

Usage: kept-outputs.py <application> <folder on the build disk>
"""
import math
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import wave

app = os.path.realpath(sys.argv[1])
os.makedirs(sys.argv[2], exist_ok=True)
scratch = tempfile.mkdtemp(prefix="kept-outputs-", dir=os.path.realpath(sys.argv[2]))
os.chmod(scratch, 0o755)
home = os.path.join(scratch, "home")
work = os.path.join(scratch, "work")
for folder in (home, work, os.path.join(scratch, "tmp")):
    os.makedirs(folder)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QEL_TEST_OUTPUT_PAUSE_FD", "QEL_TEMP_RUN")}
env.update(HOME=home, TMPDIR=os.path.join(scratch, "tmp"))
LIMIT = 300  # seconds; reached only when a run hangs

failures = []


def fail(text):
    print("FAILED: " + text)
    failures.append(text)


# The Linux form of an access list: a version, then (tag, permissions, id) per entry, in tag order.
OWNER, USER, GROUP, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
UNDEFINED = 0xFFFFFFFF


def acl(*entries):
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, permissions, ident) for tag, permissions, ident in sorted(entries, key=lambda e: (e[0], e[2])))


SHARED = acl((OWNER, 6, UNDEFINED), (USER, 4, 4321), (GROUP, 0, UNDEFINED), (MASK, 4, UNDEFINED), (OTHER, 0, UNDEFINED))

try:
    probe = os.path.join(scratch, "probe")
    open(probe, "w").close()
    os.setxattr(probe, "user.probe", b"1")
    os.setxattr(probe, "system.posix_acl_access", SHARED)
    os.remove(probe)
except OSError as error:
    print(f"SKIPPED: {scratch} takes no user attributes or access lists: {error}")
    subprocess.run(["rm", "-rf", scratch])
    sys.exit(77)


def write_tone(path, seconds, rate=48000):
    """A 997 Hz stereo tone at -20 dBFS, 16 bits."""
    one = b"".join(struct.pack("<hh", s, s) for s in (int(3277 * math.sin(2 * math.pi * 997 * i / rate)) for i in range(rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        for _ in range(seconds):
            w.writeframes(one)


def run(arguments, **extra):
    return subprocess.run([app] + arguments, cwd=work, env=env, capture_output=True, timeout=LIMIT, **extra)


def hidden(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


def attributes(path):
    return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}


def set_by_the_user(path, content=b"old"):
    """A file the user shares with one more user, keeps from its group and tags."""
    with open(path, "wb") as f:
        f.write(content)
    os.chown(path, 1234, 5678)
    os.chmod(path, 0o640)
    os.setxattr(path, "system.posix_acl_access", SHARED)
    os.setxattr(path, "user.origin", b"dotfiles")
    return os.stat(path)


def check_kept(what, path, before, old=b"old", expected=None):
    after = os.stat(path)
    with open(path, "rb") as f:
        content = f.read()
    if content == old or after.st_ino == before.st_ino:
        fail(f"{what}: {os.path.basename(path)} was not replaced")
    if (after.st_uid, after.st_gid, after.st_mode & 0o7777) != (1234, 5678, before.st_mode & 0o7777):
        fail(f"{what}: {os.path.basename(path)} is {after.st_uid}:{after.st_gid} {oct(after.st_mode & 0o7777)}, was 1234:5678 {oct(before.st_mode & 0o7777)}")
    expected = expected or {"system.posix_acl_access": SHARED, "user.origin": b"dotfiles"}
    if attributes(path) != expected:
        fail(f"{what}: {os.path.basename(path)} has the attributes {attributes(path)}, expected {expected}")


write_tone(os.path.join(work, "tone.wav"), 4)

# 1. Every output of every kind of run keeps what the user set on it.
config = os.path.join(home, ".config")
dotfiles = os.path.join(home, "dotfiles")
os.makedirs(config)
os.makedirs(dotfiles)
settings_target = os.path.join(dotfiles, "global.settings")
settings_link = os.path.join(config, "QEL Tonlane.global.settings")
os.symlink("../dotfiles/global.settings", settings_link)
old_settings = b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="exportPattern" val="%filename%-mine"/></PROPERTIES>\n'
os.makedirs(os.path.join(work, "agents"))

# The runs that make a processor rewrite the global settings file as they end; the File Check makes none.
runs = [
    ("a File Check", ["--check-file=tone.wav", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html"], ["r.json", "r.csv", "r.html"], False),
    ("--savePreset", ["--resetParams", "--savePreset=s.state"], ["s.state"], True),
    ("--dump-param-traits", ["--dump-param-traits", "--dump-param-traits-path=traits.json"], ["traits.json"], True),
    ("a capture", ["--capture", "--novideo", "--screenshot", "--inputPath=tone.wav", "--outputPath=out.wav", "--measurementsPath=m.csv"],
     ["out.wav", "m.csv", "agents/Tonlane.png"], True),
]
for what, arguments, outputs, rewrites_settings in runs:
    before = {name: set_by_the_user(os.path.join(work, name)) for name in outputs}
    # Private to the user but for the one more user the access list names (chmod takes the mask
    # with the group bits).
    set_by_the_user(settings_target, old_settings)
    os.chmod(settings_target, 0o600)
    settings_before = os.stat(settings_target)
    settings_attributes = attributes(settings_target)
    result = run(arguments)
    if result.returncode != 0:
        fail(f"{what} exits {result.returncode}: {result.stderr.decode(errors='replace').strip()}")
        continue
    for name in outputs:
        check_kept(what, os.path.join(work, name), before[name])
    if not rewrites_settings:
        continue
    if not os.path.islink(settings_link):
        fail(f"{what}: the settings link was replaced by a file")
        os.remove(settings_link)
        os.symlink("../dotfiles/global.settings", settings_link)
    check_kept(f"{what}, the global settings file", settings_target, settings_before, old_settings, settings_attributes)
    with open(settings_target, "rb") as f:
        if b"%filename%-mine" not in f.read():
            fail(f"{what}: the settings file lost the user's export pattern")
    for folder in (work, os.path.join(work, "agents"), config, dotfiles):
        if hidden(folder):
            fail(f"{what}: temporary files were left in {folder}: {hidden(folder)}")

# A new report in a folder with a default access list gets the list as the shell's ">" gives it.
shared = os.path.join(work, "shared")
os.makedirs(shared)
os.setxattr(shared, "system.posix_acl_default", acl((OWNER, 7, UNDEFINED), (USER, 6, 4321), (GROUP, 4, UNDEFINED), (MASK, 6, UNDEFINED), (OTHER, 0, UNDEFINED)))
reference = os.path.join(shared, "by-the-shell.json")
subprocess.run(["sh", "-c", 'umask 022; : > "$1"', "sh", reference], check=True)
result = run(["--check-file=tone.wav", "--check-json=shared/new.json"])
new = os.path.join(shared, "new.json")
if result.returncode != 0 or not os.path.exists(new):
    fail(f"a report into a folder with a default access list exits {result.returncode}: {result.stderr.decode(errors='replace').strip()}")
elif (os.stat(new).st_mode & 0o7777, attributes(new)) != (os.stat(reference).st_mode & 0o7777, attributes(reference)):
    fail(f"a new report is {oct(os.stat(new).st_mode & 0o7777)} with {attributes(new)}; the shell's file {oct(os.stat(reference).st_mode & 0o7777)} with {attributes(reference)}")


# 2. The outputs of one run change together.
def stopped_run(what, arguments, outputs, stop_at, expected_message):
    """Runs the program, lets it put stop_at - 1 outputs in place and sends SIGTERM as it is about to put
    the next one in place (stop_at one beyond the outputs: after the last; further: no signal); checks
    the files and the message."""
    for name in outputs:
        with open(os.path.join(work, name), "wb") as f:
            f.write(b"old")
    ours, theirs = socket.socketpair()
    ours.settimeout(LIMIT)
    process = subprocess.Popen([app] + arguments, cwd=work, env=dict(env, QEL_TEST_OUTPUT_PAUSE_FD=str(theirs.fileno())),
                               pass_fds=[theirs.fileno()], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    theirs.close()
    announced = []
    reader = ours.makefile("r")
    try:
        while len(announced) < len(outputs) + 1:
            line = reader.readline()
            if not line:
                break
            if line == "complete\n":  # every output complete, before the renames (see paused_run)
                ours.sendall(b"x")
                continue
            announced.append(line.rstrip("\n"))
            if len(announced) == stop_at:
                process.send_signal(signal.SIGTERM)
                break
            ours.sendall(b"x")
    except socket.timeout:
        fail(f"{what}: no announcement within {LIMIT} s")
    out, err = process.communicate(timeout=LIMIT)
    ours.close()
    err = err.decode(errors="replace").strip()
    expected_order = ["putting " + os.path.join(work, name) for name in outputs] + ["placed"]
    if announced != expected_order[:len(announced)] or len(announced) < min(stop_at, len(expected_order)):
        fail(f"{what}: announced {announced}, expected the start of {expected_order}")
    stopped = stop_at <= len(expected_order)
    if process.returncode != (143 if stopped else 0):
        fail(f"{what}: exit {process.returncode}: {err}")
    if expected_message not in err:
        fail(f"{what}: standard error says {err!r}, expected {expected_message!r}")
    for i, name in enumerate(outputs):
        with open(os.path.join(work, name), "rb") as f:
            replaced = f.read() != b"old"
        if replaced != (i < stop_at - 1 or not stopped):
            fail(f"{what}: {name} was {'replaced' if replaced else 'left as it was'}")
    for folder in (work, os.path.join(work, "agents")):
        if hidden(folder):
            fail(f"{what}: temporary files were left in {folder}: {hidden(folder)}")


def at(name):
    return os.path.join(work, name)


def paused_run(arguments, act):
    """Runs the program with its pause points on: act(line, process) is called at each announcement
    ("complete", "putting <path>", "placed") and returns whether to let the program go on.
    Returns the process, ended, and the lines announced."""
    ours, theirs = socket.socketpair()
    ours.settimeout(LIMIT)
    process = subprocess.Popen([app] + arguments, cwd=work, env=dict(env, QEL_TEST_OUTPUT_PAUSE_FD=str(theirs.fileno())),
                               pass_fds=[theirs.fileno()], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    theirs.close()
    lines = []
    try:
        for line in ours.makefile("r"):
            lines.append(line.rstrip("\n"))
            if not act(lines[-1], process):
                break
            ours.sendall(b"x")
    except socket.timeout:
        fail(f"{arguments}: no announcement within {LIMIT} s")
    process.communicate(timeout=LIMIT)
    ours.close()
    return process, lines


# What the user changes on a report while the run writes it holds in the new report: its
# attributes are read where the new file is put in place, not where the run began.
changes = {
    "r.json": lambda path: os.chmod(path, 0o600),
    "r.csv": lambda path: os.setxattr(path, "system.posix_acl_access", acl((OWNER, 6, UNDEFINED), (USER, 4, 4321), (USER, 6, 9999),
                                                                           (GROUP, 0, UNDEFINED), (MASK, 6, UNDEFINED), (OTHER, 0, UNDEFINED))),
    "r.html": lambda path: (os.removexattr(path, "user.origin"), os.setxattr(path, "user.reviewed", b"yes")),
}
for name in changes:
    set_by_the_user(at(name))
changed = {}


def change_at_complete(line, process):
    if line == "complete":
        for name, change in changes.items():
            change(at(name))
            changed[name] = (os.stat(at(name)), attributes(at(name)))
    return True


process, _ = paused_run(["--check-file=tone.wav", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html"], change_at_complete)
if process.returncode != 0 or len(changed) != len(changes):
    fail(f"a File Check whose reports change while it runs exits {process.returncode}, changed {sorted(changed)}")
for name, (before, attributes_then) in changed.items():
    check_kept(f"a report changed while the File Check ran", at(name), before, expected=attributes_then)


reports = ["r.json", "r.csv", "r.html"]
check = ["--check-file=tone.wav", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html"]
stopped_run("a File Check stopped before its reports are put in place", check, reports, 1,
            "The File Check was stopped by SIGTERM; no report was written.")
stopped_run("a File Check stopped after its JSON was put in place", check, reports, 2,
            f"The File Check was stopped by SIGTERM while its reports were put in place: {at('r.json')} was replaced; "
            f"{at('r.csv')} and {at('r.html')} were left as they were.")
stopped_run("a File Check stopped before its HTML was put in place", check, reports, 3,
            f"The File Check was stopped by SIGTERM while its reports were put in place: {at('r.json')} and {at('r.csv')} were replaced; "
            f"{at('r.html')} was left as it was.")
stopped_run("a File Check stopped after its last report was put in place", check, reports, 4,
            "The File Check was stopped by SIGTERM after its reports were written.")
stopped_run("a File Check that is not stopped", check, reports, 5, "")
# A JSON report printed in full before the stop cannot be taken back: the line says where it went.
stopped_run("a File Check with its JSON on standard output, stopped before its CSV is put in place",
            ["--check-file=tone.wav", "--check-csv=r.csv"], ["r.csv"], 1,
            "The File Check was stopped by SIGTERM; standard output holds its JSON report, and no report file was written.")

# The capture completes its screenshot first, its measurements at the end of the audio, then the audio.
capture = ["--capture", "--novideo", "--screenshot", "--inputPath=tone.wav", "--outputPath=out.wav", "--measurementsPath=m.csv"]
captured = ["agents/Tonlane.png", "m.csv", "out.wav"]
stopped_run("a capture stopped before its outputs are put in place", capture, captured, 1,
            "The capture was stopped by SIGTERM; its outputs were not written.")
stopped_run("a capture stopped after its screenshot was put in place", capture, captured, 2,
            f"The capture was stopped by SIGTERM while its outputs were put in place: {at('agents/Tonlane.png')} was replaced; "
            f"{at('m.csv')} and {at('out.wav')} were left as they were.")
stopped_run("a capture stopped after its last output was put in place", capture, captured, 4,
            "The capture was stopped by SIGTERM after its outputs were written.")

# A run killed (SIGKILL, which no program can answer) leaves nothing behind until its outputs are
# complete and their folders made; in the instant of the renames it may leave the hidden temporary
# files of the outputs not yet renamed (new content) and of the old files renamed away (old
# content), beside a set of outputs in which some are new: what the command-line page says.
def kill_at(announcement):
    return lambda line, process: line != announcement or process.kill()


def killed_run(what, announcement, expected_new, expected_hidden_old, expected_hidden_new):
    for name in reports:
        with open(at(name), "wb") as f:
            f.write(b"old")
    process, lines = paused_run(check, kill_at(announcement))
    if process.returncode != -signal.SIGKILL or announcement not in lines:
        fail(f"{what}: exit {process.returncode}, announced {lines}")
    new = sorted(name for name in reports if open(at(name), "rb").read() != b"old")
    if new != sorted(expected_new):
        fail(f"{what}: the new reports are {new}, expected {sorted(expected_new)}")
    left = {name: open(at(name), "rb").read() for name in hidden(work)}
    old_and_new = (sum(content == b"old" for content in left.values()), sum(content != b"old" for content in left.values()))
    if any("_temp" not in name for name in left) or old_and_new != (expected_hidden_old, expected_hidden_new):
        fail(f"{what}: left the hidden files {sorted(left)}, expected {expected_hidden_old} old and {expected_hidden_new} new")
    for name in left:
        os.remove(at(name))


killed_run("a File Check killed once its reports are complete", "complete", [], 0, 0)
killed_run("a File Check killed before its first rename", "putting " + at("r.json"), [], 0, 3)
killed_run("a File Check killed before its second rename", "putting " + at("r.csv"), ["r.json"], 1, 2)
killed_run("a File Check killed after its last rename", "placed", reports, 3, 0)

# Nor does a kill leave a folder the run made before its outputs are put in place; from then on the
# folders stay, as the page says.
for announcement in ("complete", "putting " + at("new/deeper/r.json")):
    process, lines = paused_run(["--check-file=tone.wav", "--check-json=new/deeper/r.json"], kill_at(announcement))
    made = os.path.exists(at("new"))
    if process.returncode != -signal.SIGKILL or made != (announcement != "complete"):
        fail(f"killed at {announcement!r}: exit {process.returncode}, the folder new {'made' if made else 'not made'}; announced {lines}")
    subprocess.run(["rm", "-rf", at("new")])

# 3. One file in a folder still to be made, named twice: refused before anything is measured or made.
for spelled in ("new/r.json", "./new/r.json", "new//r.json", "new/a/../r.json"):
    result = run(["--check-file=tone.wav", "--check-json=new/r.json", f"--check-csv={spelled}"])
    err = result.stderr.decode(errors="replace").strip()
    expected = f"--check-csv: {os.path.join(work, spelled) if '..' in spelled else os.path.normpath(os.path.join(work, spelled))}: it is also written by --check-json"
    if result.returncode != 2 or err != expected:
        fail(f"--check-json=new/r.json --check-csv={spelled}: exit {result.returncode}, says {err!r}, expected {expected!r}")
    if os.path.exists(os.path.join(work, "new")):
        fail(f"--check-csv={spelled}: the refused run made the folder new")
        subprocess.run(["rm", "-rf", os.path.join(work, "new")])

subprocess.run(["rm", "-rf", scratch])
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("All kept-output checks passed")
