/*
 * Changes the canvas of a bitmap: cropping, placing it on a larger or shifted canvas with a fill
 * colour, and finding a uniform border to trim. Cropping and placing both go through Recompose,
 * which builds a new buffer of the same format with Compose, copies the visible part of the image
 * at an offset, fills the rest from a pattern row, does the same for the alpha plane and exchanges
 * the pixels only once every buffer exists. IEPlaceOnCanvas first checks with ExactPixel that the
 * fill colour fits the format, making the image colour when it does not. IETrimBox widens rows to
 * 16-bit RGB and compares them with the top-left pixel.
 */
#include "imaging/proc/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

bool GrayWithRange(const TIEBitmap& b) {
  return (b.PixelFormat() == ie8g || b.PixelFormat() == ie16g) && b.GrayRangeLow != b.GrayRangeHigh;
}

// Puts the bitmap in read-only access for a scope: file-backed rows then never go back to their file.
class TReadOnly {
 public:
  // The destructor restores the earlier mode on every path out of the scope; copying is deleted so
  // only one object restores it.
  explicit TReadOnly(TIEBitmap& b) : bmp_(b), mode_(b.AccessMode) { bmp_.AccessMode = iemRead; }
  ~TReadOnly() { bmp_.AccessMode = mode_; }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;

 private:
  TIEBitmap& bmp_;
  uint8_t mode_;
};

// n pixels from src (starting at pixel sx) to dst (at pixel dx), any whole-byte or one-bit format.
void CopyPixels(uint8_t* dst, int dx, const uint8_t* src, int sx, int n, int bits) {
  if (n <= 0) return;
  if (bits >= 8) {
    const size_t bpp = size_t(bits / 8);
    std::memcpy(dst + size_t(dx) * bpp, src + size_t(sx) * bpp, size_t(n) * bpp);
    return;
  }
  // One-bit pixels go one at a time, as source and destination need not share a bit position;
  // pixel 9 is byte 1, mask 0x40. Each bit is set or cleared, so fill bits beneath are
  // overwritten.
  for (int i = 0; i < n; ++i) {
    const int s = sx + i, d = dx + i;
    const uint8_t bit = uint8_t(0x80 >> (d & 7));
    if (src[s >> 3] & (0x80 >> (s & 7))) dst[d >> 3] |= bit;
    else dst[d >> 3] &= uint8_t(~bit);
  }
}

