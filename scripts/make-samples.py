#!/usr/bin/python3
"""Draws the sample images in samples/ (our own pictures, one per common input type).

Needs Debian's python3-pil (run with /usr/bin/python3). Usage: scripts/make-samples.py [FOLDER]
"""
import math
import os
import sys

from PIL import Image, ImageDraw


def sky(w, h):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        t = y / (h - 1)
        for x in range(w):
            glow = max(0.0, 1.0 - math.hypot(x - w * 0.7, y - h * 0.62) / (w * 0.45))
            r = int(40 + 200 * t + 15 * glow)
            g = int(60 + 90 * t + 80 * glow)
            b = int(140 - 60 * t + 20 * glow)
            px[x, y] = (min(r, 255), min(g, 255), max(b, 0))
    d = ImageDraw.Draw(img)
    d.ellipse((w * 0.62, h * 0.52, w * 0.78, h * 0.74), fill=(255, 214, 120))
    d.polygon([(0, h), (w * 0.25, h * 0.7), (w * 0.45, h * 0.82), (w * 0.7, h * 0.68), (w, h * 0.85), (w, h)],
              fill=(34, 40, 58))
    return img


def tiles(n, cell):
    img = Image.new("RGB", (n * cell, n * cell))
    d = ImageDraw.Draw(img)
    for i in range(n):
        for j in range(n):
            colour = ((i * 53 + 40) % 256, (j * 71 + 90) % 256, ((i + j) * 29 + 150) % 256)
            d.rectangle((i * cell, j * cell, (i + 1) * cell - 1, (j + 1) * cell - 1), fill=colour)
    d.line((0, 0, n * cell, n * cell), fill=(255, 255, 255), width=3)
    return img


def shapes(w, h):
    img = Image.new("RGB", (w, h), (245, 242, 230))
    d = ImageDraw.Draw(img)
    d.rectangle((8, 8, w // 2 - 4, h - 8), outline=(200, 30, 30), width=3)
    d.ellipse((w // 2 + 4, 8, w - 8, h - 8), fill=(30, 110, 200))
    d.polygon([(w // 4, 14), (w // 2 - 12, h - 14), (14, h - 14)], fill=(40, 160, 70))
    return img


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "samples")
    os.makedirs(out, exist_ok=True)
    sky(320, 200).save(os.path.join(out, "sunset.jpg"), quality=88)
    tiles(8, 16).save(os.path.join(out, "tiles.png"), optimize=True)
    shapes(96, 64).save(os.path.join(out, "shapes.bmp"))
    tiles(6, 12).convert("P", palette=Image.ADAPTIVE, colors=32).save(os.path.join(out, "tiles-palette.gif"))
    shapes(64, 48).save(os.path.join(out, "shapes.tga"), rle=True)
    shapes(64, 48).convert("P", palette=Image.ADAPTIVE, colors=16).save(os.path.join(out, "shapes-16.pcx"))
    sky(160, 100).convert("L").save(os.path.join(out, "dusk-gray.tif"), compression="tiff_lzw")
    shapes(48, 32).save(os.path.join(out, "shapes.ppm"))


if __name__ == "__main__":
    main()
