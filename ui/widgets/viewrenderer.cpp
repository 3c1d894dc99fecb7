/*
 * Draws the visible part of a holder into an RGB32 frame: the background layer, then object
 * overlays, then the layers above, sampled only for viewport pixels whose centre lies on the
 * image. Pixels come from TIERowSource, which turns each supported bitmap format into 0xAARRGGBB
 * rows, with alpha from the alpha plane when asked for. Below 100 % with smoothing, TIEPyramid
 * builds halved, premultiplied levels on demand, and the frame samples bilinearly from the level
 * nearest the drawn size; otherwise each screen pixel takes its nearest image pixel. TViewCache
 * keeps one source and pyramid per bitmap and alpha setting across frames, and rebuilds them when
 * a bitmap's size, format or alpha presence changes.
 */
#include "ui/widgets/viewrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/proc/imageview.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

inline uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

inline uint32_t Premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  // Opaque and fully transparent pixels skip the arithmetic. The other channels are rounded: red
  // 200 at alpha 128 gives (200·128 + 127) / 255 = 100.
  if (a == 255) return p;
  if (a == 0) return 0;
  auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
}

// Premultiplied source over an opaque background.
inline uint32_t Over(uint32_t p, uint32_t bg) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  // The background adds its share of 255 − alpha, rounded, to the premultiplied source. For
  // example, 100 at alpha 128 over 255 gives 100 + (255·127 + 127) / 255 = 227; min guards against
  // passing 255.
  const uint32_t k = 255 - a;
  auto ch = [&](int shift) {
    return std::min<uint32_t>(255, ((p >> shift) & 0xFF) + (((bg >> shift) & 0xFF) * k + 127) / 255);
  };
  return kOpaque | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

// a + (b - a) * f / 256 on all four channels at once (two per 32-bit lane pair); f is 0..256.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f) {
  // The 0x00FF00FF mask leaves two channels per word with 8 spare bits each, so one multiply
  // serves two channels. The upper pair is shifted down first, so its product lands back in the
  // upper bytes with no shift. f = 0 returns a and f = 256 returns b.
  const uint32_t g = 256 - f;
  const uint32_t rb = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return rb | ag;
}

// Bilinear mix of four premultiplied pixels with 8-bit fractions.
inline uint32_t Bilinear(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
  // Mixes horizontally along both rows first, then vertically between the two results.
  return Lerp(Lerp(p00, p10, fx), Lerp(p01, p11, fx), fy);
}

// The merge's blend: d + floor(weight * (s - d) / 256) per channel.
inline uint32_t BlendLayer(uint32_t d, uint32_t s, int weight) {
  uint32_t out = kOpaque;
  for (int shift = 0; shift < 24; shift += 8) {
    const int dc = int((d >> shift) & 0xFF), sc = int((s >> shift) & 0xFF);
    // The shift floors, so darkening rounds down: d 100, s 0, weight 128 gives 100 + (−12800 >> 8)
    // = 50. Only the three colour channels are blended, and the result is always opaque.
    out |= uint32_t(uint8_t(dc + ((weight * (sc - dc)) >> 8))) << shift;
  }
  return out;
}

bool RowReadable(TIEPixelFormat f) {
  // The formats Read can decode directly; any other format needs converting first.
  return f == ie24RGB || f == ie32RGB || f == ie8g || f == ie8p || f == ie1g || f == ie16g;
}

}  // namespace

// ------------------------------------------------------------------------------------ rows

