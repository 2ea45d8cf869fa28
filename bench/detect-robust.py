#!/usr/bin/python3
"""How much easier a trained detector finds robust sealing than sealing, at the same payload.

The detector of the JPEG detectability bench (bench/detect-jpeg.py): DCTR features of the luma
and the FLD ensemble, split by source photo. Covers are grey crops of Debian's photos saved by
cjpeg at quality 70, the social preset's grid, as a plain save would be; against them, the
robust image of the same crop (`stego-encrypt --robust`), and the cover sealed in its
coefficients (`stego-encrypt --sealed`) with the same payload, at 1,000 and 250 bytes per
megapixel. Crops are 512 x 512 (DETECT_CROP sets another side): there the head takes a larger
share of a crop's elements than of a photo's, so robust sealing shows about 1.6 times the
changes per element that it makes in a 4 Mpx photo, and these figures overstate how visible it
is there.

Usage: bench/detect-robust.py QUORLIX_CLI JPEG_COEFFICIENTS WORK_DIR [--crops N] [--splits N]
"""
import argparse
import concurrent.futures
import importlib.util
import os
import subprocess
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("DETECT_CROP", "512")
sys.path.insert(0, here)
from detectlib import (CROP, collect_crops, fld_ensemble, photo_splits,  # noqa: E402
                       remove_folder, workers)

found = importlib.util.spec_from_file_location("detect_jpeg", os.path.join(here, "detect-jpeg.py"))
detect_jpeg = importlib.util.module_from_spec(found)
found.loader.exec_module(detect_jpeg)

QUALITY = 70
PAYLOADS = (1000, 250)  # plain bytes per megapixel
KEY = "robust detectability bench key\n"


def one_crop(job):
    cli, tool, work, index, crop = job
    folder = os.path.join(work, "r%05d" % index)
    os.makedirs(folder, exist_ok=True)
    grey = np.round(crop @ np.array([0.299, 0.587, 0.114])).clip(0, 255).astype(np.uint8)
    ppm = os.path.join(folder, "crop.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]))
        f.write(np.repeat(grey[:, :, None], 3, axis=2).tobytes())
    key = os.path.join(folder, "key")
    with open(key, "w") as f:
        f.write(KEY)
    cover = os.path.join(folder, "cover.jpg")
    subprocess.run(["cjpeg", "-quality", str(QUALITY), "-outfile", cover, ppm], check=True)
    features = lambda path: detect_jpeg.dctr(  # noqa: E731
        detect_jpeg.decompress(*detect_jpeg.read_coefficients(tool, path)), QUALITY)
    rows = {"cover": features(cover)}
    rng = np.random.default_rng(index)
    for per_mpx in PAYLOADS:
        plain = os.path.join(folder, "plain")
        with open(plain, "wb") as f:
            f.write(rng.bytes(grey.size * per_mpx // 1000000))
        for kind, options, source in (("robust", ["--robust"], ppm), ("sealed", ["--sealed"], cover)):
            out = os.path.join(folder, kind + ".jpg")
            done = subprocess.run([cli, "stego-encrypt", *options, "--key-file", key, "-o", out,
                                   plain, os.path.join(folder, "sealed.bin"), source],
                                  capture_output=True)
            if done.returncode != 0:
                continue  # too flat for the sealed JPEG's limit: it counts for robust alone
            rows["%s %d" % (kind, per_mpx)] = features(out)
    remove_folder(folder)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("tool")
    parser.add_argument("work")
    parser.add_argument("--crops", type=int, default=600)
    parser.add_argument("--splits", type=int, default=10)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    crops, source = collect_crops(args.work, args.crops, "detect-robust")
    print("%d grey crops of %d x %d from %d photos" % (len(crops), CROP, CROP, len(set(source))))
    jobs = [(args.cli, args.tool, args.work, i, c) for i, c in enumerate(crops)]
    with concurrent.futures.ProcessPoolExecutor(workers()) as pool:
        done = list(pool.map(one_crop, jobs, chunksize=2))
    names = sorted({n for r in done for n in r if n != "cover"})
    rng = np.random.default_rng(2027)
    results, counts = {}, {}
    for n in names:
        # Each kind over the crops that hold it: a sealed JPEG's limit leaves out flat ones.
        have = np.array([n in r for r in done])
        c = np.array([r["cover"] for r, h in zip(done, have) if h])
        s = np.array([r[n] for r, h in zip(done, have) if h])
        counts[n] = int(have.sum())
        results[n] = []
        for train in photo_splits(source[have], args.splits, rng):
            test = ~train
            results[n].append(fld_ensemble(c[train], s[train], c[test], s[test], rng,
                                           subspace=800))
    print()
    print("| P_E, quality %d | %s |" % (QUALITY, " | ".join("%d B per Mpx" % p for p in PAYLOADS)))
    print("|---|" + "---:|" * len(PAYLOADS))
    for kind, label in (("robust", "robust (social)"), ("sealed", "sealed into the plain save")):
        cells = []
        for p in PAYLOADS:
            v = np.array(results["%s %d" % (kind, p)])
            cells.append("%.3f ± %.3f (%d crops)" % (v.mean(), v.std(ddof=1) / np.sqrt(len(v)),
                                                  counts["%s %d" % (kind, p)]))
        print("| %s | %s |" % (label, " | ".join(cells)))
    print()
    print("P_E 0.5 is a detector that guesses; robust sealing is easier to detect than sealing")


if __name__ == "__main__":
    main()
