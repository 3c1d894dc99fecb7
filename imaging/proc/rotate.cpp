// Flip and Rotate. Multiples of 90 degrees are exact permutations; other angles go through three
// shears (ie24RGB), a 1-bit mapping, an interpolating mapping, or plain inverse mapping. The alpha
// plane always takes the same route as its pixels, so both keep one geometry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/proc/imageproc.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

int RoundEven(double v) { return int(std::nearbyint(v)); }

// Pixels of a bitmap in one block: rows top-down, each RowLength bytes long.
struct TPixels {
  int w = 0, h = 0, bits = 0;
  size_t rowLen = 0;
  std::vector<uint8_t> data;

  void Load(TIEBitmap& b) {
    w = b.Width();
    h = b.Height();
    bits = b.BitCount();
    rowLen = size_t(b.RowLength());
    data.resize(rowLen * size_t(h));
    for (int y = 0; y < h; ++y) std::memcpy(&data[rowLen * size_t(y)], b.Scanline(y), rowLen);
  }
  const uint8_t* Row(int y) const { return &data[rowLen * size_t(y)]; }
};

inline bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(uint8_t* row, int x, bool v) {
  if (v) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// The background colour as one pixel of the bitmap's format (ie1g is handled by the callers).
std::vector<uint8_t> NativeBackground(TIEBitmap& bmp, TColor bg) {
  std::vector<uint8_t> px(size_t(std::max(1, bmp.BitCount() / 8)), 0);
  if (bmp.PixelFormat() == ie1g) return px;
  TIEBitmap one(1, 1, bmp.PixelFormat());
  bmp.CopyPaletteTo(one);
  one.FillColor(bg);
  if (!one.IsEmpty()) std::memcpy(px.data(), one.Scanline(0), px.size());
  return px;
}

// Writes the rows of `out` (top-down, rowLen each) into bmp, reallocated at the new size. The
// palette survives the reallocation.
bool StoreResult(TIEBitmap& bmp, int w, int h, TIEPixelFormat f, const std::vector<uint8_t>& rows, size_t rowLen) {
  std::vector<TRGB> pal(bmp.PaletteData(), bmp.PaletteData() + bmp.PaletteLength());
  const int32_t used = bmp.PaletteUsed;
  if (!bmp.Allocate(w, h, f)) return false;
  for (int i = 0; i < int(pal.size()); ++i) bmp.SetPaletteEntry(i, pal[size_t(i)]);
  bmp.PaletteUsed = used;
  for (int y = 0; y < h; ++y) std::memcpy(bmp.Scanline(y), &rows[rowLen * size_t(y)], rowLen);
  bmp.Scanline(0);
  return true;
}

// ------------------------------------------------------------------- three shears (ie24RGB)

// A plane of C bytes per pixel, packed.
struct TPlane {
  int w = 0, h = 0, c = 3;
  std::vector<uint8_t> px;
  TPlane(int width, int height, int channels, const uint8_t* bg) : w(width), h(height), c(channels) {
    px.resize(size_t(w) * size_t(h) * size_t(c));
    for (size_t i = 0; i < px.size(); i += size_t(c)) std::memcpy(&px[i], bg, size_t(c));
  }
  uint8_t* At(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * size_t(c)]; }
};

// Writes a line of n pixels (src, every srcStep bytes) into a line of m pixels (dst, every
// dstStep bytes) starting at `start`; blending moves the line by the fraction d/4096 of a pixel.
template <int c>
void ShearLine(int n, int m, int start, int d, bool blend, const uint8_t* bg, const uint8_t* src, ptrdiff_t srcStep,
               uint8_t* dst, ptrdiff_t dstStep) {
  uint8_t prev[4];
  std::memcpy(prev, bg, size_t(c));
  auto mix = [&](const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int k = 0; k < c; ++k) {
      const int v = (a[k] * d + b[k] * (4096 - d) + 2048) >> 12;
      out[k] = uint8_t(std::clamp(v, 0, 255));
    }
  };
  for (int i = 0; i < n; ++i, src += srcStep) {
    const int pos = start + i;
    if (pos >= 0 && pos < m) {
      uint8_t* out = dst + pos * dstStep;
      if (blend) mix(prev, src, out);
      else std::memcpy(out, src, size_t(c));
    }
    std::memcpy(prev, src, size_t(c));
  }
  const int pos = start + n;
  if (blend && d > 0 && pos >= 0 && pos < m) mix(prev, bg, dst + pos * dstStep);
}