TIERowSource::TIERowSource(TIEBitmap& bmp, bool useAlpha) : bmp_(&bmp), width_(bmp.Width()), height_(bmp.Height()) {
  // The alpha plane is used only when it matches the bitmap's size and is not flagged Full.
  if (useAlpha && bmp.HasAlphaChannel()) {
    TIEBitmap* a = bmp.AlphaChannel();
    if (a && a->Width() == width_ && a->Height() == height_ && !a->Full) alpha_ = a;
  }
  if (!bmp.IsEmpty() && !RowReadable(bmp.PixelFormat())) {
    // Rare formats (CMYK, Lab, float, 48-bit) are converted once by the library's own rules.
    try {
      converted_ = std::make_unique<TIEBitmap>();
      converted_->AssignImage(bmp);
      converted_->ConvertPixelFormat(ie24RGB);
      // If conversion does not give a same-size 24-bit bitmap, the copy is dropped; Read then
      // gives opaque black for a format it cannot decode.
      if (converted_->PixelFormat() != ie24RGB || converted_->Width() != width_ ||
          converted_->Height() != height_)
        converted_.reset();
    } catch (const std::bad_alloc&) {
      converted_.reset();
    }
    if (converted_) bmp_ = converted_.get();
  }
}

TIERowSource::~TIERowSource() = default;

void TIERowSource::Read(int y, int x0, int count, uint32_t* out) {
  const uint8_t* row = bmp_->Scanline(y);
  // A missing row or an undecodable format fills the output with opaque black rather than leaving
  // the buffer unchanged.
  if (!row || !RowReadable(bmp_->PixelFormat())) {
    std::fill(out, out + count, kOpaque);
    return;
  }
  switch (bmp_->PixelFormat()) {
    case ie24RGB: {
      const uint8_t* s = row + size_t(x0) * 3;
      for (int i = 0; i < count; ++i, s += 3) out[i] = Argb(255, s[2], s[1], s[0]);
      break;
    }
    case ie32RGB: {
      const uint8_t* s = row + size_t(x0) * 4;
      for (int i = 0; i < count; ++i, s += 4) out[i] = Argb(255, s[2], s[1], s[0]);
      break;
    }
    case ie8g:
      for (int i = 0; i < count; ++i) {
        const uint8_t v = row[x0 + i];
        out[i] = Argb(255, v, v, v);
      }
      break;
    case ie16g: {
      for (int i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, row + size_t(x0 + i) * 2, 2);
        // 16-bit grey keeps the high byte: 0x80FF becomes 0x80.
        const uint8_t g = uint8_t(v >> 8);
        out[i] = Argb(255, g, g, g);
      }
      break;
    }
    case ie8p: {
      const TRGB* pal = bmp_->PaletteData();
      const int n = bmp_->PaletteLength();
      for (int i = 0; i < count; ++i) {
        const int idx = row[x0 + i];
        // An index past the palette, or no palette, gives a value-initialised TRGB.
        const TRGB c = pal && idx < n ? pal[idx] : TRGB{};
        out[i] = Argb(255, c.r, c.g, c.b);
      }
      break;
    }
    case ie1g:
      for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        // 1-bit rows hold the leftmost pixel in the high bit of each byte; set bits are white.
        out[i] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFFFFFFFFu : kOpaque;
      }
      break;
    default:
      break;
  }
  if (alpha_) {
    const uint8_t* a = alpha_->Scanline(y);
    if (a)
      for (int i = 0; i < count; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (uint32_t(a[x0 + i]) << 24);
  }
}

const uint8_t* TIERowSource::Bgr24Row(int y) {
  // Raw stored bytes are given only for plain 24-bit bitmaps with no alpha that are not
  // file-backed; the pyramid holds two such rows at once, which a file-backed bitmap does not keep
  // valid. Other bitmaps go through Read.
  if (alpha_ || bmp_->PixelFormat() != ie24RGB || bmp_->Location() == ieFile) return nullptr;
  return bmp_->Scanline(y);
}

// ------------------------------------------------------------------------------------ pyramid

int TIEPyramid::MaxLevel() const {
  int k = 0;
  // Counts halvings until both sides reach 1, rounding odd sizes up: 5×3, 3×2, 2×1, 1×1 gives 3.
  for (int w = source_.Width(), h = source_.Height(); w > 1 || h > 1; w = (w + 1) / 2, h = (h + 1) / 2) ++k;
  return k;
}

