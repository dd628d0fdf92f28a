#!/usr/bin/env python3
"""Writes the five colour ramps of the window's bars: PNG pictures 1 pixel wide
and 3 high, 8 bits per channel with alpha, every pixel opaque. Run once after
changing a colour; the pictures are kept beside this script."""

import struct
import sys
import zlib
from pathlib import Path

RAMPS = {
    "orange": ("FFE71A", "FF983A", "FF535B"),
    "green": ("9BF49A", "53DA3F", "03FF01"),
    "magenta": ("FF3D3D", "FF5555", "FFB8B8"),
    "serene": ("F49AF1", "FA0294", "FA02B1"),
    "cyan": ("02DAFA", "0090FF", "0042FF"),
}


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ramp_png(rows) -> bytes:
    header = struct.pack(">IIBBBBB", 1, len(rows), 8, 6, 0, 0, 0)  # 8-bit RGBA
    # Each scanline: filter type 0, then one RGBA pixel.
    raw = b"".join(b"\x00" + bytes.fromhex(row) + b"\xff" for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main() -> None:
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for name, rows in RAMPS.items():
        (folder / f"{name}.png").write_bytes(ramp_png(rows))


if __name__ == "__main__":
    main()
