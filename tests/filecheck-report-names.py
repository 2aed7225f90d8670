#!/usr/bin/env python3
"""File names a file system allows but scripts stumble over (line breaks, quotes, commas, control
characters, bytes that are not UTF-8), checked with the File Check command line of the built
application and read back with Python's own json, csv and html modules.

Usage: filecheck-report-names.py <path of the standalone application>
"""
import csv
import html.parser
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

NAMES = [
    b"new\nline.wav",
    b"cr\rreturn.wav",
    b"crlf\r\npair.wav",
    b"quote\"and,comma.wav",
    b"tab\tbell\a.wav",
    b"escape\x1b[1m.wav",
    b"delete\x7f.wav",
    b"back\\slash.wav",
    b"=formula.wav",
    b"<tag> & amp's.wav",
    b"\xc3\x84rger.wav",
    b"emoji\xf0\x9f\x8e\xb5.wav",
    b"latin1 \xff\xe9.wav",
    b"cut short \xe2\x82.wav",
    b"surrogate \xed\xa0\x80.wav",
    b"overlong \xc0\xaf.wav",
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def write_tone(path):
    """4 s of a stereo 1 kHz sine at -20 dBFS, 48 kHz, 16 bits: every metric measurable."""
    rate = 48000
    frames = bytearray()
    for n in range(4 * rate):
        sample = int(3277 * math.sin(2 * math.pi * 1000 * n / rate))
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


class Headings(html.parser.HTMLParser):
    """The text of every heading inside a section: the file names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.in_section = False
        self.heading = None
        self.names = []

    def handle_starttag(self, tag, attrs):
        if tag == "section":
            self.in_section = True
        elif tag == "h2" and self.in_section:
            self.heading = ""

    def handle_endtag(self, tag):
        if tag == "h2" and self.heading is not None:
            self.names.append(self.heading)
            self.heading = None
        elif tag == "section":
            self.in_section = False

    def handle_data(self, data):
        if self.heading is not None:
            self.heading += data


def main():
    app = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    try:
        home = os.path.join(work, "home")
        os.mkdir(home)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = home

        tone = os.path.join(work, "tone.wav")
        write_tone(tone)
        folder = os.path.join(work, "names").encode()
        os.mkdir(folder)
        paths = [folder + b"/" + name for name in NAMES]
        for path in paths:
            shutil.copyfile(tone, path)

        reports = {kind: os.path.join(work, "report." + kind) for kind in ("json", "csv", "html")}
        inputs = [b"--check-file=" + path for path in paths]
        saved = subprocess.run([app] + inputs + ["--check-%s=%s" % item for item in reports.items()],
                               env=env, capture_output=True, cwd=work)
        check(saved.returncode == 0, "reports to files: exit %d, %r" % (saved.returncode, saved.stderr))
        printed = subprocess.run([app] + inputs, env=env, capture_output=True, cwd=work)
        check(printed.returncode == 0, "JSON to standard output: exit %d, %r" % (printed.returncode, printed.stderr))

        # JSON: strict parsing, and every name as its UTF-8 with U+FFFD for bytes that are none.
        expected_json = [path.decode("utf-8", "replace") for path in paths]
        for label, raw in (("file", open(reports["json"], "rb").read()), ("standard output", printed.stdout)):
            try:
                document = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as error:
                check(False, "JSON (%s) does not parse: %s" % (label, error))
                continue
            files = [entry["file"] for entry in document["files"]]
            check(files == expected_json, "JSON (%s) names: %r, expected %r" % (label, files, expected_json))
            for name in files:
                try:
                    name.encode("utf-8")
                except UnicodeEncodeError:
                    check(False, "JSON (%s) holds a lone surrogate in %r" % (label, name))

        # CSV: the path cell holds the path's bytes, line breaks included.
        table = open(reports["csv"], "rb").read().decode("utf-8", "surrogateescape")
        rows = list(csv.reader(io.StringIO(table, newline="")))
        check(len(rows) == len(paths) + 1, "CSV has %d records for %d files" % (len(rows), len(paths)))
        cells = [row[0] if row else None for row in rows[1:]]
        expected_cells = [os.fsdecode(path) for path in paths]
        check(cells == expected_cells, "CSV names: %r, expected %r" % (cells, expected_cells))
        check(table.endswith("\r\n") and table.split("\r\n", 1)[0].startswith("File,Profile,"),
              "CSV records end with CR LF")

        # HTML: each section's heading is the file name.
        page = Headings()
        page.feed(open(reports["html"], "rb").read().decode("utf-8", "surrogateescape"))
        expected_names = [os.fsdecode(name) for name in NAMES]
        check(page.names == expected_names, "HTML names: %r, expected %r" % (page.names, expected_names))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print("All %d names came back out of the JSON, CSV and HTML reports." % len(NAMES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