struct TShearGeometry {
  double t, s;
  int W1, A, H2, B, W3;
};

TShearGeometry ShearGeometry(int W, int H, double theta) {
  TShearGeometry g;
  g.t = std::fabs(std::tan(theta * kDegToRad / 2.0));
  g.s = std::fabs(std::sin(theta * kDegToRad));
  g.W1 = RoundEven(g.t * H + W + 1);
  g.A = RoundEven((g.W1 - W) * g.s);
  const int H2a = RoundEven(g.s * g.W1 + H + 1);
  g.B = RoundEven(g.t * (H2a - H - g.A));
  g.H2 = std::max(1, H2a - 2 * g.A);
  g.W3 = std::max(1, RoundEven(g.t * g.H2 + g.W1 + 1 - 2 * g.B));
  return g;
}

template <int c>
TPlane ShearRotate(TPlane& in, double theta, const TShearGeometry& g, bool blend, const uint8_t* bg,
                   const std::function<void(int)>& lineDone) {
  const int W = in.w, H = in.h;
  const bool pos = theta > 0;
  auto frac = [](double o) { return int((o - std::nearbyint(o)) * 4096.0); };
  int lines = 0;

  TPlane p1(g.W1, H, c, bg);
  for (int y = 0; y < H; ++y) {
    const double o = (pos ? y : H - y) * g.t;
    ShearLine<c>(W, g.W1, RoundEven(o), frac(o), blend, bg, in.At(0, y), c, p1.At(0, y), c);
    lineDone(++lines);
  }
  TPlane p2(g.W1, g.H2, c, bg);
  for (int x = 0; x < g.W1; ++x) {
    const double o = (pos ? g.W1 - x : x) * g.s;
    ShearLine<c>(H, g.H2, RoundEven(o) - g.A, frac(o), blend, bg, p1.At(x, 0), ptrdiff_t(g.W1) * c, p2.At(x, 0),
              ptrdiff_t(g.W1) * c);
    lineDone(++lines);
  }
  TPlane p3(g.W3, g.H2, c, bg);
  for (int y = 0; y < g.H2; ++y) {
    const double o = (pos ? y : g.H2 - y) * g.t;
    ShearLine<c>(g.W1, g.W3, RoundEven(o) - g.B, frac(o), blend, bg, p2.At(0, y), c, p3.At(0, y), c);
    lineDone(++lines);
  }
  return p3;
}

TPlane PlaneOf(TIEBitmap& b, int c) {
  const uint8_t zero[3] = {0, 0, 0};
  TPlane p(b.Width(), b.Height(), c, zero);
  for (int y = 0; y < p.h; ++y) std::memcpy(p.At(0, y), b.Scanline(y), size_t(p.w) * size_t(c));
  return p;
}

bool PlaneInto(const TPlane& p, TIEBitmap& b, TIEPixelFormat f) {
  if (!b.Allocate(p.w, p.h, f)) return false;
  for (int y = 0; y < p.h; ++y)
    std::memcpy(b.Scanline(y), &p.px[size_t(y) * size_t(p.w) * size_t(p.c)], size_t(p.w) * size_t(p.c));
  b.Scanline(0);
  return true;
}

// ----------------------------------------------------------------------- mapping routes

// Builds the w x h result of one plane by copying native pixels through the map: destination
// (x, y) -> source position, or false when it falls outside the source.
template <typename TMap>
std::vector<uint8_t> MapPixels(const TPixels& src, int w, int h, size_t rowLen, const std::vector<uint8_t>& bg,
                               bool bgBit, const TMap& map, const std::function<void(int)>& rowDone) {
  std::vector<uint8_t> out(rowLen * size_t(h), 0);
  const int bpp = src.bits / 8;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = &out[rowLen * size_t(y)];
    for (int x = 0; x < w; ++x) {
      int sx, sy;
      const bool inside = map(x, y, sx, sy);
      if (src.bits == 1) {
        SetBit(d, x, inside ? GetBit(src.Row(sy), sx) : bgBit);
      } else {
        std::memcpy(d + size_t(x) * bpp, inside ? src.Row(sy) + size_t(sx) * bpp : bg.data(), size_t(bpp));
      }
    }
    rowDone(y);
  }
  return out;
}

