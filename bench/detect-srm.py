#!/usr/bin/python3
"""How well a spatial rich model finds sealed images: the embedder before waves, the one with
waves, and HILL at the ternary bound.

The detector is a documented subset of the spatial rich model (Fridrich and Kodovsky, "Rich
models for steganalysis of digital images", 2012), computed per colour channel and
concatenated: 7,956 features. For each channel, from the residuals of the first, second and
third order along rows and columns (q = 1, 2, 3), the 3 x 3 and 5 x 5 square residuals (KB,
q = 4; KV, q = 12) and the four 3 x 3 edge residuals (q = 4), each rounded to X / q and truncated
to T = 2, 4D co-occurrences of four neighbours:

  - for each order, the residual along rows scanned along rows with the residual along columns
    scanned along columns ("spam"), and each scanned across ("across"), symmetrised by sign
    and direction: 169 features each;
  - for each order, the least and the greatest of its residuals in every direction (right,
    left, down, up; for the second order, along rows and along columns), scanned along rows
    and columns, the least negated and merged with the greatest, symmetrised by direction:
    325 features;
  - KB and KV, scanned along rows and columns: 169 each; the least and greatest of the edge
    residuals: 325.

The selection-channel-aware variant (as maxSRM, Denemark, Sedighi, Holub, Cogranne and
Fridrich, 2014) adds to each co-occurrence bin the largest change probability of the four
samples instead of 1, the probabilities being HILL's at the payload's bound, computed from the
image that is analysed: they need no key. The classifier is the FLD ensemble of the other
benches on random subspaces of 600 features. Covers are 256 x 256 crops of every colour photo
that Debian ships, split by photo into halves, ten times; each gap is the mean over the splits
of the paired difference on the same split, with its standard error.

Usage: bench/detect-srm.py SEAL_BENCH WORK_DIR [--crops N] [--splits N]
"""
import argparse
import concurrent.futures
import hashlib
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from detectlib import (CROP, collect_crops, fld_ensemble, hill, photo_splits,  # noqa: E402
                       read_ppm, remove_folder, ternary_bound, workers, write_ppm)

T = 2
PAYLOADS = (0.1, 0.2, 0.4)  # bits of the sealed file per pixel
KEY = "rich model bench key\n"
EMBEDDERS = ("additive", "waves")


def orbits(minmax):
    """The class of each of the 625 co-occurrences of values 0 ... 4 (a residual + T) under the
    model's symmetries: sign and direction, or direction alone for min/max."""
    k = 2 * T + 1
    cls = -np.ones(k ** 4, np.int64)
    count = 0
    for code in range(k ** 4):
        if cls[code] >= 0:
            continue
        a, b, c, d = np.unravel_index(code, (k,) * 4)
        group = [(a, b, c, d), (d, c, b, a)]
        if not minmax:
            group += [tuple(2 * T - v for v in g) for g in group]
        for g in group:
            cls[np.ravel_multi_index(g, (k,) * 4)] = count
        count += 1
    return cls, count


SPAM, SPAM_N = orbits(False)
MINMAX, MINMAX_N = orbits(True)


def quantise(r, q):
    return (np.clip(np.round(r / q), -T, T) + T).astype(np.int64)


def cooc(v, weight, axis):
    """The codes of four neighbours of v along an axis, and their weights (the largest of the
    four, or 1)."""
    if axis == 1:
        parts = [v[:, i:v.shape[1] - 3 + i] for i in range(4)]
        w = None if weight is None else np.maximum.reduce(
            [weight[:, i:weight.shape[1] - 3 + i] for i in range(4)])
    else:
        parts = [v[i:v.shape[0] - 3 + i] for i in range(4)]
        w = None if weight is None else np.maximum.reduce(
            [weight[i:weight.shape[0] - 3 + i] for i in range(4)])
    code = ((parts[0] * 5 + parts[1]) * 5 + parts[2]) * 5 + parts[3]
    return code.ravel(), None if w is None else w.ravel()


def histogram(pairs, classes, n):
    """A normalised symmetrised histogram of the codes of several scans."""
    total = np.zeros(n)
    count = 0.0
    for code, w in pairs:
        total += np.bincount(classes[code], weights=w, minlength=n)
        count += len(code) if w is None else w.sum()
    return total / max(count, 1e-12)


def minmax_histogram(lows, highs, weight):
    """The greatest of some residuals and the least, negated, in one histogram, scanned along
    rows and columns."""
    hi = np.maximum.reduce(highs)
    lo = np.minimum.reduce(lows)
    pairs = []
    for axis in (0, 1):
        pairs.append(cooc(quantise(hi, 1), weight, axis))
        pairs.append(cooc(quantise(-lo, 1), weight, axis))
    return histogram(pairs, MINMAX, MINMAX_N)