const TIEPyramid::TLevel* TIEPyramid::Level(int k) {
  if (k < 1 || k > MaxLevel()) return nullptr;
  // Levels are built in order, each from the one before it; level 1 comes from the source.
  while (int(levels_.size()) < k) {
    const TLevel* prev = levels_.empty() ? nullptr : levels_.back().get();
    const int pw = prev ? prev->Width : source_.Width();
    const int ph = prev ? prev->Height : source_.Height();
    auto level = std::make_unique<TLevel>();
    level->Width = (pw + 1) / 2;
    level->Height = (ph + 1) / 2;
    try {
      // If allocation fails, null is returned and the caller falls back to bilinear sampling of
      // the full image; levels already built stay.
      level->Pixels.resize(size_t(level->Width) * size_t(level->Height));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    // Only level 1 reads source rows, so only it needs these buffers.
    std::vector<uint32_t> a(prev ? 0 : size_t(pw)), b(prev ? 0 : size_t(pw));
    for (int y = 0; y < level->Height; ++y) {
      // On an odd height, the last row pairs with itself.
      const int y0 = 2 * y, y1 = std::min(2 * y + 1, ph - 1);
      uint32_t* out = level->Pixels.data() + size_t(y) * size_t(level->Width);
      const uint8_t* s0 = prev ? nullptr : source_.Bgr24Row(y0);
      const uint8_t* s1 = s0 ? source_.Bgr24Row(y1) : nullptr;
      if (s0 && s1) {
        // The common photo: averaged straight from the stored rows.
        for (int x = 0; x < level->Width; ++x) {
          const uint8_t* p0 = s0 + size_t(2 * x) * 3;
          const uint8_t* p1 = s1 + size_t(2 * x) * 3;
          // On an odd width, a step of 0 averages the last pixel with itself.
          const size_t step = 2 * x + 1 < pw ? 3 : 0;
          // Adding 2 before dividing by 4 rounds the average to the nearest value.
          auto avg = [&](int c) { return (uint32_t(p0[c]) + p0[c + step] + p1[c] + p1[c + step] + 2) >> 2; };
          out[x] = kOpaque | (avg(2) << 16) | (avg(1) << 8) | avg(0);
        }
        continue;
      }
      const uint32_t *r0, *r1;
      if (prev) {
        r0 = prev->Pixels.data() + size_t(y0) * size_t(pw);
        r1 = prev->Pixels.data() + size_t(y1) * size_t(pw);
      } else {
        source_.Read(y0, 0, pw, a.data());
        // Premultiplying before averaging keeps the colour of transparent pixels from bleeding
        // into their neighbours.
        for (uint32_t& p : a) p = Premultiply(p);
        if (y1 != y0) {
          source_.Read(y1, 0, pw, b.data());
          for (uint32_t& p : b) p = Premultiply(p);
        } else {
          b = a;
        }
        r0 = a.data();
        r1 = b.data();
      }
      for (int x = 0; x < level->Width; ++x) {
        const int x0 = 2 * x, x1 = std::min(2 * x + 1, pw - 1);
        const uint32_t p[4] = {r0[x0], r0[x1], r1[x0], r1[x1]};
        uint32_t v = 0;
        // All four channels, alpha included, are averaged separately with the same rounding.
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t sum = ((p[0] >> shift) & 0xFF) + ((p[1] >> shift) & 0xFF) + ((p[2] >> shift) & 0xFF) +
                               ((p[3] >> shift) & 0xFF);
          v |= ((sum + 2) >> 2) << shift;
        }
        out[x] = v;
      }
    }
    levels_.push_back(std::move(level));
  }
  return levels_[size_t(k - 1)].get();
}

struct TViewCache::TEntry {
  TIEBitmap* Bitmap = nullptr;
  bool UseAlpha = false;
  int Width = 0, Height = 0;
  TIEPixelFormat Format = ieUndefined;
  bool HadAlpha = false;
  std::unique_ptr<TIERowSource> Source;
  std::unique_ptr<TIEPyramid> Pyramid;
};

TViewCache::TViewCache() = default;
TViewCache::~TViewCache() = default;

void TViewCache::Clear() { entries_.clear(); }