// Bilinear sampling of an ie24RGB (c = 3) or alpha (c = 1) plane; neighbours outside the image
// count as background, so the edges fade into it.
std::vector<uint8_t> InterpolatePixels(const TPixels& src, int c, int w, int h, size_t rowLen, const uint8_t* bg,
                                       double cs, double sn, const std::function<void(int)>& rowDone) {
  std::vector<uint8_t> out(rowLen * size_t(h), 0);
  const double cxs = (src.w - 1) / 2.0, cys = (src.h - 1) / 2.0, cxd = (w - 1) / 2.0, cyd = (h - 1) / 2.0;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = &out[rowLen * size_t(y)];
    for (int x = 0; x < w; ++x) {
      const double dx = x - cxd, dy = y - cyd;
      const double fx = dx * cs - dy * sn + cxs, fy = dx * sn + dy * cs + cys;
      const double x0 = std::floor(fx), y0 = std::floor(fy);
      const double ax = fx - x0, ay = fy - y0;
      const int ix = int(x0), iy = int(y0);
      for (int k = 0; k < c; ++k) {
        auto p = [&](int px, int py) -> double {
          if (px < 0 || py < 0 || px >= src.w || py >= src.h) return bg[k];
          return src.Row(py)[size_t(px) * size_t(c) + size_t(k)];
        };
        if (ix < -1 || iy < -1 || ix >= src.w || iy >= src.h) {
          d[size_t(x) * size_t(c) + size_t(k)] = bg[k];
          continue;
        }
        const double v = (1 - ay) * ((1 - ax) * p(ix, iy) + ax * p(ix + 1, iy)) +
                         ay * ((1 - ax) * p(ix, iy + 1) + ax * p(ix + 1, iy + 1));
        d[size_t(x) * size_t(c) + size_t(k)] = uint8_t(std::clamp(RoundEven(v), 0, 255));
      }
    }
    rowDone(y);
  }
  return out;
}

enum class TRoute { Shear, Interpolate, Bits, Inverse };

// Exact quarter turns counter-clockwise for angles that are whole multiples of 90; -1 otherwise.
int ExactQuarterTurns(double angle) {
  if (angle != std::trunc(angle) || std::fmod(angle, 90.0) != 0.0) return -1;
  const int m = int(std::fmod(angle, 360.0));
  switch (m) {
    case 90: case -270: return 1;
    case 270: case -90: return 3;
    case 180: case -180: return 2;
    default: return 0;
  }
}

class TRotator {
 public:
  TRotator(TIEBitmap& bmp, double angle, int mode, TColor bg, const std::function<void(int)>& progress)
      : bmp_(bmp), angle_(angle), mode_(mode), bg_(bg), progress_(progress) {}

  void Run() {
    const TIEPixelFormat f = bmp_.PixelFormat();
    TRoute route = TRoute::Inverse;
    if (mode_ >= 1 && f == ie24RGB) {
      const bool whole = angle_ == std::trunc(angle_) && std::fmod(angle_, 90.0) == 0.0;
      route = (mode_ == 1 || whole) ? TRoute::Shear : TRoute::Interpolate;
    } else if (mode_ >= 1 && f == ie1g) {
      route = TRoute::Bits;
    }
    switch (route) {
      case TRoute::Shear: Shear(); break;
      case TRoute::Bits: Bits(); break;
      case TRoute::Interpolate: Interpolate(); break;
      case TRoute::Inverse: Inverse(); break;
    }
  }

 private:
  void Report(int64_t done, int64_t total) {
    if (progress_ && total > 0) progress_(int(done * 100 / total));
  }

  void Shear() {
    // Thousandths of a degree, remainder with the sign of the angle.
    double a = std::fmod(std::trunc(angle_ * 1000.0), 360000.0) / 1000.0;
    int quarters = 0;
    while (a > 45) ++quarters, a -= 90;
    while (a < -45) --quarters, a += 90;
    IERotateQuarters(bmp_, quarters);
    if (a == 0) return;
    // Out of memory: the whole quarters are undone too, so the image stays as it was.
    bool done = false;
    try {
      done = ShearTurned(a);
    } catch (const std::bad_alloc&) {
      IERotateQuarters(bmp_, -quarters);
      throw;
    }
    if (!done) IERotateQuarters(bmp_, -quarters);
  }

