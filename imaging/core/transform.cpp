// Exact flips and quarter turns: pure pixel permutations in every format, alpha plane included.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"

namespace {

struct BitReverseTable {
  uint8_t v[256];
  constexpr BitReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = uint8_t(r);
    }
  }
};
constexpr BitReverseTable kBitReverse;

// Mirrors a 1-bit row of width w; tmp holds (w + 7) / 8 bytes.
void MirrorBits(uint8_t* row, int w, uint8_t* tmp) {
  const int nb = (w + 7) / 8;
  for (int i = 0; i < nb; ++i) tmp[i] = kBitReverse.v[row[nb - 1 - i]];
  // tmp is the mirror of the whole bytes; the padding bits of the last byte now lead.
  const int s = nb * 8 - w;
  if (s == 0) {
    std::memcpy(row, tmp, size_t(nb));
    return;
  }
  for (int i = 0; i < nb; ++i) row[i] = uint8_t((tmp[i] << s) | (i + 1 < nb ? tmp[i + 1] >> (8 - s) : 0));
}

template <int N>
void MirrorPixels(uint8_t* row, int w) {
  uint8_t t[N];
  for (uint8_t *l = row, *r = row + int64_t(w - 1) * N; l < r; l += N, r -= N) {
    std::memcpy(t, l, N);
    std::memcpy(l, r, N);
    std::memcpy(r, t, N);
  }
}

using MirrorFn = void (*)(uint8_t*, int);

MirrorFn MirrorFor(int bitCount) {
  switch (bitCount) {
    case 8: return MirrorPixels<1>;
    case 16: return MirrorPixels<2>;
    case 24: return MirrorPixels<3>;
    case 32: return MirrorPixels<4>;
    case 48: return MirrorPixels<6>;
    default: return nullptr;
  }
}

class RowMirror {
 public:
  explicit RowMirror(const TIEBitmap& bmp)
      : w_(bmp.Width()), fn_(MirrorFor(bmp.BitCount())), tmp_(bmp.BitCount() == 1 ? size_t(bmp.RowLength()) : 0) {}
  void operator()(uint8_t* row) {
    if (fn_) fn_(row, w_);
    else MirrorBits(row, w_, tmp_.data());
  }

 private:
  int w_;
  MirrorFn fn_;
  std::vector<uint8_t> tmp_;
};

// Mirrors horizontally (mirrorRows), swaps rows top to bottom (swapRows), or both (a half turn).
void FlipOne(TIEBitmap& bmp, bool mirrorRows, bool swapRows) {
  const int h = bmp.Height();
  if (bmp.IsEmpty() || (bmp.BitCount() != 1 && !MirrorFor(bmp.BitCount()))) return;
  RowMirror mirror(bmp);
  const size_t len = size_t(bmp.RowLength());
  if (!swapRows) {
    for (int y = 0; y < h; ++y) mirror(bmp.Scanline(y));
    bmp.Scanline(0);
    return;
  }
  if (bmp.Location() != ieFile) {
    // Row addresses stay valid together: swap in place.
    for (int t = 0, u = h - 1; t <= u; ++t, --u) {
      uint8_t* a = bmp.Scanline(t);
      uint8_t* b = bmp.Scanline(u);
      if (t != u) std::swap_ranges(a, a + len, b);
      if (mirrorRows) {
        mirror(a);
        if (t != u) mirror(b);
      }
    }
    return;
  }
  // One row piece at a time in a file: go through copies.
  std::vector<uint8_t> a(len), b(len);
  for (int t = 0, u = h - 1; t <= u; ++t, --u) {
    std::memcpy(a.data(), bmp.Scanline(t), len);
    std::memcpy(b.data(), bmp.Scanline(u), len);
    if (mirrorRows) {
      mirror(a.data());
      mirror(b.data());
    }
    std::memcpy(bmp.Scanline(t), b.data(), len);
    if (t != u) std::memcpy(bmp.Scanline(u), a.data(), len);
  }
  bmp.Scanline(0);
}

// The four turns that swap width and height: new(nx, ny) = old(sx, sy) with
// sx = xRev ? w - 1 - ny : ny and sy = yRev ? h - 1 - nx : nx.
// Clockwise: yRev; counter-clockwise: xRev; transpose: neither; transverse: both.
struct Swap {
  int w, h;
  bool xRev, yRev;
  int Sx(int ny) const { return xRev ? w - 1 - ny : ny; }
  int Sy(int nx) const { return yRev ? h - 1 - nx : nx; }
};

constexpr int kTile = 64;

// Fills destination rows ny0..ny1-1 (addresses in dst) from the source rows, tile by tile so
// that a tile's source rows stay in cache.
template <int N>
void SwapRows(uint8_t* const* dst, const uint8_t* const* src, int ny0, int ny1, int nw, const Swap& s) {
  for (int nx0 = 0; nx0 < nw; nx0 += kTile) {
    const int nx1 = std::min(nx0 + kTile, nw);
    for (int ny = ny0; ny < ny1; ++ny) {
      const int64_t sx = int64_t(s.Sx(ny)) * N;
      uint8_t* d = dst[ny - ny0] + int64_t(nx0) * N;
      for (int nx = nx0; nx < nx1; ++nx, d += N) std::memcpy(d, src[s.Sy(nx)] + sx, N);
    }
  }
}

