#!/usr/bin/env python3
"""Writes the window's icon into a C++ source: the pixels of square PNGs (8-bit RGBA, as
rsvg-convert writes them), one a size, as raw RGBA rows, top row first, 4 bytes a pixel. The
32 px picture is also the default icon on its own.

    window_icon.py OUT.cpp ICON.png...
"""
import struct
import sys
import zlib


def decode_rgba(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, width, height, chunks = 8, 0, 0, []
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError("the icon must be 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    raw, stride, out = zlib.decompress(b"".join(chunks)), width * 4, bytearray()
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown row filter {kind}")
        out += row
        previous = row
    return width, height, bytes(out)


def array(name, pixels):
    lines = [", ".join(str(b) for b in pixels[i:i + 16]) for i in range(0, len(pixels), 16)]
    return f"const std::uint8_t {name}[{len(pixels)}] = {{\n    " + ",\n    ".join(lines) + "};\n"


def main():
    target, sources = sys.argv[1], sys.argv[2:]
    pictures = []
    for source in sources:
        with open(source, "rb") as f:
            width, height, pixels = decode_rgba(f.read())
        if width != height:
            raise ValueError(f"{source} is {width} x {height}, not square")
        pictures.append((width, pixels))
    pictures.sort()
    sizes = [size for size, _ in pictures]
    if len(set(sizes)) != len(sizes) or 32 not in sizes:
        raise ValueError(f"the window's icon needs one picture a size, 32 px among them: {sizes}")
    text = (
        "// Written at build time from the product's icon; do not edit.\n"
        '#include "app/window_icon.hpp"\n\n'
        "namespace orlix::app {\n\n"
        "namespace {\n\n"
        + "\n".join(array(f"kIcon{size}", pixels) for size, pixels in pictures if size != 32)
        + "\n}  // namespace\n\n"
        + array("kWindowIconRgba", dict(pictures)[32])
        + "\nconst WindowIconPicture kWindowIconPictures[] = {"
        + ", ".join(f"{{{size}, {'kWindowIconRgba' if size == 32 else f'kIcon{size}'}}}" for size in sizes)
        + "};\n"
        "const std::span<const WindowIconPicture> kWindowIcons{kWindowIconPictures};\n\n"
        "}  // namespace orlix::app\n"
    )
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