TViewCache::TEntry& TViewCache::EntryOf(TIEBitmap& bmp, bool useAlpha) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    TEntry& e = **it;
    // An entry is reused only while the size, format and alpha presence still match; otherwise it
    // is dropped and rebuilt. A pixel change that keeps the same shape is not detected here, so
    // the widget clears the whole cache for those.
    if (e.Bitmap != &bmp || e.UseAlpha != useAlpha) continue;
    if (e.Width == bmp.Width() && e.Height == bmp.Height() && e.Format == bmp.PixelFormat() &&
        e.HadAlpha == bmp.HasAlphaChannel())
      return e;
    // Erasing invalidates the iterator, which is why the loop ends at once.
    entries_.erase(it);
    break;
  }
  auto e = std::make_unique<TEntry>();
  e->Bitmap = &bmp;
  e->UseAlpha = useAlpha;
  e->Width = bmp.Width();
  e->Height = bmp.Height();
  e->Format = bmp.PixelFormat();
  e->HadAlpha = bmp.HasAlphaChannel();
  // The source is created before the pyramid that reads through it, and both live as long as the
  // entry.
  e->Source = std::make_unique<TIERowSource>(bmp, useAlpha);
  e->Pyramid = std::make_unique<TIEPyramid>(*e->Source);
  entries_.push_back(std::move(e));
  return *entries_.back();
}

TIERowSource& TViewCache::SourceOf(TIEBitmap& bmp, bool useAlpha) { return *EntryOf(bmp, useAlpha).Source; }
TIEPyramid& TViewCache::PyramidOf(TIEBitmap& bmp, bool useAlpha) { return *EntryOf(bmp, useAlpha).Pyramid; }

// ------------------------------------------------------------------------------------ frame

namespace {

struct TFrame {
  QImage& Out;
  const TViewGeometry& G;
  double Ox, Oy;  // screen position of image pixel (0, 0)
  int Iw, Ih;
  int Vx0, Vx1, Vy0, Vy1;  // viewport pixels whose centre lies on the image
  std::vector<uint32_t> Back;  // the background under one row (chessboard or solid)
  uint32_t Solid;
  bool Chess;

  // Image coordinate of a viewport pixel's centre.
  double U(int vx) const { return (vx + 0.5 - Ox) / G.Zoom; }
  double V(int vy) const { return (vy + 0.5 - Oy) / G.Zoom; }
  // Clamping lets edge pixels whose centre falls just outside still read a valid pixel.
  int ImageX(int vx) const { return std::clamp(int(std::floor(U(vx))), 0, Iw - 1); }
  int ImageY(int vy) const { return std::clamp(int(std::floor(V(vy))), 0, Ih - 1); }

