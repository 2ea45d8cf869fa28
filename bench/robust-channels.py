#!/usr/bin/python3
"""How robust sealing survives the channels it is made for, and what it costs the picture.

Each of the 24 largest of Debian's photos (of at least 0.2 Mpx) is sealed with 13 keys at the
limit (1,000 plain bytes per megapixel of the saved image), once for each preset, and each image
is sent through the preset's channels: other encoders (cjpeg, ImageMagick, libvips) at other qualities, a double
recompression, tables that no encoder of the grid's family writes, and the messenger's own
save. Reported for each channel: the embeddings that `stego-decrypt --sealed` opened, and the
raw bit errors (the parity of the coefficients that the layout reads, against the grid, over
every element), mean and worst photo. Then, for each photo and preset once, the change that
sealing makes to the plain save at the grid quality (PSNR over red, green and blue, SSIM of
the luma) and the changes per payload byte.

Usage: bench/robust-channels.py QUORLIX_CLI JPEG_COEFFICIENTS WORK_DIR [--photos N] [--keys N]
       [--least-mpx M] [--jobs N]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from detectlib import photo_paths, read_ppm, workers, write_ppm  # noqa: E402

GRID = {"social": (70, 0), "messenger": (60, 1600)}
NATURAL = [1, 8, 16, 9, 2, 3, 10, 17, 24, 32]
STANDARD_LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
# Annex K's luma table reshaped after Klein, Silverstein and Carney, and a flatter chroma one.
OTHER_TABLES = (
    "10 12 14 19 26 38 57 86 12 18 21 28 35 41 54 76 14 21 25 32 44 63 92 136 "
    "19 28 32 41 54 75 107 157 26 35 44 54 70 95 132 190 38 41 63 75 95 125 170 239 "
    "57 54 92 107 132 170 227 255 86 76 136 157 190 239 255 255\n"
    "17 18 24 47 99 99 99 99 18 21 26 66 99 99 99 99 24 26 56 99 99 99 99 99 "
    "47 66 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 "
    "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99\n")
IMAGEMAGICK = shutil.which("convert-im6.q16") or "convert"


def grid_table(quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return np.clip((np.array(STANDARD_LUMA) * scale + 50) // 100, 1, 255).reshape(8, 8)


def saved_size(preset, width, height):
    limit = GRID[preset][1]
    longer = max(width, height)
    if limit == 0 or longer <= limit:
        return width, height
    scaled = lambda side: max(1, int(np.floor(side * limit / longer + 0.5)))  # noqa: E731
    return (limit if width >= height else scaled(width), limit if height > width else scaled(height))


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def cjpeg(source, out, *options):
    ppm = out + ".ppm"
    run("djpeg", "-outfile", ppm, source)
    run("cjpeg", *options, "-outfile", out, ppm)
    os.remove(ppm)


def channels(preset, folder):
    """The channels of a preset: name, and a function from the image to what comes out."""
    tables = os.path.join(folder, "tables.txt")
    if preset == "social":
        return [
            ("cjpeg, quality 70", lambda i, o: cjpeg(i, o, "-quality", "70")),
            ("cjpeg, quality 85", lambda i, o: cjpeg(i, o, "-quality", "85")),
            ("ImageMagick, quality 75", lambda i, o: run(IMAGEMAGICK, i, "-quality", "75", o)),
            ("libvips, quality 80", lambda i, o: run("vips", "copy", i, o + "[Q=80]")),
            ("cjpeg 85, then 75", lambda i, o: (cjpeg(i, o + ".85.jpg", "-quality", "85"),
                                               cjpeg(o + ".85.jpg", o, "-quality", "75"))),
            ("other tables, quality 75",
             lambda i, o: cjpeg(i, o, "-qtables", tables, "-quality", "75")),
        ]
    return [
        ("cjpeg, quality 60", lambda i, o: cjpeg(i, o, "-quality", "60")),
        ("cjpeg, quality 80", lambda i, o: cjpeg(i, o, "-quality", "80")),
        ("ImageMagick, quality 70", lambda i, o: run(IMAGEMAGICK, i, "-quality", "70", o)),
    ]


def read_coefficients(tool, path):
    raw = subprocess.run([tool, path], check=True, capture_output=True).stdout
    wb, hb = np.frombuffer(raw[:8], "<u4")
    quant = np.frombuffer(raw[8:136], "<u2").astype(np.float64)
    coef = np.frombuffer(raw[136:], "<i2").reshape(hb * wb, 64).astype(np.int64)
    return coef, quant


def parities(coef, quant, grid):
    v = coef[:, NATURAL] * (quant[NATURAL] / grid.ravel()[NATURAL])
    return np.floor(np.abs(v) + 0.5).astype(np.int64) & 1


def one_embedding(job):
    cli, tool, work, photo, path, key_index = job
    folder = os.path.join(work, "e%02d-%02d" % (photo, key_index))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tables.txt"), "w") as f:
        f.write(OTHER_TABLES)
    key = os.path.join(folder, "key")
    with open(key, "w") as f:
        f.write("robust channel bench %d %d\n" % (photo, key_index))
    header = subprocess.run(["vipsheader", "-f", "width", path], capture_output=True, text=True)
    width = int(header.stdout)
    height = int(subprocess.run(["vipsheader", "-f", "height", path], capture_output=True,
                                text=True).stdout)
    rng = np.random.default_rng(1000 * photo + key_index)
    out = {}
    for preset in GRID:
        w, h = saved_size(preset, width, height)
        plain = os.path.join(folder, "plain")
        payload = rng.bytes(w * h // 1000)
        with open(plain, "wb") as f:
            f.write(payload)
        robust = os.path.join(folder, preset + ".jpg")
        run(cli, "stego-encrypt", "--robust=" + preset, "--key-file", key, "-o", robust, plain,
            os.path.join(folder, "sealed.bin"), path)
        sent, _ = read_coefficients(tool, robust)
        grid = grid_table(GRID[preset][0])
        sent_bits = parities(sent, grid.ravel().astype(np.float64), grid)
        for name, channel in channels(preset, folder):
            received = os.path.join(folder, "received.jpg")
            channel(robust, received)
            back = os.path.join(folder, "back")
            done = subprocess.run([cli, "stego-decrypt", "--sealed", "--key-file", key, received,
                                   os.path.join(folder, "extracted"), back], capture_output=True)
            opened = done.returncode == 0 and open(back, "rb").read() == payload
            coef, quant = read_coefficients(tool, received)
            errors = float(np.mean(parities(coef, quant, grid) != sent_bits)) \
                if coef.shape == sent.shape else 0.5
            out[(preset, name)] = (opened, errors)
            for leftover in (back, os.path.join(folder, "extracted"), received):
                if os.path.exists(leftover):
                    os.remove(leftover)
        if key_index == 0:
            out[(preset, "picture")] = picture_cost(path, preset, robust, sent, w, h, folder,
                                                    len(payload))
    shutil.rmtree(folder)
    return photo, out


def luma(rgb):
    return rgb.astype(np.float64) @ np.array([0.299, 0.587, 0.114])


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse > 0 else float("inf")


def picture_cost(path, preset, robust, sent, w, h, folder, payload_bytes):
    """The robust image against the plain save at the grid of the same picture: PSNR, SSIM of
    the luma and the coefficients changed per payload byte."""
    from skimage.metrics import structural_similarity
    # The cover as the tool decodes it (its colour profile applied, turned upright): saved by
    # hide with an empty payload, which changes only the low bits of its first 8 pixels.
    decoded = os.path.join(folder, "cover.ppm")
    empty = os.path.join(folder, "empty")
    open(empty, "wb").close()
    run(CLI, "hide", "-o", os.path.join(folder, "cover.png"), path, empty)
    run("vips", "extract_band", os.path.join(folder, "cover.png"), decoded, "0", "--n", "3")
    picture = read_ppm(decoded)
    if (w, h) != (picture.shape[1], picture.shape[0]):
        resized = os.path.join(folder, "resized.ppm")
        run("vips", "resize", decoded, resized, "%r" % (w / picture.shape[1]), "--vscale",
            "%r" % (h / picture.shape[0]), "--kernel", "lanczos3")
        picture = read_ppm(resized)
    quality = str(GRID[preset][0])
    ppm = os.path.join(folder, "plain.ppm")
    write_ppm(ppm, picture)
    run("cjpeg", "-quality", quality, "-outfile", os.path.join(folder, "plain.jpg"), ppm)
    run("djpeg", "-outfile", ppm, os.path.join(folder, "plain.jpg"))
    plain = read_ppm(ppm)
    run("djpeg", "-outfile", os.path.join(folder, "robust.ppm"), robust)
    stego = read_ppm(os.path.join(folder, "robust.ppm"))
    plain_coef, _ = read_coefficients(TOOL, os.path.join(folder, "plain.jpg"))
    changes = int(np.count_nonzero(plain_coef != sent))
    return (psnr(plain, stego), structural_similarity(luma(plain), luma(stego), data_range=255),
            changes / payload_bytes)


TOOL = CLI = None


def init(tool, cli):
    global TOOL, CLI
    TOOL, CLI = tool, cli


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("tool")
    parser.add_argument("work")
    parser.add_argument("--photos", type=int, default=24)
    parser.add_argument("--keys", type=int, default=13)
    parser.add_argument("--least-mpx", type=float, default=0.2)
    parser.add_argument("--jobs", type=int, default=workers())
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    # The photos that the tool takes as covers (it refuses a few wallpapers as damaged).
    photos = [p for p in photo_paths()
              if subprocess.run([args.cli, "capacity", "--robust", p],
                                capture_output=True).returncode == 0]
    sizes = []
    for p in photos:
        head = subprocess.run(["vipsheader", "-f", "width", p], capture_output=True, text=True)
        head2 = subprocess.run(["vipsheader", "-f", "height", p], capture_output=True, text=True)
        sizes.append(int(head.stdout) * int(head2.stdout))
    # Photos as people share them: smaller ones spend a larger share on the head.
    order = [i for i in sorted(range(len(photos)), key=lambda i: -sizes[i])
             if sizes[i] >= args.least_mpx * 1e6][:args.photos]
    if len(order) < 20:
        sys.exit("robust-channels: too few photos; make bench installs the wallpaper packages")
    chosen = [photos[i] for i in sorted(order)]
    print("%d photos of %.1f to %.1f Mpx, %d keys each: %d embeddings per channel" % (
        len(chosen), min(sizes[i] for i in order) / 1e6, max(sizes[i] for i in order) / 1e6,
        args.keys, len(chosen) * args.keys))
    jobs = [(args.cli, args.tool, args.work, p, path, k)
            for p, path in enumerate(chosen) for k in range(args.keys)]
    results = {}
    with concurrent.futures.ProcessPoolExecutor(args.jobs, initializer=init,
                                                initargs=(args.tool, args.cli)) as pool:
        for photo, out in pool.map(one_embedding, jobs):
            for what, value in out.items():
                results.setdefault(what, []).append((photo, value))

    print()
    print("| preset | channel | opened | raw bit errors, mean (worst photo) |")
    print("|---|---|---:|---:|")
    for preset in GRID:
        for name, _ in channels(preset, ""):
            rows = results[(preset, name)]
            opened = sum(1 for _, (ok, _) in rows if ok)
            by_photo = {}
            for photo, (_, errors) in rows:
                by_photo.setdefault(photo, []).append(errors)
            worst = max(np.mean(v) for v in by_photo.values())
            mean = np.mean([e for _, (_, e) in rows])
            print("| %s | %s | %d/%d | %.2f%% (%.2f%%) |" % (
                preset, name, opened, len(rows), 100 * mean, 100 * worst))
    print()
    print("| preset | PSNR against the plain save, mean (least) | SSIM of the luma, mean (least)"
          " | changes per payload byte |")
    print("|---|---:|---:|---:|")
    for preset in GRID:
        rows = np.array([v for _, v in results[(preset, "picture")]])
        print("| %s | %.1f dB (%.1f) | %.4f (%.4f) | %.1f |" % (
            preset, rows[:, 0].mean(), rows[:, 0].min(), rows[:, 1].mean(), rows[:, 1].min(),
            rows[:, 2].mean()))
    print()
    print("targets: at least 99% opened on every channel; PSNR at least 47 dB")


if __name__ == "__main__":
    main()
