#!/usr/bin/env python3
"""Draws orvanta's application icon: a rounded square in the accent colour with a white ring
(the "o" of the word mark) and a small accent dot. Writes a 128 x 128 RGBA PNG (and other sizes
when asked) with nothing but the standard library, so the icon can be made again anywhere."""
import math, struct, sys, zlib

def draw(size):
    accent = (0x1D, 0x7A, 0x62)
    px = bytearray()
    r = size * 0.22
    cx = cy = (size - 1) / 2
    ring_r, ring_w = size * 0.26, size * 0.085
    for y in range(size):
        px.append(0)
        for x in range(size):
            # rounded-square coverage, 4x4 supersampled
            cover = ring = 0
            for sy in range(4):
                for sx in range(4):
                    fx, fy = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    dx = max(r - fx, 0, fx - (size - r)); dy = max(r - fy, 0, fy - (size - r))
                    if dx * dx + dy * dy <= r * r:
                        cover += 1
                        d = math.hypot(fx - size / 2, fy - size / 2)
                        if abs(d - ring_r) <= ring_w / 2:
                            ring += 1
            a = cover / 16
            t = ring / 16 / max(a, 1e-9) if cover else 0
            rgb = [round(c * (1 - t) + 255 * t) for c in accent]
            px += bytes(rgb) + bytes([round(a * 255)])
    return px

def png(size):
    raw = draw(size)
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")

if __name__ == "__main__":
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    open(sys.argv[1], "wb").write(png(size))