  // The background of row vy between Vx0 and Vx1 (index 0 is Vx0).
  const uint32_t* BackRow(int vy) {
    if (!Chess) return Back.data();
    // Chessboard squares are 8 screen pixels, anchored to the image's origin so they scroll with
    // it; floor keeps the squares whole left of and above that origin.
    const int cy = int(std::floor((vy - Oy) / 8.0));
    for (int vx = Vx0; vx < Vx1; ++vx) {
      const int cx = int(std::floor((vx - Ox) / 8.0));
      Back[size_t(vx - Vx0)] = ((cx + cy) & 1) ? 0xFFCCCCCCu : 0xFFFFFFFFu;
    }
    return Back.data();
  }
};

void DrawBaseNearest(TFrame& f, TIERowSource& src) {
  const int n = f.Vx1 - f.Vx0;
  std::vector<int> xs(static_cast<size_t>(n));
  // The source column for each screen column is worked out once per frame, not once per row.
  for (int i = 0; i < n; ++i) xs[size_t(i)] = f.ImageX(f.Vx0 + i);
  const int sx0 = xs.front(), sx1 = xs.back();
  // Only the span from sx0 to sx1 is read; xs never decreases because zoom is positive.
  std::vector<uint32_t> row(size_t(sx1 - sx0 + 1));
  int lastY = -1;
  for (int vy = f.Vy0; vy < f.Vy1; ++vy) {
    const int sy = f.ImageY(vy);
    // Screen rows that fall on the same image row reuse the read, so at 400 % each image row is
    // read once for four screen rows.
    if (sy != lastY) {
      src.Read(sy, sx0, sx1 - sx0 + 1, row.data());
      if (src.HasAlpha())
        for (uint32_t& p : row) p = Premultiply(p);
      lastY = sy;
    }
    auto* out = reinterpret_cast<uint32_t*>(f.Out.scanLine(vy)) + f.Vx0;
    // Without alpha, Read has already made each pixel opaque, so it is copied as it is.
    if (!src.HasAlpha()) {
      for (int i = 0; i < n; ++i) out[i] = row[size_t(xs[size_t(i)] - sx0)];
    } else {
      const uint32_t* back = f.BackRow(vy);
      for (int i = 0; i < n; ++i) out[i] = Over(row[size_t(xs[size_t(i)] - sx0)], back[i]);
    }
  }
}

// Bilinear sampling of a premultiplied level of lw x lh pixels that covers the image. fetch(y, lo,
// count) gives columns lo .. lo + count - 1 of row y (it may reuse its buffers between calls).
template <typename FetchRow>
void DrawBaseBilinear(TFrame& f, int lw, int lh, bool alpha, FetchRow&& fetch) {
  const int n = f.Vx1 - f.Vx0;
  // Scales image coordinates to the level: a 1000-wide image with a 250-wide level has rx 0.25.
  const double rx = double(lw) / f.Iw, ry = double(lh) / f.Ih;
  std::vector<int> x0s(static_cast<size_t>(n));
  std::vector<uint32_t> fxs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Subtracting 0.5 lines up pixel centres; the clamp holds edge pixels on the first and last
    // level pixel.
    const double lx = std::clamp(f.U(f.Vx0 + i) * rx - 0.5, 0.0, double(lw - 1));
    const int x0 = std::min(int(lx), lw - 1);
    x0s[size_t(i)] = x0;
    // The last column has no right neighbour, so its fraction is 0.
    fxs[size_t(i)] = x0 + 1 < lw ? uint32_t((lx - x0) * 256) : 0;
  }
  // Only the columns the view needs are fetched.
  const int lo = x0s.front(), count = std::min(x0s.back() + 1, lw - 1) - lo + 1;
  for (int i = 0; i < n; ++i) x0s[size_t(i)] -= lo;
  for (int vy = f.Vy0; vy < f.Vy1; ++vy) {
    const double ly = std::clamp(f.V(vy) * ry - 0.5, 0.0, double(lh - 1));
    const int y0 = std::min(int(ly), lh - 1);
    const int y1 = std::min(y0 + 1, lh - 1);
    // On the last row, both rows are the same and the fraction is 0.
    const uint32_t fy = y1 != y0 ? uint32_t((ly - y0) * 256) : 0;
    const uint32_t* r0 = fetch(y0, lo, count);
    const uint32_t* r1 = fetch(y1, lo, count);
    auto* out = reinterpret_cast<uint32_t*>(f.Out.scanLine(vy)) + f.Vx0;
    const uint32_t* back = alpha ? f.BackRow(vy) : nullptr;
    for (int i = 0; i < n; ++i) {
      const int x0 = x0s[size_t(i)], x1 = std::min(x0 + 1, count - 1);
      const uint32_t p = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], fxs[size_t(i)], fy);
      // Without alpha, the level pixels are opaque and only the alpha byte is forced.
      out[i] = alpha ? Over(p, back[i]) : (p | kOpaque);
    }
  }
}

