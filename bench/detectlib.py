"""What the detectability benches share: Debian's natural photos and their crops, and the FLD
ensemble with its measure."""
import concurrent.futures
import glob
import multiprocessing
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage

# The crops' side; DETECT_CROP sets another.
CROP = int(os.environ.get("DETECT_CROP", "256"))


def photo_paths():
    """The natural photos that Debian ships, by package; abstract and drawn wallpapers left out."""
    found = []
    skimage = "/usr/lib/python3/dist-packages/skimage/data"
    for name in ("astronaut", "chelsea", "coffee", "rocket", "motorcycle_left",
                 "motorcycle_right", "hubble_deep_field", "ihc", "retina"):
        for ext in (".png", ".jpg"):
            if os.path.exists(os.path.join(skimage, name + ext)):
                found.append(os.path.join(skimage, name + ext))
                break
    # Plasma's wallpapers that are photos, the largest rendition of each; the others are drawn.
    for name in ("BytheWater", "ColdRipple", "ColorfulCups", "DarkestHour", "EveningGlow",
                 "FallenLeaf", "Kite", "OneStandsOut", "Path", "Volna", "summer_1am"):
        sizes = glob.glob("/usr/share/wallpapers/%s/contents/images/*" % name)
        sizes = [p for p in sizes if p.endswith((".jpg", ".png", ".jpeg"))]
        if sizes:
            found.append(max(sizes, key=os.path.getsize))
    for path in sorted(glob.glob("/usr/share/backgrounds/mate/nature/*")):
        if path.endswith((".jpg", ".png", ".jpeg")):
            found.append(path)
    # Lomiri's wallpapers of 16.04 and 20.04 that are photos; the others are drawn or rendered.
    for name in ("Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly", "Kleiber_by_Lukas_Baubkus",
                 "Picture_0B_by_freespace", "Picture_1A_by_freespace", "Wine_by_Jakkub_Mede",
                 "aitzgorri_by_Aitzol_Berasategi", "free_by_Peter_Nerlich",
                 "friends_by_Aitzol_Berasategi", "life_by_Aitzol_Berasategi",
                 "picosdeeuropa_by_Aitzol_Berasategi", "seeding_by_Clements_Engelhardt",
                 "sunset_by_Aitzol_Berasategi"):
        path = "/usr/share/backgrounds/%s.jpg" % name
        if os.path.exists(path):
            found.append(path)
    # matplotlib's sample photo.
    grace = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"
    if os.path.exists(grace):
        found.append(grace)
    return found


