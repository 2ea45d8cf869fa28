#!/usr/bin/python3
"""How well a trained detector finds sealed images, against the best that HILL costs allow.

The detector is the field's standard for spatial images: SPAM-686 features (second-order
SPAM, T = 3; Pevny, Bas and Fridrich, 2010), computed per colour channel and concatenated, with
an ensemble of Fisher linear discriminants over random subspaces (Kodovsky, Fridrich and
Holub, 2012). Covers are 256 x 256 crops of the natural photos that Debian ships (wallpaper
packages and python3-skimage), split by source photo into halves for training and testing, ten
times. The measure is P_E, the least over thresholds of (false alarms + misses) / 2; 0.5 is
chance. The reference is a simulation of ternary embedding at the rate-distortion bound of
HILL costs with the same number of bits, which no coder can beat.

Usage: bench/detect-trained.py QUORLIX_CLI WORK_DIR [--crops N] [--splits N]
"""
import argparse
import concurrent.futures
import hashlib
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from detectlib import (CROP, balanced, collect_crops, fld_ensemble, hill,  # noqa: E402
                       photo_splits, read_ppm, remove_folder, ternary_bound, workers,
                       write_ppm)

T = 3
# The payloads, in bits of the sealed file per pixel: the recommended amount (0.05 bits per
# sample) is 0.15, and the limit 0.4.
PAYLOADS = (0.1, 0.15, 0.2, 0.4)
KEY = "detectability bench key\n"


def markov(a, b, c):
    """P(c | a, b) over the 7 x 7 x 7 triples of truncated differences, shifted to 0 ... 2T."""
    k = 2 * T + 1
    a, b, c = a.ravel(), b.ravel(), c.ravel()
    triples = np.bincount((a * k + b) * k + c, minlength=k ** 3).astype(np.float64)
    pairs = np.bincount(a * k + b, minlength=k * k).astype(np.float64)
    return (triples.reshape(k * k, k) / np.maximum(pairs, 1)[:, None]).ravel()


def spam_direction(d):
    """Second-order SPAM of differences d along axis 1."""
    d = np.clip(d, -T, T) + T
    return markov(d[:, :-2], d[:, 1:-1], d[:, 2:])


def spam686(x):
    """The 686 features of one plane: the mean of the four straight directions, then of the
    four diagonal ones."""
    x = x.astype(np.int16)

    def straight(p):
        return spam_direction(p[:, :-1] - p[:, 1:])

    def diagonal(p):
        # D[i, j] = p[i, j] - p[i+1, j+1], chained along the diagonal.
        d = np.clip(p[:-1, :-1] - p[1:, 1:], -T, T) + T
        return markov(d[:-2, :-2], d[1:-1, 1:-1], d[2:, 2:])

    f1 = (straight(x) + straight(x[:, ::-1]) + straight(x.T) + straight(x[::-1].T)) / 4
    f2 = (diagonal(x) + diagonal(x[::-1, ::-1]) + diagonal(x[::-1]) + diagonal(x[:, ::-1])) / 4
    return np.concatenate([f1, f2])


def features(image):
    return np.concatenate([spam686(image[:, :, c]) for c in range(3)])


def simulate(image, bits, seed):
    """Ternary embedding at the bound: each sample changes by +1 or -1 with the Gibbs
    probabilities of its HILL cost, lambda such that the changes' entropy is the payload."""
    rho = np.stack([hill(image[:, :, c]) for c in range(3)], axis=2)
    p_up, p_down = ternary_bound(rho, image < 255, image > 0, bits)
    u = np.random.default_rng(seed).random(image.shape)
    change = (u < p_up).astype(np.int16) - ((u >= p_up) & (u < p_up + p_down)).astype(np.int16)
    return (image.astype(np.int16) + change).astype(np.uint8)