// One pixel of color in the image's format, or false when the format cannot hold it exactly.
bool ExactPixel(const TIEBitmap& b, TColor color, uint8_t px[8]) {
  const uint8_t r = GetRValue(color), g = GetGValue(color), bl = GetBValue(color);
  const bool gray = r == g && g == bl;
  // Zeroed so unused bytes of the eight are defined; px[3] matters only to ie32RGB.
  std::memset(px, 0, 8);
  switch (b.PixelFormat()) {
    case ie24RGB:
    case ie32RGB:
      px[0] = bl;
      px[1] = g;
      px[2] = r;
      px[3] = 255;
      return true;
    case ieRGB48: {
      // Times 257 maps 0..255 onto 0..65535: 255 becomes 65535.
      const uint16_t w[3] = {uint16_t(r * 257), uint16_t(g * 257), uint16_t(bl * 257)};
      std::memcpy(px, w, 6);
      return true;
    }
    case ie8g:
      px[0] = r;
      // Exact only for a colour with equal channels and no gray range on the image.
      return gray && !GrayWithRange(b);
    case ie16g: {
      const uint16_t w = uint16_t(r * 257);
      std::memcpy(px, &w, 2);
      return gray && !GrayWithRange(b);
    }
    case ie1g:
      // Only black and white are exact; any nonzero red sets the bits.
      px[0] = r ? 0xFF : 0;
      return gray && (r == 0 || r == 255);
    case ie8p:
      // The first palette entry equal to the colour is used; with none the caller must make the
      // image colour.
      for (int i = 0; i < b.PaletteLength(); ++i) {
        const TRGB e = b.GetPaletteEntry(i);
        if (e.r == r && e.g == g && e.b == bl) {
          px[0] = uint8_t(i);
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

// A row of width pixels, each px, in a format of that many bits per pixel.
std::vector<uint8_t> PatternRow(int width, int bits, int64_t rowLength, const uint8_t* px) {
  std::vector<uint8_t> row(size_t(rowLength), 0);
  // The zeroed row keeps padding bits past the last pixel clear.
  if (bits == 1) {
    // Whole bytes of the value, the bits past the last pixel left clear.
    for (int x = 0; x < width; ++x)
      if (px[0]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    return row;
  }
  const size_t bpp = size_t(bits / 8);
  for (int x = 0; x < width; ++x) std::memcpy(&row[size_t(x) * bpp], px, bpp);
  return row;
}

// src placed at (x, y) on a new width x height buffer of its format; the uncovered area gets the
// pixel px (may be null when every pixel is covered). Empty out when memory runs out.
void Compose(TIEBitmap& src, TIEBitmap& out, int width, int height, int x, int y, const uint8_t* px) {
  out.MemoryThreshold = src.MemoryThreshold;
  out.RowAlignment = src.RowAlignment;
  // A failed allocation leaves out empty, which Recompose checks.
  if (!out.Allocate(width, height, src.PixelFormat())) return;
  if (src.PixelFormat() == ie8p) src.CopyPaletteTo(out);
  const int bits = out.BitCount();
  const std::vector<uint8_t> fill = px ? PatternRow(width, bits, out.RowLength(), px) : std::vector<uint8_t>();
  // sx0 and dx0 are where the overlap starts in source and result, n its width. Example: source
  // 100 wide, x = -30, width 50 gives sx0 30, dx0 0, n = min(70, 50) = 50; x = 20 with width 200
  // gives dx0 20, n 100.
  const int sx0 = std::max(0, -x), dx0 = std::max(0, x);
  const int n = std::max(0, std::min(src.Width() - sx0, width - dx0));
  TReadOnly readOnly(src);
  const uint8_t outMode = out.AccessMode;
  out.AccessMode = iemWrite;
  for (int dy = 0; dy < height; ++dy) {
    const int sy = dy - y;
    const bool covered = sy >= 0 && sy < src.Height() && n > 0;
    uint8_t* d = out.Scanline(dy);
    // The fill is written only for rows with pixels outside the copied span, and before the copy
    // so the copy wins within it.
    if (!fill.empty() && (!covered || n < width)) std::memcpy(d, fill.data(), fill.size());
    if (covered) CopyPixels(d, dx0, src.Scanline(sy), sx0, n, bits);
  }
  out.Scanline(0);
  out.AccessMode = outMode;
}

// The result in the image's place (settings, profile and gray range stay with the image).
void TakePixels(TIEBitmap& bmp, TIEBitmap& out) {
  bmp.ExchangeImage(out);
  bmp.Full = false;
}

bool Recompose(TIEBitmap& bmp, int width, int height, int x, int y, const uint8_t* px, int alphaFill) {
  try {
    TIEBitmap out;
    Compose(bmp, out, width, height, x, y, px);
    if (out.IsEmpty()) return false;
    TIEBitmap outAlpha;
    if (bmp.HasAlphaChannel()) {
      TIEBitmap& a = *bmp.AlphaChannel();
      // covered means the image spans the whole new canvas, so nothing needs a fill value.
      const bool covered = x <= 0 && y <= 0 && x + bmp.Width() >= width && y + bmp.Height() >= height;
      const uint8_t fill[8] = {uint8_t(std::clamp(alphaFill, 0, 255))};
      // The alpha plane stays Full only when it was and any new area is filled with 255.
      const bool full = a.Full && (covered || fill[0] == 255);
      Compose(a, outAlpha, width, height, x, y, covered ? nullptr : fill);
      // Both results exist before either is taken, so a failure up to here leaves the image and
      // its alpha plane as they were.
      if (outAlpha.IsEmpty()) return false;
      TakePixels(bmp, out);
      a.ExchangeImage(outAlpha);
      a.Full = full;
      return true;
    }
    TakePixels(bmp, out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ie16g to ieRGB48, every sample repeated.
bool WidenGray16(TIEBitmap& bmp) {
  TIEBitmap out;
  out.MemoryThreshold = bmp.MemoryThreshold;
  if (!out.Allocate(bmp.Width(), bmp.Height(), ieRGB48)) return false;
  TReadOnly readOnly(bmp);
  std::vector<uint16_t> row(size_t(bmp.Width()));
  for (int y = 0; y < bmp.Height(); ++y) {
    std::memcpy(row.data(), bmp.Scanline(y), row.size() * 2);
    uint16_t* d = reinterpret_cast<uint16_t*>(out.Scanline(y));
    // Each 16-bit gray sample becomes equal red, green and blue, keeping all 16 bits.
    for (size_t x = 0; x < row.size(); ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = row[x];
  }
  out.Scanline(0);
  bmp.ExchangeImage(out);
  return true;
}

// One row of any format as 16-bit red, green and blue.
void RowTo48(TIEBitmap& bmp, const uint8_t* s, int w, uint16_t* out) {
  switch (bmp.PixelFormat()) {
    case ie24RGB:
    case ie32RGB: {
      const int step = bmp.PixelFormat() == ie24RGB ? 3 : 4;
      for (int x = 0; x < w; ++x, s += step, out += 3) {
        out[0] = uint16_t(s[2] * 257);
        out[1] = uint16_t(s[1] * 257);
        out[2] = uint16_t(s[0] * 257);
      }
      return;
    }
    case ieRGB48:
      std::memcpy(out, s, size_t(w) * 6);
      return;
    case ie8g:
      for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = uint16_t(s[x] * 257);
      return;
    case ie16g:
      for (int x = 0; x < w; ++x, out += 3) {
        std::memcpy(out, s + 2 * x, 2);
        out[1] = out[2] = out[0];
      }
      return;
    case ie1g:
      // A set bit becomes 65535, a clear one 0.
      for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = (s[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0;
      return;
    case ie8p:
      for (int x = 0; x < w; ++x, out += 3) {
        const TRGB e = bmp.GetPaletteEntry(s[x]);
        out[0] = uint16_t(e.r * 257);
        out[1] = uint16_t(e.g * 257);
        out[2] = uint16_t(e.b * 257);
      }
      return;
    // Formats not listed come out black; IETrimBox does not pass them, as DirectTrimFormat lists
    // exactly the formats handled above.
    default:
      std::memset(out, 0, size_t(w) * 6);
  }
}

bool DirectTrimFormat(TIEPixelFormat f) {
  return f == ie24RGB || f == ie32RGB || f == ieRGB48 || f == ie8g || f == ie16g || f == ie1g || f == ie8p;
}

}  // namespace

bool IEMakeColor(TIEBitmap& bmp) {
  const TIEPixelFormat f = bmp.PixelFormat();
  if (bmp.IsEmpty() || f == ie24RGB || f == ie32RGB || f == ieRGB48) return true;
  if (f == ie8g || f == ie16g) bmp.ColorProfile.Clear();
  try {
    // ie16g without a range widens to ieRGB48; every other format converts to ie24RGB.
    if (f == ie16g && !GrayWithRange(bmp)) return WidenGray16(bmp);
    bmp.ConvertPixelFormat(ie24RGB);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A conversion that did not reach ie24RGB counts as failure; after success the gray range no
  // longer applies and is cleared.
  if (bmp.PixelFormat() != ie24RGB) return false;
  bmp.GrayRangeLow = bmp.GrayRangeHigh = 0;
  return true;
}

bool IECropBitmap(TIEBitmap& bmp, const TIEBox& box) {
  if (bmp.IsEmpty()) return false;
  // Bounds are worked in 64 bits so X + Width cannot overflow. Example: box -10, 5, 50, 50 on a 30
  // x 40 image gives l 0, t 5, r 30, b 40, a 30 x 35 result.
  const int64_t l = std::max<int64_t>(box.X, 0), t = std::max<int64_t>(box.Y, 0);
  const int64_t r = std::min<int64_t>(int64_t(box.X) + box.Width, bmp.Width());
  const int64_t b = std::min<int64_t>(int64_t(box.Y) + box.Height, bmp.Height());
  if (r <= l || b <= t) return false;
  if (l == 0 && t == 0 && r == bmp.Width() && b == bmp.Height()) return true;
  // Every result pixel is covered, so no fill pixel is passed.
  return Recompose(bmp, int(r - l), int(b - t), int(-l), int(-t), nullptr, 255);
}

bool IEPlaceOnCanvas(TIEBitmap& bmp, int width, int height, int x, int y, TColor color, int alphaFill) {
  if (bmp.IsEmpty() || width <= 0 || height <= 0) return false;
  // When the image covers the whole canvas no fill is needed, so the colour goes unchecked and the
  // format never changes.
  const bool covered = x <= 0 && y <= 0 && int64_t(x) + bmp.Width() >= width && int64_t(y) + bmp.Height() >= height;
  uint8_t px[8];
  if (!covered && !ExactPixel(bmp, color, px)) {
    // A colour the format cannot hold makes the image colour first, after which the colour is
    // checked again.
    if (!IEMakeColor(bmp) || !ExactPixel(bmp, color, px)) return false;
  }
  if (x == 0 && y == 0 && width == bmp.Width() && height == bmp.Height()) return true;
  return Recompose(bmp, width, height, x, y, covered ? nullptr : px, alphaFill);
}

TIEBox IETrimBox(TIEBitmap& bmp, double tolerancePercent) {
  if (bmp.IsEmpty()) return {};
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* src = &bmp;
  if (!DirectTrimFormat(bmp.PixelFormat())) {
    // Formats without a RowTo48 case are read through a 24-bit copy; without that copy the whole
    // image is the box.
    converted = IEConvertedCopy(bmp, ie24RGB);
    if (!converted) return {0, 0, bmp.Width(), bmp.Height()};
    src = converted.get();
  }
  const int w = src->Width(), h = src->Height();
  // The alpha plane counts only when not Full and of the same size as the rows read.
  TIEBitmap* alpha = bmp.HasAlphaChannel() && !bmp.AlphaChannel()->Full ? bmp.AlphaChannel() : nullptr;
  if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;
  const double tol = std::clamp(tolerancePercent, 0.0, 100.0) / 100.0;
  // The squared distance over three channels, and the alpha distance, that still match.
  const double limit = 3.0 * (tol * 65535.0) * (tol * 65535.0);
  // The small term keeps a product that should be whole from being floored one below; 10 % gives
  // 25.
  const int alphaLimit = int(std::floor(tol * 255.0 + 1e-9));

  TReadOnly readOnly(*src);
  std::unique_ptr<TReadOnly> readAlpha = alpha ? std::make_unique<TReadOnly>(*alpha) : nullptr;
  std::vector<uint16_t> rgb(size_t(w) * 3);
  std::vector<uint8_t> a(alpha ? size_t(w) : 0);
  uint16_t ref[3];
  uint8_t refA = 255;
  auto fetch = [&](int y) {
    RowTo48(*src, src->Scanline(y), w, rgb.data());
    if (alpha) std::memcpy(a.data(), alpha->Scanline(y), size_t(w));
  };
  fetch(0);
  // The top-left pixel is the reference for every comparison.
  std::memcpy(ref, rgb.data(), sizeof ref);
  if (alpha) refA = a[0];
  auto border = [&](int x) {
    if (alpha) {
      if (std::abs(int(a[size_t(x)]) - int(refA)) > alphaLimit) return false;
      // Pixels transparent in both match whatever their colour.
      if (a[size_t(x)] == 0 && refA == 0) return true;
    }
    const uint16_t* p = &rgb[size_t(x) * 3];
    const double dr = double(p[0]) - ref[0], dg = double(p[1]) - ref[1], db = double(p[2]) - ref[2];
    return dr * dr + dg * dg + db * db <= limit;
  };
  auto rowIsBorder = [&](int y) {
    fetch(y);
    for (int x = 0; x < w; ++x)
      if (!border(x)) return false;
    return true;
  };
  int top = 0;
  while (top < h && rowIsBorder(top)) ++top;
  if (top == h) return {};
  int bottom = h - 1;
  while (bottom > top && rowIsBorder(bottom)) --bottom;
  int left = w, right = -1;
  for (int y = top; y <= bottom; ++y) {
    fetch(y);
    // Only pixels outside the edges found so far are tested, so later rows do less work; the
    // non-matching pixel of row top keeps left at or below right.
    for (int x = 0; x < left; ++x)
      if (!border(x)) {
        left = x;
        break;
      }
    for (int x = w - 1; x > right; --x)
      if (!border(x)) {
        right = x;
        break;
      }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}