def read_ppm(path):
    """An 8-bit P6 file, comments allowed in its header."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data[at + 1:at + 1 + width * height * 3], np.uint8)
    return pixels.reshape(height, width, 3)


def write_ppm(path, image):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        f.write(np.ascontiguousarray(image).tobytes())


def crops_of(path, work, index, most):
    """Non-overlapping crops of a photo, decoded to 8-bit sRGB, its shorter side brought to at
    most 2,048 pixels first so that a camera's JPEG blocks and smoothness weigh less."""
    flat = os.path.join(work, "photo%03d.ppm" % index)
    if not os.path.exists(flat):
        small, srgb = flat + ".small.v", flat + ".srgb.v"
        steps = (["vips", "thumbnail", path, small, "8192", "--size", "down", "--height", "2048"],
                 ["vips", "colourspace", small, srgb, "srgb"],
                 ["vips", "extract_band", srgb, flat, "0", "--n", "3"])
        try:
            for step in steps:
                subprocess.run(step, check=True, capture_output=True)
        finally:
            for v in (small, srgb):
                if os.path.exists(v):
                    os.remove(v)
    image = read_ppm(flat)
    if (image[:, :, 0] == image[:, :, 1]).all() and (image[:, :, 1] == image[:, :, 2]).all():
        return []  # grey: the features are per colour channel
    h, w, _ = image.shape
    # Side by side; where that gives the photo fewer than its share, half overlapping.
    stride = CROP if ((h // CROP) * (w // CROP) >= most) else CROP // 2
    out = []
    for y in range(0, h - CROP + 1, stride):
        for x in range(0, w - CROP + 1, stride):
            out.append(image[y:y + CROP, x:x + CROP])
    # Spread the photo's share over its area.
    if len(out) > most:
        pick = np.linspace(0, len(out) - 1, most).round().astype(int)
        out = [out[i] for i in pick]
    return out


def workers():
    """The cores this process may run on: its affinity mask, which taskset narrows, rather than
    the machine's count."""
    return len(os.sched_getaffinity(0))


def fld_draws(d, n, rng, learners=51, subspace=400):
    """What an FLD ensemble draws, in the order that it draws them: each learner's subspace of
    the d features and its bootstrap sample of the n training pairs."""
    draws = []
    for _ in range(learners):
        dims = rng.choice(d, size=min(subspace, d), replace=False)
        boot = rng.integers(0, n, n)
        draws.append((dims, boot))
    return draws


def fld_ensemble(train0, train1, test0, test1, rng, learners=51, subspace=400):
    """Kodovsky's ensemble: Fisher linear discriminants on random subspaces of the features,
    each trained on a bootstrap sample of the training pairs; the test score is the sum of the
    learners' votes."""
    draws = fld_draws(train0.shape[1], len(train0), rng, learners, subspace)
    return fld_vote(train0, train1, test0, test1, draws)


def fld_vote(train0, train1, test0, test1, draws):
    """The ensemble's P_E with the subspaces and bootstrap samples of fld_draws."""
    votes0 = np.zeros(len(test0))
    votes1 = np.zeros(len(test1))
    for dims, boot in draws:
        a, b = train0[boot][:, dims], train1[boot][:, dims]
        mu0, mu1 = a.mean(0), b.mean(0)
        sw = np.cov(a, rowvar=False) + np.cov(b, rowvar=False)
        sw += np.eye(len(dims)) * 1e-10 * max(1.0, np.trace(sw) / len(dims))
        try:
            w = np.linalg.solve(sw, mu1 - mu0)
        except np.linalg.LinAlgError:
            w = np.linalg.lstsq(sw, mu1 - mu0, rcond=None)[0]
        # The threshold that splits this learner's training projections best.
        pa, pb = a @ w, b @ w
        cuts = np.sort(np.concatenate([pa, pb]))
        errs = [(np.mean(pa > t) + np.mean(pb <= t)) for t in cuts[::max(1, len(cuts) // 200)]]
        t = cuts[::max(1, len(cuts) // 200)][int(np.argmin(errs))]
        votes0 += (test0[:, dims] @ w > t)
        votes1 += (test1[:, dims] @ w > t)
    return min_pe(votes0, votes1)


_PAIRS = None  # what the workers of fld_ensembles build each job's training and test sets with


def _fld_job(job):
    key, draws = job
    return fld_vote(*_PAIRS(key), draws)


def fld_ensembles(jobs, pairs):
    """fld_vote of each (key, draws) of jobs, on every core the process may use: pairs(key)
    gives the job's (train0, train1, test0, test1). The workers are forked, so that they inherit
    pairs and the features it reads instead of receiving copies. With the draws made beforehand
    in the order in which fld_ensemble would make them one job after another, the P_E are the
    ones that it would give."""
    global _PAIRS
    _PAIRS = pairs
    try:
        context = multiprocessing.get_context("fork")
        with concurrent.futures.ProcessPoolExecutor(workers(), mp_context=context) as pool:
            return list(pool.map(_fld_job, jobs))
    finally:
        _PAIRS = None


def min_pe(scores0, scores1):
    """The least over thresholds of (false alarms + misses) / 2, class 1 scoring high."""
    best = 0.5
    for t in np.unique(np.concatenate([scores0, scores1, [np.inf]])):
        pe = (np.mean(scores0 >= t) + np.mean(scores1 < t)) / 2
        best = min(best, pe)
    return best


def balanced(c, train, test, label):
    """Covers split at random into two classes of equal size, for training and for testing."""
    def pair(mask):
        a, b = c[mask & label], c[mask & ~label]
        n = min(len(a), len(b))
        return a[:n], b[:n]
    tr0, tr1 = pair(train)
    te0, te1 = pair(test)
    return tr0, tr1, te0, te1


def hill(plane):
    """HILL's cost of a change of each sample of a plane (Li, Wang, Li and Huang, 2014)."""
    kb = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], np.float64)
    r = ndimage.convolve(plane.astype(np.float64), kb, mode="reflect")
    xi = ndimage.uniform_filter(np.abs(r), 3, mode="reflect")
    return ndimage.uniform_filter(np.minimum(1e10, 1 / (xi + 1e-10)), 15, mode="reflect")


def ternary_bound(rho, up_ok, down_ok, bits, log_lambda=40.0, steps=50):
    """The probabilities of a change up and of one down of each element at the ternary bound:
    the Gibbs distribution of the costs rho (changes allowed where up_ok and down_ok), lambda
    found by bisection of its logarithm in [-log_lambda, log_lambda] so that the changes'
    entropy is `bits`."""
    def probabilities(lam):
        w = np.exp(-lam * rho)
        up, down = w * up_ok, w * down_ok
        z = 1 + up + down
        return up / z, down / z, 1 / z

    def entropy(lam):
        total = 0.0
        for p in probabilities(lam):
            q = p[p > 0]
            total -= float((q * np.log2(q)).sum())
        return total

    low, high = -log_lambda, log_lambda
    for _ in range(steps):
        mid = (low + high) / 2
        if entropy(np.exp(mid)) > bits:
            low = mid
        else:
            high = mid
    p_up, p_down, _ = probabilities(np.exp((low + high) / 2))
    return p_up, p_down


def remove_folder(folder):
    """Removes a crop's work folder, which holds files alone."""
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)


def collect_crops(work, count, program):
    """About count crops of Debian's photos, their shares even, and the photo of each."""
    photos = photo_paths()
    if len(photos) < 10:
        sys.exit(program + ": too few photos; make bench installs the wallpaper packages")
    per_photo = max(1, -(-count // len(photos)))
    crops, source = [], []
    for i, path in enumerate(photos):
        try:
            got = crops_of(path, work, i, per_photo)
        except subprocess.CalledProcessError:
            continue
        crops += got
        source += [i] * len(got)
    return crops, np.array(source)


def photo_splits(source, count, rng):
    """count splits of the crops by photo: the mask of the training half of each."""
    seen = np.unique(source)
    for _ in range(count):
        half = rng.choice(seen, size=len(seen) // 2, replace=False)
        yield np.isin(source, half)
