#!/usr/bin/python3
"""Decodes every good file of the image corpus with our library and with the reference decoders of
its format, and prints how far ours is from the closest reference.

    scripts/corpus-compare.py [--build DIR] [--corpus DIR] [--only FOLDER[,FOLDER]] [--all]

Needs build/bin/ie_topam and the packages of scripts/install-deps.sh. Prints one line per file
that is not read or differs from every reference by more than the format's tolerance (--all: every
file), then a summary per folder. Colours of fully transparent pixels are not compared; alpha is
compared where both sides have it, and a file with transparency on one side only is reported.
"""
import argparse
import io
import os
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

# Largest channel difference still counted as a match, by folder: lossy formats decode
# differently by a little in every library.
# Samples of more than 8 bits round to 8 differently (high byte or nearest). Bit fields of BMP
# files: we round value * 255 / max where the references repeat the top bits or cut the fraction.
TOLERANCE = {"jpeg": 3, "jp2": 2, "dicom": 2, "avi": 3, "tiff": 1, "psd": 1, "bmp": 1}

# Folders whose renderings are not pixel-exact across renderers.
SKIP = {"wmf", "emf", "bad"}


class Picture:
    def __init__(self, width, height, rgba, has_alpha):
        self.width, self.height, self.rgba, self.has_alpha = width, height, rgba, has_alpha


def parse_pnm(data):
    """PNM/PAM bytes to a Picture (8-bit RGBA); None when unreadable."""
    try:
        im = Image.open(io.BytesIO(data))
        im.load()
    except Exception:
        return parse_pam(data)
    return from_pil(im)


