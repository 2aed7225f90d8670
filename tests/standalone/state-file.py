#!/usr/bin/env python3
"""Reads and writes the processor's state files (JUCE's binary XML: "VC2!", the text length as a
little-endian 32-bit number, the XML text and a NUL) for the standalone tests.

  state-file.py get FILE ATTRIBUTE                prints the root element's attribute
  state-file.py set IN OUT ATTRIBUTE VALUE        copies a state with one attribute changed
  state-file.py foreign OUT TAG                   writes a state whose root element is TAG
"""

import re
import struct
import sys

MAGIC = 0x21324356


def read_xml(path):
    data = open(path, "rb").read()
    magic, length = struct.unpack_from("<II", data)
    if magic != MAGIC:
        sys.exit(f"{path}: not a binary XML state")
    return data[8:8 + length].decode("utf-8")


def write_xml(path, xml):
    text = xml.encode("utf-8")
    open(path, "wb").write(struct.pack("<II", MAGIC, len(text)) + text + b"\0")


def main(argv):
    if len(argv) == 4 and argv[1] == "get":
        match = re.search(r'\s%s="([^"]*)"' % re.escape(argv[3]), read_xml(argv[2]))
        if not match:
            sys.exit(f"{argv[2]}: no attribute {argv[3]}")
        print(match.group(1))
    elif len(argv) == 6 and argv[1] == "set":
        xml, count = re.subn(r'(\s%s=")[^"]*(")' % re.escape(argv[4]), r"\g<1>%s\g<2>" % argv[5], read_xml(argv[2]))
        if count != 1:
            sys.exit(f"{argv[2]}: no attribute {argv[4]}")
        write_xml(argv[3], xml)
    elif len(argv) == 4 and argv[1] == "foreign":
        write_xml(argv[2], f'<?xml version="1.0" encoding="UTF-8"?>\n<{argv[3]} dryWet="50.0"/>')
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
