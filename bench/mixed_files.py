#!/usr/bin/env python3
# The mixed data of the update benchmarks: 16 files file00.dat .. file15.dat
# of SIZE_MIB MiB each in FOLDER, in turn text-like, audio-like, bitmap-like
# and incompressible, from a fixed seed.
#   mixed_files.py FOLDER SIZE_MIB           each file drawn whole
#   mixed_files.py FOLDER SIZE_MIB --tiled   a piece drawn and repeated to
#                                            the size (fast for large files)
import math, os, random, sys

folder, size, tiled = sys.argv[1], int(sys.argv[2]) << 20, "--tiled" in sys.argv[3:]
random.seed(1)


def repeated(piece):
    return (piece * (size // len(piece) + 1))[:size]


for i in range(16):
    kind = i % 4
    if kind == 0:    # text-like: words of one to three equal letters
        words = [bytes(random.choice("abcdefghijklmnopqrstuvwxyz") * random.randint(1, 3), "ascii") for _ in range(500)]
        text = b" ".join(random.choice(words) for _ in range(1 << 18 if tiled else size // 4))
        data = repeated(text) if tiled else text[:size]
    elif kind == 1:  # audio-like: a sine with noise
        wave = bytes((int(128 + 90 * math.sin(n / 11.0)) + random.randint(-2, 2)) & 255
                     for n in range(1 << 20 if tiled else size))
        data = repeated(wave)
    elif kind == 2:  # bitmap-like: one row of noise, shifted row by row
        row = bytes(random.randint(0, 255) for _ in range(1024))
        if tiled:
            data = b"".join(row[k % 1024:] + row[:k % 1024] for k in range(size // 1024))
        else:        # past the 1024th row every row is the row itself
            data = b"".join(row[k:] + row[:k] for k in range(size // 1024))
    else:            # incompressible
        data = os.urandom(size)
    open(os.path.join(folder, "file%02d.dat" % i), "wb").write(data)