void DrawBase(TFrame& f, TIEBitmap& bmp, const TViewStyle& style, TViewCache& cache) {
  TIEPyramid& pyramid = cache.PyramidOf(bmp, style.ShowAlpha);
  TIERowSource& src = cache.SourceOf(bmp, style.ShowAlpha);
  const double zoom = f.G.Zoom;
  if (zoom >= 1.0 || !style.Smooth) {
    DrawBaseNearest(f, src);
    return;
  }
  // The level whose size lies between the drawn size and twice it.
  int k = std::min(int(std::floor(std::log2(1.0 / zoom))), pyramid.MaxLevel());
  // k is 0 between 50 % and 100 %, and Level returns null when allocation fails; both cases sample
  // the full image.
  const TIEPyramid::TLevel* level = k >= 1 ? pyramid.Level(k) : nullptr;
  if (level) {
    DrawBaseBilinear(f, level->Width, level->Height, src.HasAlpha(), [level](int y, int lo, int) {
      return level->Pixels.data() + size_t(y) * size_t(level->Width) + size_t(lo);
    });
    return;
  }
  // Level 0: the bitmap's own rows, two at a time (file-backed bitmaps keep one row valid).
  std::vector<uint32_t> rows[2];
  int rowY[2] = {-1, -1};
  DrawBaseBilinear(f, f.Iw, f.Ih, src.HasAlpha(), [&](int y, int lo, int count) -> const uint32_t* {
    for (int s = 0; s < 2; ++s)
      if (rowY[s] == y) return rows[s].data();
    // Rows are asked for in increasing order: the older (upper) row is the one no longer needed.
    const int use = rowY[0] <= rowY[1] ? 0 : 1;
    rows[use].resize(size_t(count));
    src.Read(y, lo, count, rows[use].data());
    if (src.HasAlpha())
      for (uint32_t& p : rows[use]) p = Premultiply(p);
    rowY[use] = y;
    return rows[use].data();
  });
}

// Overlays replace the background inside their rectangles.
void DrawOverlay(TFrame& f, const TViewOverlay& o) {
  const QImage& img = o.Image;
  // Overlays in any other format are skipped.
  if (img.isNull() || img.format() != QImage::Format_ARGB32_Premultiplied) return;
  for (int vy = f.Vy0; vy < f.Vy1; ++vy) {
    // Overlay pixels are sampled nearest, by the floor of the image coordinate relative to the
    // overlay's corner.
    const int iy = int(std::floor(f.V(vy))) - o.At.y();
    if (iy < 0 || iy >= img.height()) continue;
    const auto* s = reinterpret_cast<const uint32_t*>(img.constScanLine(iy));
    auto* out = reinterpret_cast<uint32_t*>(f.Out.scanLine(vy));
    const uint32_t* back = f.BackRow(vy);
    for (int vx = f.Vx0; vx < f.Vx1; ++vx) {
      const int ix = int(std::floor(f.U(vx))) - o.At.x();
      if (ix < 0 || ix >= img.width()) continue;
      // The overlay is composed over the background colour, not over the base image, because it
      // already holds the background pixels it covers.
      out[vx] = Over(s[ix], back[vx - f.Vx0]);
    }
  }
}

// A layer above the background, clipped to the background as the run's merge clips it, blended by
// the merge's rule.
void DrawLayer(TFrame& f, TIELayer& layer, bool alphaHandling, TViewCache& cache) {
  TIEBitmap& bmp = *layer.Bitmap;
  if (!layer.LayerVisible || bmp.IsEmpty()) return;
  const int dw = layer.DrawnWidth(), dh = layer.DrawnHeight();
  if (dw <= 0 || dh <= 0) return;
  TIERowSource& src = cache.SourceOf(bmp, alphaHandling);
  const int t = std::clamp(layer.Transparency, 0, 255);
  const double op = layer.LayerOpacity;
  // A fully opaque layer with no alpha is copied pixel for pixel.
  const bool copy = t >= 255 && op >= 1 && !src.HasAlpha();
  // Constant weight for layers without alpha: op · min(t, op · t), each step truncated and clamped
  // to 0..255. For example, t 255 and op 0.5 give op · t = 127.5, which becomes 127; min is 127,
  // and 127 · 0.5 gives 63.
  const int constant = int(std::clamp(double(int64_t(op * std::min(t, int(std::clamp(op * t, -1.0, 255.0))))), 0.0, 255.0));
  int table[256];
  // Weight for each alpha value: op · min(t, a), truncated; alpha 200 with t 255 and op 1 gives
  // 200.
  for (int a = 0; a < 256; ++a) table[a] = int(std::clamp(double(int64_t(op * std::min(t, a))), 0.0, 255.0));
  // A layer with no alpha and a weight of 0 would leave every pixel unchanged, so it is skipped.
  if (!copy && !src.HasAlpha() && constant == 0) return;

  std::vector<uint32_t> row(size_t(bmp.Width()));
  int lastY = -1;
  for (int vy = f.Vy0; vy < f.Vy1; ++vy) {
    const double v = f.V(vy) - layer.LayerTop;
    if (v < 0 || v >= dh) continue;
    // Nearest source row of the stretched layer: a 100-row bitmap drawn 200 image pixels tall
    // repeats each row twice.
    const int sy = std::clamp(int(v * bmp.Height() / dh), 0, bmp.Height() - 1);
    if (sy != lastY) {
      src.Read(sy, 0, bmp.Width(), row.data());
      lastY = sy;
    }
    auto* out = reinterpret_cast<uint32_t*>(f.Out.scanLine(vy));
    for (int vx = f.Vx0; vx < f.Vx1; ++vx) {
      const double u = f.U(vx) - layer.LayerLeft;
      if (u < 0 || u >= dw) continue;
      const int sx = std::clamp(int(u * bmp.Width() / dw), 0, bmp.Width() - 1);
      const uint32_t s = row[size_t(sx)];
      if (copy) {
        out[vx] = s | kOpaque;
        continue;
      }
      const int weight = src.HasAlpha() ? table[s >> 24] : constant;
      out[vx] = BlendLayer(out[vx], s, weight);
    }
  }
}

}  // namespace

