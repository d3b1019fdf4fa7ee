#!/usr/bin/env python3
"""Draws the Planwarte mark (a small run chart on a blue tile) as SVG, PNG and
ICO into resources/assets. The shapes are defined once here so that the three
files always agree; run it again after changing them."""

import struct
import sys
import zlib
from pathlib import Path

TILE = "#1E4D78"
# (x, y, width, height, colour) on a 64 x 64 grid: three runs as bars and the
# amber line of "now" crossing them.
BARS = [
    (12, 16, 28, 8, "#FFFFFF"),
    (22, 28, 30, 8, "#7FD1C7"),
    (12, 40, 20, 8, "#FFFFFF"),
    (43, 10, 3, 44, "#F2B134"),
]
RADIUS = 14
BAR_RADIUS = 2


def svg() -> str:
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">',
        "<title>Planwarte</title>",
        f'<rect width="64" height="64" rx="{RADIUS}" fill="{TILE}"/>',
    ]
    for x, y, w, h, colour in BARS:
        parts.append(
            f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{BAR_RADIUS}" fill="{colour}"/>'
        )
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def rgb(colour: str):
    return tuple(int(colour[i : i + 2], 16) for i in (1, 3, 5))


def inside_rounded(px, py, x, y, w, h, r):
    if px < x or py < y or px >= x + w or py >= y + h:
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(size: int) -> bytes:
    """RGBA pixels, 4 x 4 samples per pixel for smooth edges."""
    samples = 4
    scale = 64.0 / size
    shapes = [(0, 0, 64, 64, RADIUS, rgb(TILE))] + [
        (x, y, w, h, BAR_RADIUS, rgb(c)) for x, y, w, h, c in BARS
    ]
    out = bytearray()
    for row in range(size):
        out.append(0)  # PNG filter type of the row
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    px = (col + (sx + 0.5) / samples) * scale
                    py = (row + (sy + 0.5) / samples) * scale
                    colour = None
                    for x, y, w, h, r, c in shapes:
                        if inside_rounded(px, py, x, y, w, h, r):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 255
            covered = acc[3] // 255
            if covered:
                out += bytes(
                    [acc[0] // covered, acc[1] // covered, acc[2] // covered,
                     acc[3] // (samples * samples)]
                )
            else:
                out += b"\0\0\0\0"
    return bytes(out)


def png(size: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def ico(sizes) -> bytes:
    """An icon file whose images are PNGs (read by Windows since Vista)."""
    images = [png(s) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main() -> int:
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources" / "assets"
    target.mkdir(parents=True, exist_ok=True)
    (target / "planwarte-logo.svg").write_text(svg(), encoding="utf-8")
    (target / "planwarte-logo.png").write_bytes(png(256))
    (target / "planwarte.ico").write_bytes(ico([16, 32, 48, 256]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
