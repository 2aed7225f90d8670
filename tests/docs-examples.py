#!/usr/bin/env python3
"""Runs every command the README and the pages under docs/ show, against the built application, so
that an example cannot drift from what the program does.

Rules for the pages (README.md and docs/*.md):
- Every fenced ```sh block is an example and runs here, with `qel-tonlane` on PATH as the built
  standalone application. A block that cannot run in a test (it installs packages, runs the whole
  test suite, opens a window and waits for a user) carries the line `<!-- not run: <reason> -->`
  right above its fence; the reason is required, and the blocks left out are listed in the output.
- `<!-- run with a display -->` above the fence runs the block under the test run's virtual X
  display; every other block runs with no display at all, as a script or CI job would.
- A fenced ```text block right after an example (only blank lines between) is its output, standard
  output and standard error as a terminal shows them. It must match whole, line by line, except that
  a line "..." stands for any number of lines and "..." inside a line for any text on that line.
- An example's last command must succeed; an example that shows a failing exit code prints it
  (`... ; echo "exit code $?"`) and its output block shows it.
- The examples of one page run in order, in one scratch folder of their own (a later example may use
  what an earlier one wrote), holding the fixtures below. $HOME is a scratch folder with the built
  VST3 bundle in ~/.vst3, as the install script leaves it.
- Relative links between the pages must name an existing file and, with "#...", a heading in it;
  every page under docs/ is linked from the README, and the README stays within 150 lines.

Fixtures (16-bit stereo WAV at 48 kHz, 1 kHz sine):
  chapter.wav    6 s, peak -17 dBFS (RMS -20 dBFS): within the acx-chapter limits
  loud.wav       6 s, peak -1 dBFS: outside them
  short.wav      2 s, peak -17 dBFS: too short for a loudness range
  chapters/      01.wav and 02.wav (chapter.wav and loud.wav) for a batch

Usage: docs-examples.py <source folder> <standalone application> <VST3 bundle> [display state]
"""
import concurrent.futures
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import wave

MAX_README_LINES = 150
EXAMPLE_TIMEOUT_S = 300
PAGES_AT_ONCE = 3

source, app, bundle = (os.path.abspath(a) for a in sys.argv[1:4])
display_state = sys.argv[4] if len(sys.argv) > 4 else "-"
display_script = os.path.join(source, "scripts", "test-display.sh")

failures = []


def fail(where, message):
    failures.append(f"{where}: {message}")


def pages():
    docs = os.path.join(source, "docs")
    names = sorted(n for n in os.listdir(docs) if n.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(source, "README.md")] + [os.path.join(docs, n) for n in names]


FENCE = re.compile(r"^(\s*)(```+)\s*([^\s`]*)\s*(.*)$")
# Shell blocks under another name would run nowhere: they are refused, so that none is left out silently.
OTHER_SHELLS = ("bash", "shell", "console", "zsh", "shell-session")
MARK = re.compile(r"^<!--\s*(not run:\s*(?P<reason>.*?)|(?P<display>run with a display))\s*-->$")


def blocks(lines):
    """(first line number, language, text, marker line) of each fenced block."""
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, language = m.group(1), m.group(2), m.group(3)
        start = i
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        previous = start - 1
        marker = lines[previous].strip() if previous >= 0 else ""
        found.append((start + 1, language, "\n".join(body) + "\n", marker, i))
        i += 1
    return found


