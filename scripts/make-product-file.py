#!/usr/bin/env python3
"""Writes packaging/ieCore.dll, the product-information file installed beside the programs.

Each INI line is stored with every byte complemented (255 - byte); the CR LF line ends stay as
they are. Usage: scripts/make-product-file.py [OUTPUT]
"""
import os
import sys

LINES = [
    "[SYSTEM]",
    "Name=Korvanto Image Converter",
    "Version=0.1.0",
    "Copyright=Copyright (C) 2026 The Korvanto developers. All rights reserved.",
    "HelpContectLink=https://korvanto.example.org/help/",
    "HelpHomePageLink=https://korvanto.example.org/",
    "HelpCheckForUpdatesLink=https://korvanto.example.org/download/",
    "HelpSupportLink=https://korvanto.example.org/support/",
    "HelpMoreFreeToolsLink=https://korvanto.example.org/tools/",
]


def encode(lines):
    out = bytearray()
    for line in lines:
        data = line.encode("utf-8")
        stored = bytes(255 - b for b in data)
        # A complemented byte must not read back as a line end.
        if b"\r" in stored or b"\n" in stored:
            sys.exit("make-product-file: line cannot be stored: %r" % line)
        out += stored + b"\r\n"
    return bytes(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "packaging", "ieCore.dll")
    with open(target, "wb") as f:
        f.write(encode(LINES))


if __name__ == "__main__":
    main()
