// Exact flips and quarter turns: pure pixel permutations in every format.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"

namespace {

inline bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void PutBit(uint8_t* row, int x, bool v) {
  if (v) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

void MirrorRow(uint8_t* row, int width, int bitCount) {
  if (bitCount == 1) {
    std::vector<uint8_t> tmp(row, row + (width + 7) / 8);
    for (int x = 0; x < width; ++x) PutBit(row, x, GetBit(tmp.data(), width - 1 - x));
    return;
  }
  const int bpp = bitCount / 8;
  uint8_t t[8];
  for (int l = 0, r = width - 1; l < r; ++l, --r) {
    std::memcpy(t, row + l * bpp, size_t(bpp));
    std::memcpy(row + l * bpp, row + r * bpp, size_t(bpp));
    std::memcpy(row + r * bpp, t, size_t(bpp));
  }
}

void FlipOne(TIEBitmap& bmp, TIEFlipDir dir) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w == 0 || h == 0) return;
  if (dir == FlipHorizontal) {
    for (int y = 0; y < h; ++y) MirrorRow(bmp.Scanline(y), w, bmp.BitCount());
    bmp.Scanline(0);
    return;
  }
  const size_t len = size_t(bmp.RowLength());
  std::vector<uint8_t> a(len), b(len);
  for (int t = 0, u = h - 1; t < u; ++t, --u) {
    std::memcpy(a.data(), bmp.Scanline(t), len);
    std::memcpy(b.data(), bmp.Scanline(u), len);
    std::memcpy(bmp.Scanline(t), b.data(), len);
    std::memcpy(bmp.Scanline(u), a.data(), len);
  }
  bmp.Scanline(0);
}

// Quarter turn into a new bitmap. ccw: counter-clockwise as seen on screen.
// Counter-clockwise: new(x', y') = old(w - 1 - y', x'); clockwise: new(x', y') = old(y', h - 1 - x').
void QuarterOne(TIEBitmap& bmp, bool ccw) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w == 0 || h == 0) return;
  const int bits = bmp.BitCount(), bpp = bits / 8;
  // The whole source is read once into memory so that file-backed storage stays cheap.
  const size_t srcLen = size_t(bmp.RowLength());
  std::vector<uint8_t> src(srcLen * size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(&src[srcLen * size_t(y)], bmp.Scanline(y), srcLen);
  std::vector<TRGB> pal(bmp.PaletteData(), bmp.PaletteData() + bmp.PaletteLength());
  int32_t used = bmp.PaletteUsed;
  TIEPixelFormat fmt = bmp.PixelFormat();
  auto alpha = bmp.HasAlphaChannel();
  std::unique_ptr<TIEBitmap> alphaCopy;
  if (alpha) {
    alphaCopy = std::make_unique<TIEBitmap>();
    alphaCopy->Assign(*bmp.AlphaChannel());
  }
  bool full = bmp.Full;
  bmp.FreeImage();
  if (!bmp.Allocate(h, w, fmt)) return;
  for (int i = 0; i < int(pal.size()); ++i) bmp.SetPaletteEntry(i, pal[size_t(i)]);
  bmp.PaletteUsed = used;
  const int nw = h, nh = w;
  for (int ny = 0; ny < nh; ++ny) {
    uint8_t* d = bmp.Scanline(ny);
    if (bits == 1) std::memset(d, 0, size_t(bmp.RowLength()));
    for (int nx = 0; nx < nw; ++nx) {
      int sx = ccw ? w - 1 - ny : ny;
      int sy = ccw ? nx : h - 1 - nx;
      const uint8_t* s = &src[srcLen * size_t(sy)];
      if (bits == 1) PutBit(d, nx, GetBit(s, sx));
      else std::memcpy(d + nx * bpp, s + sx * bpp, size_t(bpp));
    }
  }
  bmp.Scanline(0);
  bmp.Full = full;
  if (alphaCopy) {
    QuarterOne(*alphaCopy, ccw);
    bmp.AlphaChannel()->AssignImage(*alphaCopy);
    bmp.AlphaChannel()->Full = alphaCopy->Full;
  }
}

}  // namespace

void IEFlipBitmap(TIEBitmap& bmp, TIEFlipDir dir) {
  FlipOne(bmp, dir);
  if (bmp.HasAlphaChannel()) FlipOne(*bmp.AlphaChannel(), dir);
}

void IERotateQuarters(TIEBitmap& bmp, int quarterTurns) {
  int q = ((quarterTurns % 4) + 4) % 4;
  if (q == 0) return;
  if (q == 2) {
    IEFlipBitmap(bmp, FlipHorizontal);
    IEFlipBitmap(bmp, FlipVertical);
    return;
  }
  QuarterOne(bmp, q == 1);
}

void IEApplyOrientation(TIEBitmap& bmp, int orientation) {
  switch (orientation) {
    case 2: IEFlipBitmap(bmp, FlipHorizontal); break;
    case 3: IERotateQuarters(bmp, 2); break;
    case 4: IEFlipBitmap(bmp, FlipVertical); break;
    case 5:  // transpose
      IERotateQuarters(bmp, 3);
      IEFlipBitmap(bmp, FlipHorizontal);
      break;
    case 6: IERotateQuarters(bmp, 3); break;  // stored turned left: turn clockwise
    case 7:  // transverse
      IERotateQuarters(bmp, 1);
      IEFlipBitmap(bmp, FlipHorizontal);
      break;
    case 8: IERotateQuarters(bmp, 1); break;
    default: break;
  }
}
