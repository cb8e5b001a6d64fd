#!/usr/bin/env python3
"""Draws the Glimlet mark: a four-pointed spark with a small companion, dark on transparency.

The host tints it with the accent colour, so only its alpha matters. Run from the repository root:
    python3 tools/make_glimlet_mark.py app/assets/glimlet_mark.png
"""
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges


def spark(x, y, cx, cy, radius, waist):
    """Inside a four-pointed star whose edges curve inwards (an astroid-like outline)."""
    dx, dy = abs(x - cx) / radius, abs(y - cy) / radius
    if dx > 1 or dy > 1:
        return False
    # |x|^p + |y|^p <= 1 with p < 1 gives concave sides; `waist` sets how slim the points are.
    return dx ** waist + dy ** waist <= 1.0


def coverage(px, py):
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if spark(x, y, 27, 35, 25, 0.55) or spark(x, y, 50, 13, 10, 0.55):
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            alpha = int(round(255 * coverage(px, py)))
            row += [40, 40, 40, alpha]
        rows.append(row)
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
