#!/usr/bin/python3
"""Draws packaging/logo.png, the default watermark: a translucent badge on a transparent ground.

Run with Debian's python3 (it has PIL): /usr/bin/python3 packaging/make-logo.py
"""
import os

from PIL import Image, ImageDraw, ImageFont

SCALE = 4  # drawn large, then reduced, so that edges get partial alpha
W, H = 196, 64


def main():
    img = Image.new("RGBA", (W * SCALE, H * SCALE), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    s = SCALE
    # Badge: a rounded bar, partly see-through, with an opaque emblem circle at its left.
    d.rounded_rectangle((2 * s, 8 * s, (W - 2) * s, (H - 8) * s), radius=24 * s, fill=(18, 84, 110, 190))
    d.ellipse((4 * s, 4 * s, (H - 4) * s, (H - 4) * s), fill=(242, 160, 35, 255))
    # The emblem: a K made of three strokes.
    cx, cy = H // 2, H // 2
    stroke = (255, 255, 255, 255)
    d.rectangle(((cx - 11) * s, (cy - 16) * s, (cx - 5) * s, (cy + 16) * s), fill=stroke)
    d.polygon([((cx - 5) * s, (cy + 1) * s), ((cx + 9) * s, (cy - 16) * s), ((cx + 16) * s, (cy - 16) * s),
               ((cx - 2) * s, (cy + 5) * s)], fill=stroke)
    d.polygon([((cx - 3) * s, (cy - 2) * s), ((cx + 1) * s, (cy - 6) * s), ((cx + 16) * s, (cy + 16) * s),
               ((cx + 9) * s, (cy + 16) * s)], fill=stroke)
    try:
        font = ImageFont.truetype("DejaVuSans-Bold.ttf", 22 * s)
    except OSError:
        font = ImageFont.load_default()
    d.text(((H + 4) * s, cy * s), "Korvanto", font=font, fill=(255, 255, 255, 235), anchor="lm")
    out = img.resize((W, H), Image.LANCZOS)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png")
    out.save(path, optimize=True)
    print(path, out.size, out.mode)


if __name__ == "__main__":
    main()
