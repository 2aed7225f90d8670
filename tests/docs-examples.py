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
  every page under docs/ is linked from the README, and the README stays within 100 lines.
- Every name the pages give of something in the tree must match it, in prose (`code` spans) and in
  every ```sh block, run or not, so that a renamed test, benchmark, file or option fails here:
  - a GoogleTest filter (`Suite.*`, `Suite.Name*`, `--gtest_filter=...`) selects at least one test of
    the test programs under build/tests; a `ctest ... -R <regex>` selects at least one CTest test;
  - a benchmark filter (`--benchmark_filter=...` beside its program) and a benchmark named in prose
    right after its program (`bench_realtime` `firstBlocksAfterPrepare`, more names joined by
    commas, "and", "or" or "against"; "/48000" continues the name before it; spans after the word
    "counter(s)" are counters, not names) selects at least one benchmark that the program lists;
  - a path whose first part is a folder of the source tree (`tests/engine/...`) exists there, one
    under `build/` in the build tree; `<...>` in a path stands for any name. Any other path (a
    user's file, an output the program writes) must be one of the fixtures below, under `~/`,
    `/dev/` or `/proc/`, an existing file of the system, or be declared on its page with a comment
    `<!-- user paths: <path> <path> ... -->` (anywhere on the page, also at the end of a line);
  - an option of qel-tonlane named in prose or in a block that does not run is one that
    `qel-tonlane --help` lists, or a parameter id (capture automation). Examples that run prove
    their options and paths by running.

Fixtures (16-bit stereo WAV at 48 kHz, 1 kHz sine):
  chapter.wav    6 s, peak -17 dBFS (RMS -20 dBFS): within the acx-chapter limits
  loud.wav       6 s, peak -1 dBFS: outside them
  short.wav      2 s, peak -17 dBFS: too short for a loudness range
  chapters/      01.wav and 02.wav (chapter.wav and loud.wav) for a batch

Usage: docs-examples.py <source folder> <standalone application> <VST3 bundle> [display state [build folder]]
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

MAX_README_LINES = 100
EXAMPLE_TIMEOUT_S = 300
PAGES_AT_ONCE = 3

source, app, bundle = (os.path.abspath(a) for a in sys.argv[1:4])
display_state = sys.argv[4] if len(sys.argv) > 4 else "-"
build = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else None
display_script = os.path.join(source, "scripts", "test-display.sh")

failures = []


def fail(where, message):
    if f"{where}: {message}" not in failures:
        failures.append(f"{where}: {message}")


def pages():
    docs = os.path.join(source, "docs")
    names = sorted(n for n in os.listdir(docs) if n.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(source, "README.md")] + [os.path.join(docs, n) for n in names]


FENCE = re.compile(r"^(\s*)(```+)\s*([^\s`]*)\s*(.*)$")
# Shell blocks under another name would run nowhere: they are refused, so that none is left out silently.
OTHER_SHELLS = ("bash", "shell", "console", "zsh", "shell-session")
MARK = re.compile(r"^<!--\s*(not run:\s*(?P<reason>.*?)|(?P<display>run with a display))\s*-->$")
USER_PATHS = re.compile(r"^<!--\s*user paths:(?P<paths>.*?)-->$")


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
        if marker.startswith("<!--") and not mark and not USER_PATHS.match(marker):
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


# Names of things in the tree: what the build holds is listed once, by asking the programs themselves.
FIXTURES = ("chapter.wav", "loud.wav", "short.wav", "chapters")
LIST_TIMEOUT_S = 300


def listed(command):
    """The lines a listing command prints, or None when it cannot run."""
    env = dict(os.environ, DISPLAY=":no-display", HOME=tempfile.gettempdir())
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              env=env, timeout=LIST_TIMEOUT_S)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return done.stdout.decode("utf-8", "replace").splitlines() if done.returncode == 0 else None


class TreeNames:
    """The tests, CTest tests, benchmarks and options of the built tree, each listed when first asked."""

    def __init__(self):
        self.cache = {}

    def once(self, key, make):
        if key not in self.cache:
            self.cache[key] = make()
        return self.cache[key]

    def gtests(self):
        """Full names (Suite.Name) of every test of the test programs, or None when none is built."""
        def make():
            folder = os.path.join(build, "tests") if build else None
            programs = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("test_")
                              and os.access(os.path.join(folder, n), os.X_OK)) if folder and os.path.isdir(folder) else []
            if not programs:
                return None
            names = set()
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                for program, lines in zip(programs, pool.map(lambda p: listed([p, "--gtest_list_tests"]), programs)):
                    if lines is None:
                        fail(os.path.relpath(program, build), "--gtest_list_tests failed")
                        continue
                    suite = ""
                    for line in lines:
                        name = line.split("#")[0].strip()
                        if not name:
                            continue
                        if line.startswith(" "):
                            names.add(suite + name)
                        else:
                            suite = name
            return names
        return self.once("gtests", make)

    def ctests(self):
        def make():
            lines = listed(["ctest", "--test-dir", build, "-N"]) if build else None
            if lines is None:
                return None
            return [m.group(1) for m in (re.match(r"^\s*Test\s+#\d+:\s+(\S+)", l) for l in lines) if m]
        return self.once("ctests", make)

    def benchmarks(self, program):
        """The benchmark names a program lists; None when benchmarks are not built here; False when the
        program does not exist."""
        def make():
            if not os.path.isdir(os.path.join(source, "bench", program[len("bench_"):])):
                return False
            folder = os.path.join(build, "bench") if build else None
            if not folder or not os.path.isdir(folder):
                return None
            executable = os.path.join(folder, program)
            if not os.access(executable, os.X_OK):
                return False
            lines = listed([executable, "--benchmark_list_tests"])
            if lines is None:
                fail(os.path.relpath(executable, build), "--benchmark_list_tests failed")
                return []
            return [l.strip() for l in lines if l.strip()]
        return self.once("bench " + program, make)

    def options(self):
        """The options qel-tonlane --help names, with the parameter ids (capture automation)."""
        def make():
            found = set()
            for line in listed([app, "--help"]) or []:
                found.update(re.findall(r"--[A-Za-z0-9][\w:.-]*", line))
            traits = os.path.join(tempfile.mkdtemp(prefix="qel-docs-traits-"), "traits.json")
            if listed([app, "--dump-param-traits", "--dump-param-traits-path=" + traits]) is not None:
                import json
                with open(traits, encoding="utf-8") as f:
                    data = json.load(f)
                for kind in ("floatParams", "intParams", "boolParams"):
                    for item in data.get(kind, []):
                        if item.get("id"):
                            found.add("--" + item["id"])
            shutil.rmtree(os.path.dirname(traits), ignore_errors=True)
            return found
        return self.once("options", make)


tree = TreeNames()
unchecked = set()


def note_unchecked(what):
    unchecked.add(what)


def gtest_filter_matches(pattern, names):
    import fnmatch
    positive, _, negative = pattern.partition("-")
    wanted = [p for p in positive.split(":") if p] or ["*"]
    unwanted = [p for p in negative.split(":") if p]
    return any(any(fnmatch.fnmatchcase(n, p) for p in wanted) and not any(fnmatch.fnmatchcase(n, p) for p in unwanted)
               for n in names)


def check_gtest_filter(where, pattern):
    names = tree.gtests()
    if names is None:
        note_unchecked("GoogleTest filters (no test programs built)")
    elif not gtest_filter_matches(pattern, names):
        fail(where, f"the test filter {pattern!r} selects no test of the test programs")


def check_ctest_regex(where, regex):
    names = tree.ctests()
    if names is None:
        note_unchecked("CTest regexes (no build folder)")
        return
    try:
        if not any(re.search(regex, n) for n in names):
            fail(where, f"ctest -R {regex!r} selects no test")
    except re.error as error:
        fail(where, f"ctest -R {regex!r} is no regular expression: {error}")


def check_benchmark(where, program, name):
    names = tree.benchmarks(program)
    if names is False:
        fail(where, f"there is no benchmark program {program}")
    elif names is None:
        note_unchecked("benchmark names (no benchmarks built)")
    else:
        try:
            if not any(re.search(name, n) for n in names):
                fail(where, f"{program} has no benchmark that {name!r} selects")
        except re.error as error:
            fail(where, f"the benchmark filter {name!r} is no regular expression: {error}")


def placeholder_glob(path):
    import glob
    return glob.glob(re.sub(r"<[^>]*>", "*", path))


def in_tree(path):
    first = path.split("/")[0]
    if first == "build":
        return bool(build) and bool(placeholder_glob(os.path.join(build, path[len("build/"):])))
    return first in top_level and bool(placeholder_glob(os.path.join(source, path)))


def check_path(where, path, user_paths):
    """A path the page names: in the tree when it starts with one of the tree's folders, else declared."""
    if "://" in path or path.startswith("-") or "[" in path or path.strip(".") == "" or "..." in path:
        return
    if path in user_paths or path.rstrip("/") in user_paths:
        return
    first = path.split("/")[0]
    if first == "build":
        if not build:
            note_unchecked("paths in the build folder (no build folder)")
        elif not placeholder_glob(os.path.join(build, path[len("build/"):])):
            area = path.split("/")[1] if path.count("/") >= 1 else ""
            if area in ("tests", "bench") and not os.path.isdir(os.path.join(build, area)):
                note_unchecked(f"paths under build/{area} (not built here)")
            else:
                fail(where, f"`{path}`: no such file in the build folder")
    elif first and first in top_level:
        if not placeholder_glob(os.path.join(source, path)):
            fail(where, f"`{path}`: no such file in the source tree")
    elif path.startswith(("~/", "/dev/", "/proc/")) or first in FIXTURES:
        return
    elif path.startswith("/") and os.path.exists(path):
        return
    else:
        fail(where, f"`{path}` is no path of the tree; a path of the user's is declared on its page with "
                    "<!-- user paths: ... -->")


top_level = set(n for n in os.listdir(source) if not n.startswith(".")) - {"build"}
OPERATORS = {";", "&&", "||", "|", ">", ">>", "<", "2>", "&"}
WRAPPERS = {"bash", "sh", "env", "timeout", "exec", "time", "nice"}


def words(text):
    import shlex
    try:
        return shlex.split(text, comments=True)
    except ValueError:
        return text.split()


def check_command(where, text, runs, user_paths):
    """Filters in any command; options and paths only where the command does not run here."""
    tokens = words(text)
    program = None
    previous = None
    for token in tokens:
        if token in OPERATORS:
            program, previous = None, token
            continue
        option, equals, value = token.partition("=")
        option = option.rstrip(":,.;")
        if token.startswith("--gtest_filter="):
            check_gtest_filter(where, value.strip("'\""))
        elif token.startswith("--benchmark_filter="):
            benches = [os.path.basename(t) for t in tokens if re.match(r"^bench_\w+$", os.path.basename(t))]
            if not benches:
                fail(where, f"{token}: no benchmark program beside it")
            for bench in benches:
                check_benchmark(where, bench, value.strip("'\""))
        elif previous == "-R" and program is not None and os.path.basename(program) == "ctest":
            if "<" not in token:
                check_ctest_regex(where, token)
        elif not runs and re.match(r"^--\w", token) and (program is None or os.path.basename(program) == "qel-tonlane"):
            if "<" not in option and option not in tree.options():
                fail(where, f"`{option}`: qel-tonlane has no such option (--help)")
            if "/" in value and "<" not in value:
                check_path(where, value, user_paths)
        elif not runs and "/" in token and not token.startswith("-") and re.match(r"^[\w.~+@%:<>/ -]+$", token):
            check_path(where, token, user_paths)
        if program is None and not token.startswith("-") and "=" not in token.split("/")[0] and token not in WRAPPERS:
            program = token
        previous = token


JOINS = {"", "and", "or", "against", "to"}


def check_prose(where, paragraph, user_paths):
    """The code spans of one paragraph: benchmark names after their program, test filters, commands."""
    spans = []
    position = 0
    for m in re.finditer(r"(`+)(.+?)\1", paragraph):
        spans.append((paragraph[position:m.start()], m.group(2).strip()))
        position = m.end()
    bench = None        # the program whose benchmark names follow
    counters = False    # the spans that follow are counters
    last = ""
    for before, code in spans:
        joined = re.sub(r"[\s,]+", " ", before).strip()
        if bench is not None and (joined in JOINS or joined in ("counter", "counters")):
            counters = counters or joined in ("counter", "counters")
            if not counters:
                name = (last.split("/")[0] + code) if code.startswith("/") else code
                check_benchmark(where, bench, name)
                last = name
            continue
        bench, counters, last = None, False, ""
        if re.match(r"^bench_\w+$", code):
            bench = code
            if tree.benchmarks(code) is False:
                fail(where, f"there is no benchmark program {code}")
        elif re.match(r"^[A-Z][A-Za-z0-9_]*\.(\*|[A-Z][A-Za-z0-9_]*\*?)$", code):
            check_gtest_filter(where, code)
        elif re.match(r"^[a-z][A-Za-z0-9_]*\.[A-Za-z0-9_]+$", code) and re.search(r"\btests?\s*$", before):
            check_ctest_regex(where, "^" + re.escape(code) + "$")
        elif " " in code and in_tree(code):
            continue  # a path with a space in a name, such as the bundle's
        else:
            check_command(where, code, False, user_paths)


def check_names(path):
    """Every name the page gives of a test, benchmark, file or option of the tree."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    where_page = os.path.relpath(path, source)
    user_paths = set()
    for m in re.finditer(r"<!--\s*user paths:(.*?)-->", "\n".join(lines), flags=re.S):
        user_paths.update(p.rstrip("/") for p in words(m.group(1)))
        user_paths.update(words(m.group(1)))
    fenced = set()
    for line, language, text, marker, end in blocks(lines):
        fenced.update(range(line - 1, end + 1))
        if language == "sh":
            mark = MARK.match(marker)
            runs = not (mark and mark.group("reason") is not None)
            for offset, command in enumerate(text.split("\n")):
                if command.strip():
                    check_command(f"{where_page}:{line + 1 + offset}", command, runs, user_paths)
    paragraph, start = [], 0
    for index, line in enumerate(lines + [""]):
        if index in fenced or not line.strip() or line.lstrip().startswith("<!--"):
            if paragraph:
                check_prose(f"{where_page}:{start + 1}", " ".join(paragraph), user_paths)
            paragraph = []
            continue
        if not paragraph:
            start = index
        # A table row is a paragraph of its own.
        if line.lstrip().startswith("|"):
            check_prose(f"{where_page}:{index + 1}", line, user_paths)
            continue
        paragraph.append(line.strip())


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


# The parameters a host sees, as the application lists them, against what controls.md says of them:
# every name on the page, and its counts those of the list.
HOST_ONLY_PARAMETERS = ["Gain Change Write Mode", "Gain change write", "Delay Compensation"]


def check_parameters(scratch):
    where = "docs/controls.md"
    traits = os.path.join(scratch, "traits.json")
    run = subprocess.run([app, "--dump-param-traits", f"--dump-param-traits-path={traits}"], capture_output=True,
                         env=dict(os.environ, HOME=scratch), timeout=EXAMPLE_TIMEOUT_S)
    if run.returncode != 0:
        fail(where, f"--dump-param-traits exits {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
        return
    import json
    listed = json.load(open(traits))
    names = [p["name"] for kind in ("floatParams", "intParams", "boolParams") for p in listed[kind] if p.get("supported")]
    text = " ".join(open(os.path.join(source, "docs", "controls.md"), encoding="utf-8").read().split())
    for name in names + HOST_ONLY_PARAMETERS:
        if name not in text:
            fail(where, f"the parameter \"{name}\" is on no page")
    own = len(names) + len(HOST_ONLY_PARAMETERS)
    left_out = [n for n in names + HOST_ONLY_PARAMETERS
                if n == "Phase Mode" or n == "Delay Compensation" or n.startswith("Blocksize") or n.startswith("Look-ahead budget")]
    said = re.search(r"gives a VST3 host (\d+) parameters: (\d+) of its own.*?standalone application has (\d+) of them.*?"
                     r"Ardour 7\.3 lists (\d+), leaving out the (\d+)", text)
    if not said:
        fail(where, "the counts of the parameters a host sees are not where this test looks for them")
        return
    expected = (own + 1, own, len(names), own + 1 - len(left_out), len(left_out))
    if tuple(int(g) for g in said.groups()) != expected:
        fail(where, f"the page counts {said.groups()} (host, own, standalone, Ardour, left out); the list gives {expected}")


def main():
    if not os.access(app, os.X_OK):
        print(f"The standalone application is not built: {app}")
        return 1
    all_pages = pages()
    check_links(all_pages)
    for path in all_pages:
        check_names(path)
    for what in sorted(unchecked):
        print(f"not checked here: {what}")
    scratch = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        check_parameters(scratch)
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
