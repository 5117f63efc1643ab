#!/usr/bin/env python3
"""Pairs of old and new files for the delta benchmark, the same bytes on
every run: a game archive (assets behind an index) with edited, resized,
inserted and removed assets; a script text with edits; and a pair whose new
file has nothing to do with the old one. Usage: delta_pairs.py OUT_DIR"""
import os
import random
import struct
import sys


def asset(rng, kind, size):
    if kind == 0:                       # compressed sound or texture: noise
        return rng.randbytes(size)
    if kind == 1:                       # bitmap: rows of a few colours, runs of zeros
        row = bytes(rng.choice((0, 0, 0, 17, 34, 255)) for _ in range(64))
        return (row * (size // 64 + 1))[:size]
    words = [b"stage", b"enemy", b"item", b"talk", b"flag", b"\x83\x58\x83\x65", b"\x83\x41\x83\x43"]
    text = b""
    while len(text) < size:
        text += b"%s_%d=%d\r\n" % (rng.choice(words), rng.randrange(1000), rng.randrange(100000))
    return text[:size]


def archive(assets):
    """An index of (name, offset, size) records, then the assets."""
    index = b"".join(struct.pack("<32sII", name, 0, 0) for name, _ in assets)
    offset = 8 + len(index)
    records = []
    for name, data in assets:
        records.append(struct.pack("<32sII", name, offset, len(data)))
        offset += len(data)
    return b"GPAK" + struct.pack("<I", len(assets)) + b"".join(records) + b"".join(d for _, d in assets)


def game_pair(rng, count):
    assets = []
    for i in range(count):
        kind = rng.randrange(3)
        assets.append((b"asset%05d.bin" % i, asset(rng, kind, rng.randrange(2000, 40000))))
    old = archive(assets)
    new = list(assets)
    for i in rng.sample(range(len(new)), 20):           # edited in place
        name, data = new[i]
        data = bytearray(data)
        for _ in range(8):
            at = rng.randrange(len(data))
            data[at:at + 16] = rng.randbytes(len(data[at:at + 16]))
        new[i] = (name, bytes(data))
    for i in rng.sample(range(len(new)), 10):           # resized
        name, data = new[i]
        new[i] = (name, data[: len(data) // 2] + asset(rng, 2, 3000) + data[len(data) // 2:])
    for j in range(5):                                   # inserted
        new.insert(rng.randrange(len(new)), (b"added%02d.bin" % j, asset(rng, j % 3, 30000)))
    for _ in range(3):                                   # removed
        del new[rng.randrange(len(new))]
    return old, archive(new)


def script_pair(rng):
    lines = [b"%05d: %s" % (i, asset(rng, 2, 60).replace(b"\r\n", b" ")) for i in range(20000)]
    new = list(lines)
    for i in rng.sample(range(len(new)), 50):
        new[i] = b"%05d: %s" % (i, asset(rng, 2, 50).replace(b"\r\n", b" "))
    for _ in range(20):
        new.insert(rng.randrange(len(new)), b"added: " + asset(rng, 2, 40).replace(b"\r\n", b" "))
    for _ in range(10):
        del new[rng.randrange(len(new))]
    return b"\r\n".join(lines), b"\r\n".join(new)


def main():
    out = sys.argv[1]
    rng = random.Random(20261213)
    pairs = {
        "game-archive": game_pair(rng, 4000),
        "script-text": script_pair(rng),
        "unrelated": (rng.randbytes(4 << 20), rng.randbytes(4 << 20)),
    }
    for name, (old, new) in pairs.items():
        os.makedirs(os.path.join(out, name), exist_ok=True)
        for which, data in (("old", old), ("new", new)):
            with open(os.path.join(out, name, which), "wb") as f:
                f.write(data)


main()