  // The shears of an image already turned by whole quarters; false, with the turned pixels and
  // alpha put back, when memory runs out.
  bool ShearTurned(double a) {
    const std::vector<uint8_t> bgPx = {GetBValue(bg_), GetGValue(bg_), GetRValue(bg_)};
    const uint8_t zero[1] = {0};
    const bool blend = mode_ >= 1;
    TPlane colour = PlaneOf(bmp_, 3);
    const TShearGeometry g = ShearGeometry(colour.w, colour.h, a);
    const int64_t lines = int64_t(colour.h) + g.W1 + g.H2;
    TPlane out = ShearRotate<3>(colour, a, g, blend, bgPx.data(), [&](int n) { Report(n, lines); });
    std::unique_ptr<TPlane> alphaIn, alphaOut;
    if (bmp_.HasAlphaChannel()) {
      alphaIn = std::make_unique<TPlane>(PlaneOf(*bmp_.AlphaChannel(), 1));
      alphaOut = std::make_unique<TPlane>(ShearRotate<1>(*alphaIn, a, g, blend, zero, [](int) {}));
    }
    if (PlaneInto(out, bmp_, ie24RGB) && (!alphaOut || PlaneInto(*alphaOut, *bmp_.AlphaChannel(), ie8g))) return true;
    PlaneInto(colour, bmp_, ie24RGB);
    if (alphaIn) PlaneInto(*alphaIn, *bmp_.AlphaChannel(), ie8g);
    return false;
  }

  // Puts the new pixels (and alpha rows, when the image has a plane) in place; when memory runs
  // out for either, the old ones go back: a new image must not keep an empty plane.
  void Commit(int w, int h, TIEPixelFormat f, const std::vector<uint8_t>& rows, size_t rowLen,
              const std::vector<uint8_t>& alphaRows, const TPixels& src, const TPixels* alphaSrc) {
    if (StoreResult(bmp_, w, h, f, rows, rowLen) &&
        (!alphaSrc ||
         StoreResult(*bmp_.AlphaChannel(), w, h, ie8g, alphaRows, size_t(TIEBitmap::CalcRowLength(w, 8)))))
      return;
    StoreResult(bmp_, src.w, src.h, f, src.data, src.rowLen);
    if (alphaSrc) StoreResult(*bmp_.AlphaChannel(), alphaSrc->w, alphaSrc->h, ie8g, alphaSrc->data, alphaSrc->rowLen);
  }

  std::unique_ptr<TPixels> LoadAlpha() {
    if (!bmp_.HasAlphaChannel()) return nullptr;
    auto a = std::make_unique<TPixels>();
    a->Load(*bmp_.AlphaChannel());
    return a;
  }

  // Runs one mapping over the pixels and, with the same map, over the alpha plane.
  template <typename TMap>
  void MapAll(int w, int h, const TMap& map, bool bgBit) {
    TPixels src;
    src.Load(bmp_);
    const std::unique_ptr<TPixels> alpha = LoadAlpha();
    const size_t rowLen = size_t(TIEBitmap::CalcRowLength(w, src.bits));
    const std::vector<uint8_t> bg = NativeBackground(bmp_, bg_);
    const std::vector<uint8_t> rows = MapPixels(src, w, h, rowLen, bg, bgBit, map, [&](int y) { Report(y + 1, h); });
    std::vector<uint8_t> alphaRows;
    if (alpha)
      alphaRows = MapPixels(*alpha, w, h, size_t(TIEBitmap::CalcRowLength(w, 8)), {0}, false, map, [](int) {});
    Commit(w, h, bmp_.PixelFormat(), rows, rowLen, alphaRows, src, alpha.get());
  }