QImage RenderView(TImageView& holder, const TViewGeometry& g, const TViewStyle& style, TViewCache& cache,
                  const std::vector<TViewOverlay>& overlays) {
  // An empty viewport gives a null image, which the widget fills with the background colour.
  if (g.Viewport.isEmpty()) return {};
  QImage out(g.Viewport, QImage::Format_RGB32);
  if (out.isNull()) return out;
  out.fill(style.Background.rgb());
  if (holder.LayersCount() == 0 || g.Zoom <= 0) return out;
  TIELayer& base = holder.LayerAt(0);
  TIEBitmap& bmp = *base.Bitmap;
  if (bmp.IsEmpty() || !base.LayerVisible) return out;

  TFrame f{out, g, double(g.ImageOffset.x() - g.Origin.x()), double(g.ImageOffset.y() - g.Origin.y()),
           bmp.Width(), bmp.Height(), 0, 0, 0, 0, {}, style.Background.rgb() | kOpaque,
           style.BackgroundStyle == TViewBackgroundStyle::Chessboard};
  // A pixel is drawn when its centre lies on the image, so the first column is ceil(Ox − 0.5).
  // With Ox 10.3 that is 10, whose centre 10.5 is past 10.3.
  f.Vx0 = std::clamp(int(std::ceil(f.Ox - 0.5)), 0, g.Viewport.width());
  f.Vx1 = std::clamp(int(std::ceil(f.Ox + f.Iw * g.Zoom - 0.5)), 0, g.Viewport.width());
  f.Vy0 = std::clamp(int(std::ceil(f.Oy - 0.5)), 0, g.Viewport.height());
  f.Vy1 = std::clamp(int(std::ceil(f.Oy + f.Ih * g.Zoom - 0.5)), 0, g.Viewport.height());
  if (f.Vx0 >= f.Vx1 || f.Vy0 >= f.Vy1) return out;
  f.Back.assign(size_t(f.Vx1 - f.Vx0), f.Solid);

  // Alpha is shown only when the style asks for it and the holder enables it.
  const bool alpha = style.ShowAlpha && holder.EnableAlphaChannel;
  TViewStyle baseStyle = style;
  baseStyle.ShowAlpha = alpha;
  DrawBase(f, bmp, baseStyle, cache);
  // Overlays go over the base and under the layers, in object order, so a higher object covers a
  // lower one.
  for (const TViewOverlay& o : overlays) DrawOverlay(f, o);
  for (int i = 1; i < holder.LayersCount(); ++i) DrawLayer(f, holder.LayerAt(i), holder.EnableAlphaChannel, cache);
  return out;
}