def plane_features(x, weight):
    """The rich model's subset for one plane of floats, with per-sample weights or None."""
    x = x.astype(np.float64)
    h, w = x.shape
    m = 2  # the interior, where every residual is defined
    core = (slice(m, h - m), slice(m, w - m))

    def shift(dy, dx):
        return x[m + dy:h - m + dy, m + dx:w - m + dx]

    wt = None if weight is None else weight[core]
    c = shift(0, 0)
    feats = []
    # First order: towards each neighbour.
    first = {"r": shift(0, 1) - c, "l": shift(0, -1) - c, "d": shift(1, 0) - c, "u": shift(-1, 0) - c}
    second = {"h": shift(0, -1) + shift(0, 1) - 2 * c, "v": shift(-1, 0) + shift(1, 0) - 2 * c}
    third = {
        "r": -shift(0, 2) + 3 * shift(0, 1) - 3 * c + shift(0, -1),
        "l": -shift(0, -2) + 3 * shift(0, -1) - 3 * c + shift(0, 1),
        "d": -shift(2, 0) + 3 * shift(1, 0) - 3 * c + shift(-1, 0),
        "u": -shift(-2, 0) + 3 * shift(-1, 0) - 3 * c + shift(1, 0),
    }
    for residuals, q, along, down in ((first, 1, "r", "d"), (second, 2, "h", "v"),
                                      (third, 3, "r", "d")):
        rh, rv = quantise(residuals[along], q), quantise(residuals[down], q)
        feats.append(histogram([cooc(rh, wt, 1), cooc(rv, wt, 0)], SPAM, SPAM_N))
        feats.append(histogram([cooc(rh, wt, 0), cooc(rv, wt, 1)], SPAM, SPAM_N))
        scaled = [r / q for r in residuals.values()]
        feats.append(minmax_histogram(scaled, scaled, wt))
    kb = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], np.float64)
    kv = np.array([[-1, 2, -2, 2, -1], [2, -6, 8, -6, 2], [-2, 8, -12, 8, -2],
                   [2, -6, 8, -6, 2], [-1, 2, -2, 2, -1]], np.float64)
    for kernel, q in ((kb, 4), (kv, 12)):
        r = quantise(ndimage.correlate(x, kernel, mode="reflect")[core], q)
        feats.append(histogram([cooc(r, wt, 1), cooc(r, wt, 0)], SPAM, SPAM_N))
    edge = np.array([[-1, 2, -1], [2, -4, 2], [0, 0, 0]], np.float64)
    edges = [ndimage.correlate(x, np.rot90(edge, k), mode="reflect")[core] / 4 for k in range(4)]
    feats.append(minmax_histogram(edges, edges, wt))
    return np.concatenate(feats)


def features(image, beta=None):
    return np.concatenate([plane_features(image[:, :, c], None if beta is None else beta[:, :, c])
                           for c in range(3)])


def gibbs(image, bits):
    """HILL's probabilities of a change up and down at the ternary bound of `bits`."""
    rho = np.stack([hill(image[:, :, c]) for c in range(3)], axis=2)
    return ternary_bound(rho, image < 255, image > 0, bits)


def both(image, bits):
    """The plain features and the selection-channel-aware ones of an image."""
    p_up, p_down = gibbs(image, bits)
    return features(image), features(image, p_up + p_down)


