#!/usr/bin/python3
"""How well a trained detector finds sealed JPEGs, against nsF5 and the best that UERD costs
allow.

The detector is the field's standard for JPEG images: DCTR features (Holub and Fridrich, 2015;
8,000 of them) with the FLD ensemble of the spatial bench. Covers are 256 x 256 grey crops of
the natural photos that Debian ships, compressed by cjpeg at quality 75 and 90, split by
source photo ten times. Compared, at the same number of bits: QUORLIX's real output; J-UNIWARD simulated at the
ternary bound, the other cost QUORLIX could use; nsF5
(Fridrich, Pevny and Kodovsky, 2007) simulated at its bound, each non-zero AC coefficient
moved one towards zero with the probability that wet paper codes need; and ternary embedding
simulated at the rate-distortion bound of UERD costs, as QUORLIX computes them. Every image is
decompressed the same way, from its coefficients, for the features.

With --seal-bench, the sealed JPEGs of the writer before waves (bench/seal_bench additive: each
segment at once, with UERD's costs alone) and of the writer in waves with costs synchronised
across the block boundaries (bench/seal_bench synchronised) are compared too.

Usage: bench/detect-jpeg.py QUORLIX_CLI JPEG_COEFFICIENTS WORK_DIR [--crops N] [--splits N]
       [--seal-bench SEAL_BENCH]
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
from detectlib import (CROP, collect_crops, fld_draws, fld_ensembles,  # noqa: E402
                       photo_splits, remove_folder, ternary_bound, workers)

QUALITIES = (75, 90)
# Payloads, in bits of the sealed file's body per non-zero AC coefficient.
PAYLOADS = (0.1, 0.2)
KEY = "jpeg detectability bench key\n"
T = 4
# What a sealed JPEG carries besides its body: the masked salt and the header of one segment.
OVERHEAD_BITS = 128 + 8 * (21 + 4)


def read_coefficients(tool, path):
    raw = subprocess.run([tool, path], check=True, capture_output=True).stdout
    wb, hb = np.frombuffer(raw[:8], "<u4")
    quant = np.frombuffer(raw[8:136], "<u2").astype(np.float64).reshape(8, 8)
    coef = np.frombuffer(raw[136:], "<i2").reshape(hb, wb, 8, 8).astype(np.int32)
    return coef, quant


def dct_matrix():
    m = np.zeros((8, 8))
    for k in range(8):
        w = np.sqrt(1 / 8) if k == 0 else np.sqrt(2 / 8)
        for n in range(8):
            m[k, n] = w * np.cos(np.pi * k * (2 * n + 1) / 16)
    return m


DCT = dct_matrix()


def decompress(coef, quant):
    """The pixels of the coefficients, not rounded, as DCTR reads them."""
    blocks = coef * quant
    pixels = np.einsum("km,abkl,ln->ambn", DCT, blocks, DCT) + 128
    hb, _, wb, _ = pixels.shape
    return pixels.reshape(hb * 8, wb * 8)


def dctr(x, quality):
    """DCTR: the image filtered by each of the 64 DCT basis patterns, quantised with step q and
    truncated at T, in histograms for each of the 25 phases (a, b) that are alike after
    folding a and b about 4."""
    q = 8 * (2 - quality / 50)
    fold = np.minimum(np.arange(8), 8 - np.arange(8))  # 0 1 2 3 4 3 2 1
    rows = [ndimage.correlate1d(x, DCT[k], axis=0, mode="constant")[4:-3] for k in range(8)]
    feats = []
    for k in range(8):
        for l in range(8):
            u = ndimage.correlate1d(rows[k], DCT[l], axis=1, mode="constant")[:, 4:-3]
            v = np.minimum(np.round(np.abs(u) / q), T).astype(np.int64)
            h, w = v.shape
            a = fold[np.arange(h) % 8][:, None]
            b = fold[np.arange(w) % 8][None, :]
            phase = (a * 5 + b)
            hist = np.bincount((phase * (T + 1) + v).ravel(), minlength=25 * (T + 1))
            hist = hist.reshape(25, T + 1).astype(np.float64)
            feats.append((hist / np.maximum(hist.sum(1, keepdims=True), 1)).ravel())
    return np.concatenate(feats)


def nonzero_ac(coef):
    ac = coef.copy()
    ac[:, :, 0, 0] = 0
    return int(np.count_nonzero(ac))


def entropy2(p):
    p = np.clip(p, 1e-300, 1)
    q = np.clip(1 - p, 1e-300, 1)
    return -(p * np.log2(p) + q * np.log2(q))


def nsf5(coef, bits, rng):
    """Each non-zero AC coefficient moved one towards zero with the probability beta at which
    wet paper codes carry the bits: bits = n h(beta)."""
    ac = coef.copy()
    ac[:, :, 0, 0] = 0
    mask = ac != 0
    n = int(mask.sum())
    alpha = min(bits / n, 1.0)
    low, high = 0.0, 0.5
    for _ in range(60):
        mid = (low + high) / 2
        if entropy2(mid) < alpha:
            low = mid
        else:
            high = mid
    change = mask & (rng.random(coef.shape) < (low + high) / 2)
    out = coef.copy()
    out[change] -= np.sign(coef[change])
    return out


def uerd_costs(coef, quant):
    """UERD, as sealed/jpeg_carrier.cc computes it."""
    energy = (np.abs(coef) * quant).sum(axis=(2, 3)) - np.abs(coef[:, :, 0, 0]) * quant[0, 0]
    around = np.zeros_like(energy)
    around[1:] += energy[:-1]
    around[:-1] += energy[1:]
    around[:, 1:] += energy[:, :-1]
    around[:, :-1] += energy[:, 1:]
    den = energy + 0.25 * around
    inverse = np.where(den > 0, np.minimum(1e10, 1 / np.where(den > 0, den, 1)), 1e10)
    q = quant.copy()
    q[0, 0] = 0.5 * (quant[0, 1] + quant[1, 0])
    return inverse[:, :, None, None] * q[None, None]


# J-UNIWARD's wavelet filters (Daubechies 8): the high-pass decomposition filter, and the
# low-pass one from it.
HPDF = np.array([-0.05441584224310401, 0.31287159091429995, -0.6756307362972898,
                 0.5853546836542067, 0.015829105256349306, -0.2840155429615469,
                 -0.0004724845739132828, 0.12874742662047847, 0.017369301001807547,
                 -0.044088253930794755, -0.013981027917398282, 0.008746094047405777,
                 0.004870352993451574, -0.00039174037337694705, -0.0006754494064505693,
                 -0.00011747678412476953])
LPDF = (-1.0) ** np.arange(16) * HPDF[::-1]
SIGMA = 2.0 ** -6


def juniward_costs(coef, quant):
    """J-UNIWARD (Holub, Fridrich and Denemark, 2014): a change of coefficient (a, b) of a block
    costs the sum, over the three directional wavelet residuals, of the change it makes to the
    residual relative to the residual's size, q |F * basis| / (sigma + |F * X|). Each filter
    and each basis pattern is an outer product, so each cost is a separable sum over the 23 x 23
    pixels that the change reaches."""
    x = decompress(coef, quant)
    h, w = x.shape
    hb, wb = coef.shape[:2]
    pad = 15
    xp = np.pad(x, ((pad, pad + 8), (pad, pad + 8)), mode="symmetric")
    rho = np.zeros(coef.shape)
    for rows, cols in ((LPDF, HPDF), (HPDF, LPDF), (HPDF, HPDF)):
        # R(y) = sum_t F(t) X(y - t), for y from 0 to the image's end and 22 past it.
        r = ndimage.convolve1d(xp, rows, axis=0, mode="constant", origin=-8)
        r = ndimage.convolve1d(r, cols, axis=1, mode="constant", origin=-8)
        z = 1 / (SIGMA + np.abs(r[pad:pad + h + 22 + 1, pad:pad + w + 22 + 1]))
        # The impact of basis pattern k along one axis: |filter * c_k|, 23 long.
        p = np.abs(np.array([np.convolve(rows, DCT[k]) for k in range(8)]))  # (8, 23)
        q = np.abs(np.array([np.convolve(cols, DCT[k]) for k in range(8)]))
        # Windows of 23 x 23 pixels from each block's corner.
        idx_r = (8 * np.arange(hb))[:, None] + np.arange(23)[None, :]  # (hb, 23)
        idx_c = (8 * np.arange(wb))[:, None] + np.arange(23)[None, :]
        win = z[idx_r[:, None, :, None], idx_c[None, :, None, :]]  # (hb, wb, 23, 23)
        rho += np.einsum("as,bt,ijst->ijab", p, q, win)
    rho *= quant[None, None]
    return np.minimum(rho, 1e13)


def bound(coef, quant, bits, rng, costs=uerd_costs):
    rho = costs(coef, quant)
    p_up, p_down = ternary_bound(rho, coef < 1023, coef > -1023, bits, log_lambda=60.0, steps=60)
    u = rng.random(coef.shape)
    return coef + (u < p_up) - ((u >= p_up) & (u < p_up + p_down))


def one_crop(job):
    cli, tool, work, index, crop, whole_tool = job
    folder = os.path.join(work, "j%05d" % index)
    os.makedirs(folder, exist_ok=True)
    grey = np.round(crop @ np.array([0.299, 0.587, 0.114])).clip(0, 255).astype(np.uint8)
    pgm = os.path.join(folder, "cover.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]) + grey.tobytes())
    key = os.path.join(folder, "key")
    with open(key, "w") as f:
        f.write(KEY)
    rows = {}
    for quality in QUALITIES:
        cover = os.path.join(folder, "cover%d.jpg" % quality)
        subprocess.run(["cjpeg", "-quality", str(quality), "-outfile", cover, pgm], check=True)
        coef, quant = read_coefficients(tool, cover)
        rows["cover %d" % quality] = dctr(decompress(coef, quant), quality)
        nz = nonzero_ac(coef)
        if int(min(PAYLOADS) * nz / 8) < 17:
            return None  # too flat to seal anything in: no crop of this kind is counted
        for alpha in PAYLOADS:
            seed = int.from_bytes(hashlib.sha256(b"%d %d %f" % (index, quality, alpha)).digest()[:8],
                                  "little")
            rng = np.random.default_rng(seed)
            body = int(alpha * nz / 8)
            plain = os.path.join(folder, "plain")
            with open(plain, "wb") as f:
                f.write(rng.bytes(max(0, body - 16)))
            sealed = os.path.join(folder, "sealed.jpg")
            done = subprocess.run([cli, "stego-encrypt", "--sealed", "--key-file", key, "-o",
                                   sealed, plain, os.path.join(folder, "sealed.bin"), cover],
                                  capture_output=True)
            if done.returncode != 0:
                raise RuntimeError(done.stderr.decode())
            stego, _ = read_coefficients(tool, sealed)
            tag = "%d %.1f" % (quality, alpha)
            rows["sealed " + tag] = dctr(decompress(stego, quant), quality)
            if whole_tool:
                for kind, mode in (("whole", "additive"), ("synchronised", "synchronised")):
                    other = os.path.join(folder, kind + ".jpg")
                    subprocess.run([whole_tool, mode, key, plain, cover, other, "1"], check=True,
                                   capture_output=True)
                    stego, _ = read_coefficients(tool, other)
                    rows[kind + " " + tag] = dctr(decompress(stego, quant), quality)
            bits = 8 * body + OVERHEAD_BITS
            rows["nsF5 " + tag] = dctr(decompress(nsf5(coef, bits, rng), quant), quality)
            rows["bound " + tag] = dctr(decompress(bound(coef, quant, bits, rng), quant), quality)
            rows["juniward " + tag] = dctr(
                decompress(bound(coef, quant, bits, rng, juniward_costs), quant), quality)
    remove_folder(folder)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("tool")
    parser.add_argument("work")
    parser.add_argument("--crops", type=int, default=1600)
    parser.add_argument("--splits", type=int, default=10)
    parser.add_argument("--seal-bench", default="")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    crops, source = collect_crops(args.work, args.crops, "detect-jpeg")
    print("%d grey crops of %d x %d from %d photos" % (len(crops), CROP, CROP, len(set(source))))
    jobs = [(args.cli, args.tool, args.work, i, c, args.seal_bench) for i, c in enumerate(crops)]
    with concurrent.futures.ProcessPoolExecutor(workers()) as pool:
        done = list(pool.map(one_crop, jobs, chunksize=4))
    kept = [i for i, r in enumerate(done) if r is not None]
    rows = [done[i] for i in kept]
    source = source[kept]
    print("%d of them hold a sealed file at every payload" % len(rows))
    feats = {n: np.array([r[n] for r in rows]) for n in rows[0]}

    # Each split's ensembles draw after the split itself, as they would one after another.
    rng = np.random.default_rng(2027)
    names = [n for n in feats if not n.startswith("cover")]
    splits, jobs = [], []
    for train in photo_splits(source, args.splits, rng):
        splits.append(train)
        for n in names:
            draws = fld_draws(feats[n].shape[1], int(train.sum()), rng, subspace=800)
            jobs.append(((len(splits) - 1, n), draws))

    def pairs(key):
        train = splits[key[0]]
        c, s = feats["cover " + key[1].split()[1]], feats[key[1]]
        return c[train], s[train], c[~train], s[~train]

    results = {n: [] for n in names}
    for ((_, n), _), pe in zip(jobs, fld_ensembles(jobs, pairs)):
        results[n].append(pe)

    def cell(n):
        v = np.array(results[n])
        return "%.3f ± %.3f" % (v.mean(), v.std(ddof=1) / np.sqrt(len(v)))

    print()
    header = ["quality %d, %.1f" % (q, a) for q in QUALITIES for a in PAYLOADS]
    print("| P_E, bits per non-zero AC coefficient | " + " | ".join(header) + " |")
    print("|---|" + "---:|" * len(header))
    kinds = [("sealed", "sealed (UERD, in waves)")]
    if args.seal_bench:
        kinds.append(("whole", "sealed before waves (UERD, each segment at once)"))
        kinds.append(("synchronised", "sealed in waves, synchronised across block boundaries"))
    for kind, label in kinds + [("bound", "UERD at the ternary bound (simulated)"),
                        ("juniward", "J-UNIWARD at the ternary bound (simulated)"),
                        ("nsF5", "nsF5 (simulated)")]:
        print("| %s | %s |" % (label, " | ".join(cell("%s %d %.1f" % (kind, q, a))
                                                 for q in QUALITIES for a in PAYLOADS)))
    gaps = []
    for q in QUALITIES:
        for a in PAYLOADS:
            tag = "%d %.1f" % (q, a)
            gaps.append("%+.3f / %+.3f" % (
                np.mean(results["bound " + tag]) - np.mean(results["sealed " + tag]),
                np.mean(results["sealed " + tag]) - np.mean(results["nsF5 " + tag])))
    print("| bound - sealed / sealed - nsF5 | " + " | ".join(gaps) + " |")
    if args.seal_bench:
        paired = []
        for q in QUALITIES:
            for a in PAYLOADS:
                d = np.array(results["sealed %d %.1f" % (q, a)]) - np.array(results["whole %d %.1f" % (q, a)])
                paired.append("%+.3f ± %.3f" % (d.mean(), d.std(ddof=1) / np.sqrt(len(d))))
        print("| waves - before waves (paired) | " + " | ".join(paired) + " |")
        paired = []
        for q in QUALITIES:
            for a in PAYLOADS:
                d = (np.array(results["synchronised %d %.1f" % (q, a)]) -
                     np.array(results["whole %d %.1f" % (q, a)]))
                paired.append("%+.3f ± %.3f" % (d.mean(), d.std(ddof=1) / np.sqrt(len(d))))
        print("| synchronised - before waves (paired) | " + " | ".join(paired) + " |")
    print()
    print("targets: sealed within 0.03 of the bound, and at least 0.05 above nsF5")


if __name__ == "__main__":
    main()
