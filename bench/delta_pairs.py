#!/usr/bin/env python3
"""Pairs of old and new files for the delta benchmark, the same bytes on
every run: a game archive (assets behind an index) with edited, resized,
inserted and removed assets; a script text with edits; a pair whose new
file has nothing to do with the old one; a repetitive text (a vocabulary of
12 words) where 80 lines gain a 7-byte prefix; and a table of fixed-layout
records into most of which the new version inserts a field.
Usage: delta_pairs.py OUT_DIR"""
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


def repetitive_pair(rng):
    """About 916 KB of lines of 10 words from a vocabulary of 12 words of 5
    letters: every line 60 bytes, so that almost every 8 bytes recur all over
    the file in step with the lines, and only the place an edit leaves the
    old file at tells where to read on."""
    words = [b"stage", b"enemy", b"sword", b"magic", b"skill", b"quest", b"armor", b"level", b"chest", b"spell",
             b"coins", b"heart"]
    lines = [b" ".join(rng.choice(words) for _ in range(10)) for _ in range(15270)]
    new = list(lines)
    for i in rng.sample(range(len(new)), 80):
        new[i] = b"#note: " + new[i]
    return b"\n".join(lines), b"\n".join(new)


def records_pair(rng):
    """40-byte records (id, kind, level, position, name); the new version
    inserts a 4-byte field after the level into 9 records of 10 (the rest
    keep the old layout) and changes a few levels."""
    names = [b"slime", b"bat", b"knight", b"dragon", b"merchant", b"guard", b"ghost"]
    old, new = [], []
    for i in range(30000):
        kind, level = rng.randrange(7), rng.randrange(1, 60)
        place = struct.pack("<3f", rng.randrange(4096) / 4, rng.randrange(4096) / 4, rng.choice((0.0, 8.0, 16.0)))
        name = struct.pack("<20s", names[kind] + b"_%d" % rng.randrange(100))
        old.append(struct.pack("<IHH", i, kind, level) + place + name)
        if rng.randrange(50) == 0:
            level += 1
        field = struct.pack("<I", rng.choice((0, 0, 0, 1, 2, 0x100))) if rng.randrange(10) else b""
        new.append(struct.pack("<IHH", i, kind, level) + field + place + name)
    return b"".join(old), b"".join(new)


def main():
    out = sys.argv[1]
    rng = random.Random(20261213)
    pairs = {
        "game-archive": game_pair(rng, 4000),
        "script-text": script_pair(rng),
        "unrelated": (rng.randbytes(4 << 20), rng.randbytes(4 << 20)),
        "repetitive": repetitive_pair(random.Random(916)),
        "records": records_pair(random.Random(40)),
    }
    for name, (old, new) in pairs.items():
        os.makedirs(os.path.join(out, name), exist_ok=True)
        for which, data in (("old", old), ("new", new)):
            with open(os.path.join(out, name, which), "wb") as f:
                f.write(data)


main()
