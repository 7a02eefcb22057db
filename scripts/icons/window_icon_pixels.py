#!/usr/bin/env python3
"""Writes the default window icon's pixels as the body of a C++ array.

  window_icon_pixels.py RGBA32 OUT

RGBA32 is the application icon rendered at 32 x 32 pixels, as raw RGBA with rows from the top;
OUT (src/main/window_icon_pixels.inc) receives its 4096 bytes as comma-separated numbers, which
src/main/window_icon.cpp includes.
"""
import sys
from pathlib import Path


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    pixels = Path(sys.argv[1]).read_bytes()
    if len(pixels) != 32 * 32 * 4:
        raise SystemExit(f"window_icon_pixels: {len(pixels)} bytes are not a 32-pixel RGBA image")
    lines = ["// Made by scripts/make-icons.sh from web/icon/radio-icon.svg; do not edit."]
    for row in range(32):
        line = pixels[row * 128:(row + 1) * 128]
        lines.append(", ".join(str(b) for b in line) + ",")
    Path(sys.argv[2]).write_text("\n".join(lines) + "\n")


main()