def parse_pam(data):
    if not data.startswith(b"P7"):
        return None
    head, _, body = data.partition(b"ENDHDR\n")
    fields = {}
    for line in head.split(b"\n")[1:]:
        parts = line.split()
        if len(parts) >= 2:
            fields[parts[0]] = parts[1]
    w, h, d, m = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
    bps = 2 if m > 255 else 1
    out = bytearray(w * h * 4)
    n = w * h
    if len(body) < n * d * bps:
        return None
    for i in range(n):
        vals = []
        for c in range(d):
            at = (i * d + c) * bps
            v = body[at] if bps == 1 else (body[at] << 8 | body[at + 1])
            vals.append((v * 255 + m // 2) // m)
        if d <= 2:
            rgb = [vals[0]] * 3
            a = vals[1] if d == 2 else 255
        else:
            rgb = vals[:3]
            a = vals[3] if d >= 4 else 255
        out[i * 4:i * 4 + 4] = bytes(rgb + [a])
    return Picture(w, h, bytes(out), d in (2, 4))


def from_pil(im):
    alpha = "A" in im.getbands() or "transparency" in im.info or im.mode in ("RGBa", "La", "PA")
    if im.mode in ("I;16", "I;16B", "I;16L", "I"):
        im = im.point(lambda v: v / 256).convert("L")
    rgba = im.convert("RGBA")
    return Picture(im.size[0], im.size[1], rgba.tobytes(), alpha)


def run(cmd, timeout=60):
    try:
        r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 and r.stdout else None


def q(s):
    return "'" + s.replace("'", "'\\''") + "'"


def pil(path):
    try:
        im = Image.open(path)
        im.load()
        return from_pil(im)
    except Exception:
        return None


def command(template):
    def decode(path):
        data = run(template.format(f=q(path)))
        return parse_pnm(data) if data else None
    return decode


def tiff_rgba(path):
    with tempfile.TemporaryDirectory() as t:
        out = os.path.join(t, "o.tif")
        if run("tiff2rgba -c none {} {} && echo ok".format(q(path), q(out))) is None:
            return None
        try:
            im = Image.open(out)
            im.load()
        except Exception:
            return None
        # tiff2rgba stores associated alpha, which PIL divides out again.
        p = from_pil(im)
        all_opaque = all(p.rgba[i] == 255 for i in range(3, len(p.rgba), 4))
        p.has_alpha = p.has_alpha and not all_opaque
        return p


def opj(path):
    with tempfile.TemporaryDirectory() as t:
        out = os.path.join(t, "o.png")
        if run("opj_decompress -i {} -o {} >/dev/null && echo ok".format(q(path), q(out))) is None:
            return None
        return pil(out)


def dcmtk_jpeg(path):
    """libjpeg's own 12-bit decoder, as dcmtk carries it: the file wrapped as DICOM and decoded."""
    with tempfile.TemporaryDirectory() as t:
        dcm = os.path.join(t, "o.dcm")
        if run("img2dcm {} {} && echo ok".format(q(path), q(dcm))) is None:
            return None
        data = run("dcmj2pnm -O --write-16-bit-pnm +Wn {} /dev/stdout".format(q(dcm)))
        return parse_pnm(data) if data else None


MAGICK = command("/usr/bin/convert {f}[0] -depth 8 pam:- 2>/dev/null")
FFMPEG = command("ffmpeg -v error -i {f} -frames:v 1 -pix_fmt rgba -f image2pipe -c:v pam -")
REFERENCES = {
    "bmp": [("pil", pil), ("bmptopnm", command("bmptopnm {f}")), ("magick", MAGICK)],
    "png": [("pil", pil), ("pngtopam", command("pngtopam -alphapam {f}"))],
    "gif": [("pil", pil), ("giftopnm", command("giftopnm {f}"))],
    "jpeg": [("djpeg", command("djpeg -pnm {f}")), ("pil", pil), ("dcmtk", dcmtk_jpeg), ("ffmpeg", FFMPEG)],
    "tiff": [("pil", pil), ("tiff2rgba", tiff_rgba), ("magick", MAGICK)],
    "pcx": [("pil", pil), ("pcxtoppm", command("pcxtoppm {f}"))],
    "dcx": [("pil", pil)],
    "tga": [("pil", pil), ("tgatoppm", command("tgatoppm {f}")), ("magick", MAGICK)],
    "pnm": [("pil", pil), ("magick", MAGICK)],
    "ico": [("pil", pil), ("magick", MAGICK)],
    "cur": [("pil", pil), ("magick", MAGICK)],
    "wbmp": [("wbmptopbm", command("wbmptopbm {f}"))],
    "jp2": [("opj_decompress", opj), ("pil", pil), ("magick", MAGICK)],
    "psd": [("pil", pil), ("magick", MAGICK)],
    "dicom": [("dcmj2pnm", command("dcmj2pnm -O +Wi 1 {f} /dev/stdout")),
              ("dcmj2pnm-minmax", command("dcmj2pnm -O +Wm {f} /dev/stdout")),
              ("dcml2pnm", command("dcml2pnm -O +Wi 1 {f} /dev/stdout")),
              ("dcml2pnm-minmax", command("dcml2pnm -O +Wm {f} /dev/stdout"))],
    "avi": [("ffmpeg", FFMPEG)],
}


def compare(ours, ref):
    """(largest colour difference, largest alpha difference, alpha note); colour None for a size mismatch."""
    if (ours.width, ours.height) != (ref.width, ref.height):
        return None, 0, "size %dx%d vs %dx%d" % (ours.width, ours.height, ref.width, ref.height)
    a, b = ours.rgba, ref.rgba
    note = ""
    ours_t = ours.has_alpha and any(a[i] != 255 for i in range(3, len(a), 4))
    ref_t = ref.has_alpha and any(b[i] != 255 for i in range(3, len(b), 4))
    if ours_t != ref_t:
        note = "alpha only in ours" if ours_t else "alpha only in reference"
    both = ours_t and ref_t
    mc = ma = 0
    for i in range(0, len(a), 4):
        if both:
            ma = max(ma, abs(a[i + 3] - b[i + 3]))
            if a[i + 3] == 0 and b[i + 3] == 0:
                continue
        d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        if d > mc:
            mc = d
    return mc, ma, note


def ours_decode(tool, path):
    data = run("{} {}".format(q(tool), q(path)), timeout=120)
    return parse_pam(data) if data else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    ap.add_argument("--only", default="")
    ap.add_argument("--all", action="store_true")
    args = ap.parse_args()
    tool = os.path.join(args.build, "bin", "ie_topam")
    folders = sorted(d for d in os.listdir(args.corpus) if os.path.isdir(os.path.join(args.corpus, d)))
    if args.only:
        folders = [f for f in folders if f in args.only.split(",")]
    totals = {}
    for folder in folders:
        if folder in SKIP or folder not in REFERENCES:
            continue
        tol = TOLERANCE.get(folder, 0)
        counts = totals.setdefault(folder, {"match": 0, "differ": 0, "unread": 0, "noref": 0})
        for name in sorted(os.listdir(os.path.join(args.corpus, folder))):
            path = os.path.join(args.corpus, folder, name)
            ours = ours_decode(tool, path)
            results = []
            for rname, decode in REFERENCES[folder]:
                ref = decode(path)
                if ref is None:
                    continue
                if ours is None:
                    results.append((rname, None, 0, ""))
                    continue
                mc, ma, note = compare(ours, ref)
                results.append((rname, mc, ma, note))
                if mc is not None and mc <= tol and ma <= tol and not note:
                    break
            if ours is None:
                kind = "unread" if results else "unread, no reference reads it either"
                counts["unread"] += 1
                print("%-6s %-50s %s%s" % (folder, name, kind,
                                           "" if not results else " (read by " + ",".join(r[0] for r in results) + ")"))
                continue
            if not results:
                counts["noref"] += 1
                if args.all:
                    print("%-6s %-50s read; no reference reads it" % (folder, name))
                continue
            good = [r for r in results if r[1] is not None and r[1] <= tol and r[2] <= tol and not r[3]]
            if good:
                counts["match"] += 1
                if args.all:
                    print("%-6s %-50s match %s" % (folder, name, good[0][0]))
                continue
            counts["differ"] += 1
            detail = "; ".join("%s: %s%s%s" % (r[0], "size" if r[1] is None else "colour %d" % r[1],
                                               " alpha %d" % r[2] if r[2] else "", " (" + r[3] + ")" if r[3] else "")
                               for r in results)
            print("%-6s %-50s DIFFERS  %s" % (folder, name, detail))
        sys.stdout.flush()
    print()
    for folder, c in totals.items():
        print("%-6s match %3d  differ %3d  unread %3d  no reference %3d" %
              (folder, c["match"], c["differ"], c["unread"], c["noref"]))


if __name__ == "__main__":
    main()
