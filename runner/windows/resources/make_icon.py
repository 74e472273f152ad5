#!/usr/bin/env python3
"""Makes app_icon.ico, the program's icon group, from assets/images/app_icon.png (512 x 512 RGBA):
one PNG image per size Windows asks for, each an alpha-weighted area average of the source.
Run it again when the product mark changes: python3 make_icon.py"""
import pathlib
import struct
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2] / "assets" / "images" / "app_icon.png"


def read_png(path):
    data = path.read_bytes()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6, "expects 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def scale(width, rows, size):
    out = []
    step = width / size
    for ty in range(size):
        y0, y1 = int(ty * step), max(int(ty * step) + 1, int((ty + 1) * step))
        line = bytearray()
        for tx in range(size):
            x0, x1 = int(tx * step), max(int(tx * step) + 1, int((tx + 1) * step))
            r = g = b = a = 0
            for y in range(y0, y1):
                row = rows[y]
                for x in range(x0, x1):
                    pa = row[x * 4 + 3]
                    r += row[x * 4] * pa
                    g += row[x * 4 + 1] * pa
                    b += row[x * 4 + 2] * pa
                    a += pa
            n = (y1 - y0) * (x1 - x0)
            line += bytes([r // a, g // a, b // a, a // n] if a else [0, 0, 0, 0])
        out.append(line)
    return out


def write_png(size, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    width, _, rows = read_png(SOURCE)
    images = [write_png(size, scale(width, rows, size)) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    (HERE / "app_icon.ico").write_bytes(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