void SwapRowsBits(uint8_t* const* dst, const uint8_t* const* src, int ny0, int ny1, int nw, const Swap& s) {
  for (int nx0 = 0; nx0 < nw; nx0 += kTile) {  // kTile is a multiple of 8: tiles end on whole bytes
    const int nx1 = std::min(nx0 + kTile, nw);
    for (int ny = ny0; ny < ny1; ++ny) {
      const int sx = s.Sx(ny);
      const int byte = sx >> 3, shift = 7 - (sx & 7);
      uint8_t* d = dst[ny - ny0];
      int acc = 0;
      for (int nx = nx0; nx < nx1; ++nx) {
        acc = (acc << 1) | ((src[s.Sy(nx)][byte] >> shift) & 1);
        if ((nx & 7) == 7) {
          d[nx >> 3] = uint8_t(acc);
          acc = 0;
        }
      }
      if (nx1 & 7) d[nx1 >> 3] = uint8_t(acc << (8 - (nx1 & 7)));
    }
  }
}

using SwapFn = void (*)(uint8_t* const*, const uint8_t* const*, int, int, int, const Swap&);

SwapFn SwapFor(int bitCount) {
  switch (bitCount) {
    case 1: return SwapRowsBits;
    case 8: return SwapRows<1>;
    case 16: return SwapRows<2>;
    case 24: return SwapRows<3>;
    case 32: return SwapRows<4>;
    case 48: return SwapRows<6>;
    default: return nullptr;
  }
}

// Applies a width-swapping turn to one bitmap (not its alpha plane). On a failed allocation the
// image stays as it was.
bool SwapOne(TIEBitmap& bmp, bool xRev, bool yRev) {
  const int w = bmp.Width(), h = bmp.Height();
  const SwapFn fn = SwapFor(bmp.BitCount());
  if (bmp.IsEmpty() || !fn) return false;
  const Swap s{w, h, xRev, yRev};

  // Source rows: addressed directly unless they live in a file.
  std::vector<const uint8_t*> srcRows(static_cast<size_t>(h));
  std::vector<uint8_t> copy;
  const size_t srcLen = size_t(bmp.RowLength());
  const uint8_t mode = bmp.AccessMode;
  bmp.AccessMode = iemRead;
  if (bmp.Location() == ieFile) {
    copy.resize(srcLen * size_t(h));
    for (int y = 0; y < h; ++y) {
      std::memcpy(&copy[srcLen * size_t(y)], bmp.Scanline(y), srcLen);
      srcRows[size_t(y)] = &copy[srcLen * size_t(y)];
    }
  } else {
    for (int y = 0; y < h; ++y) srcRows[size_t(y)] = bmp.Scanline(y);
  }
  bmp.AccessMode = mode;

  TIEBitmap dst;
  dst.MemoryThreshold = bmp.MemoryThreshold;
  dst.Allocator = bmp.Allocator;
  dst.RowAlignment = bmp.RowAlignment;
  dst.IsAlphaChannel = bmp.IsAlphaChannel;
  if (bmp.Location() == ieTBitmap) dst.SetLocation(ieTBitmap);
  if (!dst.Allocate(h, w, bmp.PixelFormat())) return false;
  bmp.CopyPaletteTo(dst);
  const int nw = h, nh = w;
  if (dst.Location() == ieFile) {
    dst.AccessMode = iemWrite;
    for (int ny = 0; ny < nh; ++ny) {
      uint8_t* d = dst.Scanline(ny);
      fn(&d, srcRows.data(), ny, ny + 1, nw, s);
    }
    dst.AccessMode = iemReadWrite;
    dst.Scanline(0);
  } else {
    std::vector<uint8_t*> dstRows(static_cast<size_t>(kTile));
    for (int ny0 = 0; ny0 < nh; ny0 += kTile) {
      const int ny1 = std::min(ny0 + kTile, nh);
      for (int ny = ny0; ny < ny1; ++ny) dstRows[size_t(ny - ny0)] = dst.Scanline(ny);
      fn(dstRows.data(), srcRows.data(), ny0, ny1, nw, s);
    }
  }
  bmp.ExchangeImage(dst);
  return true;
}

void SwapWithAlpha(TIEBitmap& bmp, bool xRev, bool yRev) {
  if (!SwapOne(bmp, xRev, yRev)) return;
  if (bmp.HasAlphaChannel()) {
    TIEBitmap* a = bmp.AlphaChannel();
    if (!SwapOne(*a, xRev, yRev)) bmp.RemoveAlphaChannel(false);  // a plane of the old shape is worse than none
  }
}

void FlipWithAlpha(TIEBitmap& bmp, bool mirrorRows, bool swapRows) {
  FlipOne(bmp, mirrorRows, swapRows);
  if (bmp.HasAlphaChannel()) FlipOne(*bmp.AlphaChannel(), mirrorRows, swapRows);
}

}  // namespace

void IEFlipBitmap(TIEBitmap& bmp, TIEFlipDir dir) {
  FlipWithAlpha(bmp, dir == FlipHorizontal, dir == FlipVertical);
}

void IERotateQuarters(TIEBitmap& bmp, int quarterTurns) {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: SwapWithAlpha(bmp, true, false); break;   // counter-clockwise
    case 2: FlipWithAlpha(bmp, true, true); break;
    case 3: SwapWithAlpha(bmp, false, true); break;   // clockwise
    default: break;
  }
}

void IEApplyOrientation(TIEBitmap& bmp, int orientation) {
  switch (orientation) {
    case 2: FlipWithAlpha(bmp, true, false); break;
    case 3: FlipWithAlpha(bmp, true, true); break;
    case 4: FlipWithAlpha(bmp, false, true); break;
    case 5: SwapWithAlpha(bmp, false, false); break;  // transpose
    case 6: SwapWithAlpha(bmp, false, true); break;   // stored turned left: turn clockwise
    case 7: SwapWithAlpha(bmp, true, true); break;    // transverse
    case 8: SwapWithAlpha(bmp, true, false); break;
    default: break;
  }
}