def one_crop(job):
    tool, work, index, crop = job
    folder = os.path.join(work, "s%05d" % index)
    os.makedirs(folder, exist_ok=True)
    cover = os.path.join(folder, "cover.ppm")
    write_ppm(cover, crop)
    key = os.path.join(folder, "key")
    with open(key, "w") as f:
        f.write(KEY)
    rows, loss = {}, {}
    pixels = crop.shape[0] * crop.shape[1]
    rows["cover"] = features(crop)
    for bpp in PAYLOADS:
        file_bytes = int(bpp * pixels / 8)
        plain = os.path.join(folder, "plain")
        seed = int.from_bytes(hashlib.sha256(b"srm %d %f" % (index, bpp)).digest()[:8], "little")
        with open(plain, "wb") as f:
            f.write(np.random.default_rng(seed).bytes(file_bytes - 32))
        bits = None
        for embedder in EMBEDDERS:
            out = os.path.join(folder, embedder + ".ppm")
            done = subprocess.run([tool, embedder, key, plain, cover, out, "1"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)
            fields = done.stdout.split()
            figures = {fields[i]: float(fields[i + 1]) for i in range(0, len(fields) - 1, 2)}
            bits = figures["bits"]
            loss["%s %.1f" % (embedder, bpp)] = figures
            plainf, aware = both(read_ppm(out), bits)
            rows["%s %.1f" % (embedder, bpp)] = plainf
            rows["%s %.1f aware" % (embedder, bpp)] = aware
        p_up, p_down = gibbs(crop, bits)
        rows["cover %.1f aware" % bpp] = features(crop, p_up + p_down)
        u = np.random.default_rng(seed).random(crop.shape)
        change = (u < p_up).astype(np.int16) - ((u >= p_up) & (u < p_up + p_down)).astype(np.int16)
        stego = (crop.astype(np.int16) + change).astype(np.uint8)
        rows["bound %.1f" % bpp], rows["bound %.1f aware" % bpp] = both(stego, bits)
    remove_folder(folder)
    return rows, loss


FEATURES = {}  # the features of every kind, which the evaluating workers inherit


def evaluate(job):
    """P_E of one kind on one split."""
    train, seed, kind = job
    rng = np.random.default_rng(seed)
    test = ~train
    aware = kind.endswith("aware")
    c = FEATURES["cover %s aware" % kind.split()[1]] if aware else FEATURES["cover"]
    s = FEATURES[kind]
    return fld_ensemble(c[train], s[train], c[test], s[test], rng, subspace=600)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("work")
    parser.add_argument("--crops", type=int, default=2900)
    parser.add_argument("--splits", type=int, default=10)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    crops, source = collect_crops(args.work, args.crops, "detect-srm")
    print("%d crops of %d x %d from %d photos" % (len(crops), CROP, CROP, len(set(source))))
    saved = os.path.join(args.work, "features.npz")
    if os.path.exists(saved):
        # The features of an earlier run over the same crops, kept to evaluate them again.
        with np.load(saved, allow_pickle=True) as kept:
            feats = {n: kept[n] for n in kept.files if n != "losses"}
            losses = list(kept["losses"])
    else:
        jobs = [(args.tool, args.work, i, c) for i, c in enumerate(crops)]
        with concurrent.futures.ProcessPoolExecutor(workers()) as pool:
            done = list(pool.map(one_crop, jobs, chunksize=2))
        rows = [r for r, _ in done]
        losses = [l for _, l in done]
        feats = {n: np.array([r[n] for r in rows], np.float32) for n in rows[0]}
        np.savez(saved, losses=np.array(losses, dtype=object), **feats)
    print("%d features a crop" % feats["cover"].shape[1])

    print()
    print("Changes and their cost in the cover's costs against the ternary bound of the same "
          "costs and bits: all the crops' changes over the bound's, and the median crop's cost "
          "over the bound's (a sum of costs is ruled by the few changes in flat places):")
    print("| bits per pixel | embedder | changes / bound | cost / bound, median crop |")
    print("|---|---|---:|---:|")
    for bpp in PAYLOADS:
        for embedder in EMBEDDERS:
            tag = "%s %.1f" % (embedder, bpp)
            ch = sum(l[tag]["changes"] for l in losses) / sum(l[tag]["bound_changes"] for l in losses)
            di = np.median([l[tag]["distortion"] / l[tag]["bound_distortion"] for l in losses])
            print("| %.1f | %s | %.3f | %.3f |" % (bpp, embedder, ch, di))

    kinds = []
    for bpp in PAYLOADS:
        for e in EMBEDDERS + ("bound",):
            kinds += ["%s %.1f" % (e, bpp), "%s %.1f aware" % (e, bpp)]
    rng = np.random.default_rng(2027)
    splits = list(photo_splits(source, args.splits, rng))
    FEATURES.update(feats)
    jobs = [(train, 1000 + i, kind) for i, train in enumerate(splits) for kind in kinds]
    with concurrent.futures.ProcessPoolExecutor(workers()) as pool:
        pe = list(pool.map(evaluate, jobs, chunksize=1))
    results = {k: np.array([pe[i * len(kinds) + j] for i in range(len(splits))])
               for j, k in enumerate(kinds)}

    def cell(v):
        return "%.3f ± %.3f" % (v.mean(), v.std(ddof=1) / np.sqrt(len(v)))

    for aware in ("", " aware"):
        print()
        print("P_E, %s:" % ("selection-channel-aware" if aware else "plain rich model"))
        print("| bits per pixel | " + " | ".join("%.1f" % b for b in PAYLOADS) + " |")
        print("|---|" + "---:|" * len(PAYLOADS))
        for e, label in (("additive", "sealed, whole (before waves)"),
                         ("waves", "sealed, in waves (synchronised)"),
                         ("bound", "HILL at the ternary bound (simulated)")):
            print("| %s | %s |" % (label, " | ".join(cell(results["%s %.1f%s" % (e, b, aware)])
                                                    for b in PAYLOADS)))
        for a, b, label in (("waves", "bound", "waves - bound"),
                            ("waves", "additive", "waves - whole"),
                            ("bound", "additive", "bound - whole")):
            print("| %s (paired) | %s |" % (label, " | ".join(
                cell(results["%s %.1f%s" % (a, p, aware)] - results["%s %.1f%s" % (b, p, aware)])
                for p in PAYLOADS)))
    print()
    print("targets: waves - bound at least +0.02 at 0.2 and 0.4 with s.e. at most 0.007, "
          "and not below 0 at 0.1; the same ranking selection-channel-aware")


if __name__ == "__main__":
    main()
