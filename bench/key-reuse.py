#!/usr/bin/python3
"""What two sealed copies of one cover under one key share: the samples that both changed,
against two copies under two keys, for each embedder. Each of 40 photos' central 256 x 256
crop is sealed at 0.2 bits per pixel under one key and at 0.1 under the same key and under
another; the ratio is that of the samples changed in both copies, summed over the crops.

Usage: bench/key-reuse.py SEAL_BENCH WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from detectlib import crops_of, photo_paths, read_ppm, write_ppm  # noqa: E402


def main():
    tool, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    for name, text in (("k1", "key one\n"), ("k2", "key two\n")):
        with open(name, "w") as f:
            f.write(text)
    crops = []
    for i, path in enumerate(photo_paths()[:40]):
        got = crops_of(path, work, i, 1)
        if got:
            crops.append(got[0])
    for mode in ("additive", "waves"):
        same = other = 0
        for i, crop in enumerate(crops):
            write_ppm("c.ppm", crop)
            for name, bpp in (("a.bin", 0.2), ("b.bin", 0.1)):
                with open(name, "wb") as f:
                    f.write(np.random.default_rng(i + int(bpp * 10000)).bytes(
                        int(bpp * crop.shape[0] * crop.shape[1] / 8) - 32))
            changed = {}
            for out, key, payload in (("a1", "k1", "a.bin"), ("b1", "k1", "b.bin"),
                                      ("b2", "k2", "b.bin")):
                subprocess.run([tool, mode, key, payload, "c.ppm", out + ".ppm", "1"], check=True,
                               capture_output=True)
                changed[out] = read_ppm(out + ".ppm") != crop
            same += int((changed["a1"] & changed["b1"]).sum())
            other += int((changed["a1"] & changed["b2"]).sum())
        print("%-8s changed in both copies, one key / two keys: %.3f (%d against %d, %d crops)"
              % (mode, same / max(other, 1), same, other, len(crops)))


if __name__ == "__main__":
    main()