def one_crop(job):
    """The features of a crop as a cover, sealed at each payload and simulated at each."""
    cli, work, index, crop = job
    folder = os.path.join(work, "c%05d" % index)
    os.makedirs(folder, exist_ok=True)
    cover = os.path.join(folder, "cover.ppm")
    write_ppm(cover, crop)
    key = os.path.join(folder, "key")
    with open(key, "w") as f:
        f.write(KEY)
    rows = {"cover": features(crop)}
    pixels = crop.shape[0] * crop.shape[1]
    for bpp in PAYLOADS:
        file_bytes = int(bpp * pixels / 8)
        plain = os.path.join(folder, "plain")
        seed = int.from_bytes(hashlib.sha256(b"%d %f" % (index, bpp)).digest()[:8], "little")
        with open(plain, "wb") as f:
            f.write(np.random.default_rng(seed).bytes(file_bytes - 32))
        sealed = os.path.join(folder, "sealed.bmp")
        done = subprocess.run([cli, "stego-encrypt", "--sealed", "--key-file", key, "-o", sealed,
                               plain, os.path.join(folder, "sealed.bin"), cover],
                              capture_output=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode())
        stego = subprocess.run(["vips", "copy", sealed, sealed + ".ppm"], capture_output=True)
        if stego.returncode != 0:
            raise RuntimeError(stego.stderr.decode())
        rows["sealed %.2f" % bpp] = features(read_ppm(sealed + ".ppm"))
        rows["bound %.2f" % bpp] = features(simulate(crop, 8 * file_bytes, seed))
    remove_folder(folder)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("work")
    parser.add_argument("--crops", type=int, default=2900)
    parser.add_argument("--splits", type=int, default=10)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    crops, source = collect_crops(args.work, args.crops, "detect-trained")
    print("%d crops of %d x %d from %d photos" % (len(crops), CROP, CROP, len(set(source))))
    jobs = [(args.cli, args.work, i, c) for i, c in enumerate(crops)]
    with concurrent.futures.ProcessPoolExecutor(workers()) as pool:
        rows = list(pool.map(one_crop, jobs, chunksize=4))
    names = list(rows[0].keys())
    feats = {n: np.array([r[n] for r in rows]) for n in names}

    rng = np.random.default_rng(2027)
    results = {n: [] for n in names if n != "cover"}
    sanity = []
    for train in photo_splits(source, args.splits, rng):
        test = ~train
        c = feats["cover"]
        for n in results:
            s = feats[n]
            results[n].append(fld_ensemble(c[train], s[train], c[test], s[test], rng))
        # Covers against covers: each crop falls at random in one class or the other.
        label = rng.random(len(crops)) < 0.5
        sanity.append(fld_ensemble(*balanced(feats["cover"], train, test, label), rng))

    def stat(values):
        v = np.array(values)
        return v.mean(), v.std(ddof=1) / np.sqrt(len(v))

    print()
    print("| Payload, bits of the sealed file per pixel | " +
          " | ".join("%.2f" % b for b in PAYLOADS) + " |")
    print("|---|" + "---:|" * len(PAYLOADS))
    for kind, label in (("sealed", "sealed"), ("bound", "HILL at the ternary bound (simulated)")):
        cells = []
        for b in PAYLOADS:
            m, se = stat(results["%s %.2f" % (kind, b)])
            cells.append("%.3f ± %.3f" % (m, se))
        print("| %s | %s |" % (label, " | ".join(cells)))
    cells = []
    for b in PAYLOADS:
        d = np.array(results["bound %.2f" % b]) - np.array(results["sealed %.2f" % b])
        cells.append("%+.3f" % d.mean())
    print("| bound - sealed | %s |" % " | ".join(cells))
    m, se = stat(sanity)
    print()
    print("covers against covers: P_E %.3f ± %.3f (target 0.5 ± 0.03)" % (m, se))
    print("targets: sealed within 0.02 of the bound at 0.1, 0.2 and 0.4, standard error at most 0.007")


if __name__ == "__main__":
    main()
