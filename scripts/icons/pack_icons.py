#!/usr/bin/env python3
"""Packs the application icon's PNG images into the packaging icons.

  pack_icons.py OUT_DIR RGBA32 PNG16 PNG24 PNG48 PNG64 PNG128 PNG256 PNG512

RGBA32 is the default window icon's raw pixels (32 x 32, RGBA, rows from the top); it becomes
32x32.png. OUT_DIR receives 32x32.png, 128x128.png, 128x128@2x.png (the 256-pixel image),
icon.ico (the 16, 24, 32, 48, 64 and 256-pixel images, each a 32-bit PNG kept byte for byte)
and icon.icns (the macOS icon, from the same PNG images).
"""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_from_rgba(rgba: bytes, size: int) -> bytes:
    if len(rgba) != size * size * 4:
        raise SystemExit(f"pack_icons: {len(rgba)} bytes of pixels are not a {size}-pixel image")
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def png_size(png: bytes, name: str) -> int:
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise SystemExit(f"pack_icons: {name} is not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", png[16:26])
    if width != height or depth != 8 or colour != 6:
        raise SystemExit(f"pack_icons: {name} is not a square 32-bit RGBA image")
    return width


def ico(images: list[bytes]) -> bytes:
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    data = b""
    for png in images:
        size = png_size(png, "an icon image")
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png),
                                 offset + len(data))
        data += png
    return directory + data


def icns(entries: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main() -> None:
    if len(sys.argv) != 10:
        raise SystemExit(__doc__)
    out = Path(sys.argv[1])
    png32 = png_from_rgba(Path(sys.argv[2]).read_bytes(), 32)
    png = {32: png32}
    for size, name in zip((16, 24, 48, 64, 128, 256, 512), sys.argv[3:]):
        png[size] = Path(name).read_bytes()
        if png_size(png[size], name) != size:
            raise SystemExit(f"pack_icons: {name} is not {size} pixels square")
    out.mkdir(parents=True, exist_ok=True)
    (out / "32x32.png").write_bytes(png[32])
    (out / "128x128.png").write_bytes(png[128])
    (out / "128x128@2x.png").write_bytes(png[256])
    (out / "icon.ico").write_bytes(ico([png[s] for s in (16, 24, 32, 48, 64, 256)]))
    (out / "icon.icns").write_bytes(icns([
        (b"icp4", png[16]), (b"icp5", png[32]), (b"ic12", png[64]), (b"ic07", png[128]),
        (b"ic08", png[256]), (b"ic13", png[256]), (b"ic09", png[512]), (b"ic14", png[512])]))


main()