def examples(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = blocks(lines)
    result = []
    for index, (line, language, text, marker, end) in enumerate(found):
        where = f"{os.path.relpath(path, source)}:{line}"
        if language in OTHER_SHELLS:
            fail(where, f"a ```{language} block: write commands as ```sh, so that they run here")
        if language != "sh":
            continue
        expected = None
        if index + 1 < len(found):
            nextLine, nextLanguage, nextText, _, _ = found[index + 1]
            if nextLanguage == "text" and all(not l.strip() for l in lines[end + 1:nextLine - 1]):
                expected = nextText
        mark = MARK.match(marker)
        if marker.startswith("<!--") and not mark:
            fail(where, f"unknown marker {marker!r}")
        if mark and mark.group("reason") is not None:
            if not mark.group("reason").strip():
                fail(where, "a block left out needs its reason: <!-- not run: <reason> -->")
            result.append((where, None, None, False, mark.group("reason")))
            continue
        result.append((where, text, expected, bool(mark and mark.group("display")), None))
    return result


def output_pattern(expected):
    pieces = []
    for line in expected.rstrip("\n").split("\n"):
        if line.strip() == "...":
            pieces.append(r"(?:[^\n]*\n)*?")
        else:
            pieces.append("[^\\n]*".join(re.escape(p) for p in line.rstrip().split("...")) + r"\n")
    return re.compile("".join(pieces))


def normalised(output):
    text = "\n".join(l.rstrip() for l in output.split("\n")).rstrip("\n")
    return text + "\n" if text else ""


def write_sine(path, seconds, peak_db):
    amplitude = 32767 * 10 ** (peak_db / 20)
    frames = bytearray()
    for n in range(48000 * seconds):
        s = int(round(amplitude * math.sin(2 * math.pi * 1000 * n / 48000)))
        frames += struct.pack("<hh", s, s)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(bytes(frames))


def make_fixtures(folder):
    write_sine(os.path.join(folder, "chapter.wav"), 6, -17)
    write_sine(os.path.join(folder, "loud.wav"), 6, -1)
    write_sine(os.path.join(folder, "short.wav"), 2, -17)
    os.mkdir(os.path.join(folder, "chapters"))
    shutil.copy(os.path.join(folder, "chapter.wav"), os.path.join(folder, "chapters", "01.wav"))
    shutil.copy(os.path.join(folder, "loud.wav"), os.path.join(folder, "chapters", "02.wav"))


def heading_anchors(path):
    anchors = set()
    with open(path, encoding="utf-8") as f:
        inside = False
        for line in f:
            if line.startswith("```"):
                inside = not inside
            elif not inside and line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                title = re.sub(r"[^\w\- ]", "", title)
                anchors.add(title.replace(" ", "-"))
    return anchors


def check_links(all_pages):
    readme = all_pages[0]
    with open(readme, encoding="utf-8") as f:
        readme_text = f.read()
    count = readme_text.count("\n")
    if count > MAX_README_LINES:
        fail("README.md", f"{count} lines, more than {MAX_README_LINES}")
    for path in all_pages:
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            where = os.path.relpath(path, source)
            if not os.path.exists(linked):
                fail(where, f"link to {target}: no such file")
            elif anchor and linked.endswith(".md") and anchor not in heading_anchors(linked):
                fail(where, f"link to {target}: no heading #{anchor} in {os.path.relpath(linked, source)}")
    for path in all_pages[1:]:
        if f"(docs/{os.path.basename(path)}" not in readme_text:
            fail("README.md", f"does not link docs/{os.path.basename(path)}")


def run_page(path, scratch):
    """Runs the examples of one page in order; returns what it did, one line per example."""
    log = []
    page_examples = examples(path)
    if not page_examples:
        return log
    folder = tempfile.mkdtemp(dir=scratch)
    work = os.path.join(folder, "work")
    home = os.path.join(folder, "home")
    bin_dir = os.path.join(folder, "bin")
    for d in (work, home, bin_dir, os.path.join(home, ".vst3")):
        os.makedirs(d, exist_ok=True)
    os.symlink(app, os.path.join(bin_dir, "qel-tonlane"))
    os.symlink(bundle, os.path.join(home, ".vst3", os.path.basename(bundle)))
    make_fixtures(work)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
               MESA_SHADER_CACHE_DISABLE="true", LC_ALL="C.UTF-8")
    for where, text, expected, needs_display, reason in page_examples:
        if text is None:
            log.append(f"left out {where}: {reason}")
            continue
        script = os.path.join(folder, "example.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        command = ["bash", script]
        if needs_display:
            command = ["bash", display_script, "run", display_state] + command
        # A session of its own, so that a hung example goes with everything it started.
        process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            printed, _ = process.communicate(timeout=EXAMPLE_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            fail(where, f"did not finish within {EXAMPLE_TIMEOUT_S} s")
            continue
        output = normalised(printed.decode("utf-8", "replace"))
        problems = []
        if process.returncode != 0:
            problems.append(f"exit code {process.returncode}")
        if expected is not None and not output_pattern(normalised(expected)).fullmatch(output):
            problems.append("output differs from the page")
        if problems:
            fail(where, ", ".join(problems) + f"\n--- example:\n{text}--- shown:\n{expected or ''}"
                 f"--- printed:\n{output}---")
        else:
            log.append(f"ran      {where}")
    return log


def main():
    if not os.access(app, os.X_OK):
        print(f"The standalone application is not built: {app}")
        return 1
    all_pages = pages()
    check_links(all_pages)
    scratch = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        # Pages are independent of each other: they run side by side, each in its own folder.
        with concurrent.futures.ThreadPoolExecutor(max_workers=PAGES_AT_ONCE) as pool:
            for log in pool.map(lambda path: run_page(path, scratch), all_pages):
                if log:
                    print("\n".join(log))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


sys.exit(main())