  void Inverse() {
    const int q = ExactQuarterTurns(angle_);
    if (q >= 0) {
      IERotateQuarters(bmp_, q);
      return;
    }
    const double th = angle_ * kDegToRad, cs = std::cos(th), sn = std::sin(th);
    const int W = bmp_.Width(), H = bmp_.Height();
    const int w = std::max(1, RoundEven(std::fabs(cs) * W + std::fabs(sn) * H));
    const int h = std::max(1, RoundEven(std::fabs(sn) * W + std::fabs(cs) * H));
    const double cxs = (W - 1) / 2.0, cys = (H - 1) / 2.0, cxd = (w - 1) / 2.0, cyd = (h - 1) / 2.0;
    MapAll(w, h,
           [&](int x, int y, int& sx, int& sy) {
             const double dx = x - cxd, dy = y - cyd;
             sx = RoundEven(dx * cs - dy * sn + cxs);
             sy = RoundEven(dx * sn + dy * cs + cys);
             return sx >= 0 && sy >= 0 && sx < W && sy < H;
           },
           false);
  }

  void Bits() {
    if (angle_ == 90 || angle_ == -90 || angle_ == 270 || angle_ == 180 || angle_ == -180) {
      IERotateQuarters(bmp_, ExactQuarterTurns(angle_));
      return;
    }
    const double th = angle_ * kDegToRad;
    const double sn = std::trunc(std::sin(th) * 10000.0) / 10000.0, cs = std::trunc(std::cos(th) * 10000.0) / 10000.0;
    const int W = bmp_.Width(), H = bmp_.Height();
    const int w = std::max(1, int(std::fabs(W * cs) + std::fabs(H * sn)));
    const int h = std::max(1, int(std::fabs(W * sn) + std::fabs(H * cs)));
    const double cxd = w / 2.0 - 0.5, cyd = h / 2.0 - 0.5, cxs = W / 2.0 - 0.5, cys = H / 2.0 - 0.5;
    const bool bgBit = GetRValue(bg_) && GetGValue(bg_) && GetBValue(bg_);
    MapAll(w, h,
           [&](int x, int y, int& sx, int& sy) {
             const double dx = x - cxd, dy = y - cyd;
             sx = int(dx * cs - dy * sn + cxs);
             sy = int(dx * sn + dy * cs + cys);
             return sx >= 0 && sy >= 0 && sx < W && sy < H;
           },
           bgBit);
  }

  void Interpolate() {
    const double th = angle_ * kDegToRad, cs = std::cos(th), sn = std::sin(th);
    const int W = bmp_.Width(), H = bmp_.Height();
    const int w = std::max(1, RoundEven(std::fabs(cs) * W + std::fabs(sn) * H));
    const int h = std::max(1, RoundEven(std::fabs(sn) * W + std::fabs(cs) * H));
    TPixels src;
    src.Load(bmp_);
    const std::unique_ptr<TPixels> alpha = LoadAlpha();
    const uint8_t bgPx[3] = {GetBValue(bg_), GetGValue(bg_), GetRValue(bg_)};
    const size_t rowLen = size_t(TIEBitmap::CalcRowLength(w, 24));
    const std::vector<uint8_t> rows =
        InterpolatePixels(src, 3, w, h, rowLen, bgPx, cs, sn, [&](int y) { Report(y + 1, h); });
    std::vector<uint8_t> alphaRows;
    if (alpha) {
      const uint8_t zero[1] = {0};
      alphaRows = InterpolatePixels(*alpha, 1, w, h, size_t(TIEBitmap::CalcRowLength(w, 8)), zero, cs, sn, [](int) {});
    }
    Commit(w, h, ie24RGB, rows, rowLen, alphaRows, src, alpha.get());
  }

  TIEBitmap& bmp_;
  double angle_;
  int mode_;
  TColor bg_;
  const std::function<void(int)>& progress_;
};

}  // namespace

void TImageProc::Flip(TIEFlipDir direction) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  SaveUndo(direction == FlipHorizontal ? "Flip H" : "Flip V");
  IEFlipBitmap(*bmp, direction);
  Changed();
}

void TImageProc::Rotate(double angle, int antialiasMode, int64_t background) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty() || angle == 0 || !std::isfinite(angle)) return;
  char caption[64];
  std::snprintf(caption, sizeof caption, "Rotate %.2f", angle);
  SaveUndo(caption);
  const TColor bg = background == -1 ? EffectiveBackground() : TColor(background) & 0xFFFFFF;
  std::function<void(int)> progress;
  if (OnProgress) progress = [this](int percent) { Progress(percent); };
  try {
    TRotator(*bmp, angle, antialiasMode, bg, progress).Run();
  } catch (const std::bad_alloc&) {
    // Out of memory before the result replaced the image: it stays as it was.
  }
  Changed();
}
