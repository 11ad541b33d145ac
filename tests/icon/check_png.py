#!/usr/bin/env python3
"""Reads a PNG written by the program with nothing but zlib and struct, independently of
the program's own writer, and checks its structure.

Usage: check_png.py FILE [RAW_OUT]

Prints what it found, one fact a line:
  IHDR <width> <height> <depth> <colour type> <compression> <filter> <interlace>
  blocks <length of each stored deflate block, comma-separated>
  last <the last-block flag of each block, comma-separated>
  rows <count> filter 0
  ok
and, when RAW_OUT is given, writes the pixels there as raw 8-bit RGBA, rows top to bottom.
Any fault ends it with exit code 1 and the reason on standard error.
"""
import struct
import sys
import zlib


def fail(reason):
    sys.stderr.write(reason + "\n")
    sys.exit(1)


def stored_blocks(stream):
    """Walks the zlib stream's deflate blocks, which must all be stored ones."""
    if stream[:2] != b"\x78\x01":
        fail("zlib header is %s, not 78 01" % stream[:2].hex())
    at = 2
    lengths, flags, data = [], [], bytearray()
    while True:
        if at + 5 > len(stream):
            fail("stream ends inside a block header")
        header = stream[at]
        if header not in (0, 1):
            fail("block header byte %d is not a stored block's" % header)
        length, complement = struct.unpack("<HH", stream[at + 1:at + 5])
        if length ^ 0xFFFF != complement:
            fail("block length %d has a wrong complement %d" % (length, complement))
        at += 5
        if at + length > len(stream):
            fail("stream ends inside a block")
        data += stream[at:at + length]
        at += length
        lengths.append(length)
        flags.append(header)
        if header == 1:
            break
    if len(stream) - at != 4:
        fail("%d bytes after the last block, not the 4 of the Adler-32" % (len(stream) - at))
    (adler,) = struct.unpack(">I", stream[at:])
    if adler != zlib.adler32(bytes(data)):
        fail("Adler-32 %08x does not match the data's %08x" % (adler, zlib.adler32(bytes(data))))
    return lengths, flags, bytes(data)


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: check_png.py FILE [RAW_OUT]")
    with open(sys.argv[1], "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    at = 8
    chunks = []
    while at < len(png):
        if at + 8 > len(png):
            fail("truncated chunk header at %d" % at)
        (length,) = struct.unpack(">I", png[at:at + 4])
        kind = png[at + 4:at + 8]
        if at + 12 + length > len(png):
            fail("chunk %r runs past the end" % kind)
        data = png[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + data):
            fail("chunk %r has CRC %08x, expected %08x" % (kind, crc, zlib.crc32(kind + data)))
        chunks.append((kind, data))
        at += 12 + length
    kinds = [kind for kind, _ in chunks]
    if kinds != [b"IHDR", b"IDAT", b"IEND"]:
        fail("chunks are %r, not IHDR, one IDAT, IEND" % kinds)
    ihdr = chunks[0][1]
    if len(ihdr) != 13:
        fail("IHDR holds %d bytes" % len(ihdr))
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", ihdr)
    print("IHDR %d %d %d %d %d %d %d" % (width, height, depth, colour, compression, filtering, interlace))
    if (depth, colour, compression, filtering, interlace) != (8, 6, 0, 0, 0):
        fail("not 8-bit RGBA without interlace")
    if chunks[2][1]:
        fail("IEND is not empty")

    lengths, flags, data = stored_blocks(chunks[1][1])
    print("blocks " + ",".join(str(n) for n in lengths))
    print("last " + ",".join(str(n) for n in flags))
    # zlib's own decoder must read the same bytes.
    if zlib.decompress(chunks[1][1]) != data:
        fail("zlib decodes other bytes than the stored blocks hold")

    stride = 1 + 4 * width
    if len(data) != height * stride:
        fail("%d bytes of image data, expected %d" % (len(data), height * stride))
    raw = bytearray()
    for row in range(height):
        line = data[row * stride:(row + 1) * stride]
        if line[0] != 0:
            fail("row %d has filter %d" % (row, line[0]))
        raw += line[1:]
    print("rows %d filter 0" % height)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "wb") as f:
            f.write(raw)
    print("ok")


main()
