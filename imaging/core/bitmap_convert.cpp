// Pixel-format conversion of TIEBitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/dither.h"
#include "imaging/core/globals.h"

namespace {

struct GrayRange {
  bool active = false;
  int low = 0, high = 0;
};

uint8_t StretchGray(int g, const GrayRange& gr) {
  g = std::clamp(g, gr.low, gr.high);
  return uint8_t(std::trunc(double(g - gr.low) / double(gr.high - gr.low) * 255.0));
}

// CIE L*a*b* (L 0..255 for 0..100, a and b signed bytes) to sRGB, D65.
void LabToBGR(const uint8_t* lab, uint8_t* bgr) {
  double L = lab[0] * 100.0 / 255.0, a = int8_t(lab[1]), b = int8_t(lab[2]);
  double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
  double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  for (int i = 0; i < 3; ++i) {
    double c = rgb[i] <= 0.0031308 ? 12.92 * rgb[i] : 1.055 * std::pow(std::max(rgb[i], 0.0), 1 / 2.4) - 0.055;
    bgr[2 - i] = uint8_t(std::clamp(std::lround(c * 255.0), 0L, 255L));
  }
}

void BGRToLab(const uint8_t* bgr, uint8_t* lab) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    double c = bgr[2 - i] / 255.0;
    lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  double X = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
  double Y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  double Z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  double fx = f(X), fy = f(Y), fz = f(Z);
  lab[0] = uint8_t(std::clamp(std::lround((116.0 * fy - 16.0) * 255.0 / 100.0), 0L, 255L));
  lab[1] = uint8_t(int8_t(std::clamp(std::lround(500.0 * (fx - fy)), -128L, 127L)));
  lab[2] = uint8_t(int8_t(std::clamp(std::lround(200.0 * (fy - fz)), -128L, 127L)));
}

// One row of any format to B,G,R bytes.
void RowTo24(const uint8_t* src, TIEPixelFormat f, const TRGB* pal, int palLen, int width, uint8_t* dst,
             const GrayRange& gr) {
  switch (f) {
    case ie1g:
      for (int x = 0; x < width; ++x, dst += 3) {
        uint8_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        dst[0] = dst[1] = dst[2] = v;
      }
      break;
    case ie8p:
      for (int x = 0; x < width; ++x, dst += 3) {
        TRGB c = src[x] < palLen ? pal[src[x]] : TRGB{};
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
      }
      break;
    case ie8g:
      for (int x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = gr.active ? StretchGray(src[x], gr) : src[x];
      break;
    case ie16g:
      for (int x = 0; x < width; ++x, dst += 3) {
        uint16_t w;
        std::memcpy(&w, src + 2 * x, 2);
        dst[0] = dst[1] = dst[2] = gr.active ? StretchGray(w, gr) : uint8_t(w >> 8);
      }
      break;
    case ie24RGB:
      std::memcpy(dst, src, size_t(width) * 3);
      break;
    case ie32f:
      for (int x = 0; x < width; ++x, dst += 3) {
        float v;
        std::memcpy(&v, src + 4 * x, 4);
        double t = std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 1.0);
        dst[0] = dst[1] = dst[2] = uint8_t(std::trunc(t * 255.0));
      }
      break;
    case ieCMYK:
      IEGlobalSettings().CMYKToBGR(src, dst, width);
      break;
    case ieRGB48:
      for (int x = 0; x < width; ++x, dst += 3) {
        uint16_t w[3];
        std::memcpy(w, src + 6 * x, 6);
        dst[2] = uint8_t(w[0] >> 8);
        dst[1] = uint8_t(w[1] >> 8);
        dst[0] = uint8_t(w[2] >> 8);
      }
      break;
    case ieCIELab:
      for (int x = 0; x < width; ++x) LabToBGR(src + 3 * x, dst + 3 * x);
      break;
    case ie32RGB:
      for (int x = 0; x < width; ++x, dst += 3) {
        dst[0] = src[4 * x];
        dst[1] = src[4 * x + 1];
        dst[2] = src[4 * x + 2];
      }
      break;
    default:
      std::memset(dst, 0, size_t(width) * 3);
  }
}

// One B,G,R row to a target format (not ie1g or ie8p, which need the whole image).
void RowFrom24(const uint8_t* src, TIEPixelFormat f, int width, uint8_t* dst) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  switch (f) {
    case ie8g:
      for (int x = 0; x < width; ++x, src += 3)
        dst[x] = uint8_t((src[2] * gs.LumaWeightR + src[1] * gs.LumaWeightG + src[0] * gs.LumaWeightB) / 100);
      break;
    case ie16g:
      for (int x = 0; x < width; ++x, src += 3) {
        uint16_t w = uint16_t((int64_t(src[2]) * 54484 + int64_t(src[1]) * 183241 + int64_t(src[0]) * 19275) / 1000);
        std::memcpy(dst + 2 * x, &w, 2);
      }
      break;
    case ie32f:
      for (int x = 0; x < width; ++x, src += 3) {
        float v = float((src[2] * gs.LumaWeightR + src[1] * gs.LumaWeightG + src[0] * gs.LumaWeightB) / 100) / 255.0f;
        std::memcpy(dst + 4 * x, &v, 4);
      }
      break;
    case ieCMYK:
      gs.BGRToCMYK(src, dst, width);
      break;
    case ieRGB48:
      for (int x = 0; x < width; ++x, src += 3) {
        uint16_t w[3] = {uint16_t(src[2] * 257), uint16_t(src[1] * 257), uint16_t(src[0] * 257)};
        std::memcpy(dst + 6 * x, w, 6);
      }
      break;
    case ieCIELab:
      for (int x = 0; x < width; ++x) BGRToLab(src + 3 * x, dst + 3 * x);
      break;
    case ie32RGB:
      for (int x = 0; x < width; ++x, src += 3) {
        dst[4 * x] = src[0];
        dst[4 * x + 1] = src[1];
        dst[4 * x + 2] = src[2];
        dst[4 * x + 3] = 255;
      }
      break;
    case ie24RGB:
      std::memcpy(dst, src, size_t(width) * 3);
      break;
    default:
      break;
  }
}

// Fallback palette when no quantizer is registered: 3 bits red, 3 green, 2 blue.
bool Quantize332(TIEBitmap& src, TIEBitmap& dst, int) {
  for (int i = 0; i < 256; ++i)
    dst.SetPaletteEntry(i, TRGB{uint8_t((i & 3) * 255 / 3), uint8_t(((i >> 2) & 7) * 255 / 7),
                                uint8_t((i >> 5) * 255 / 7)});
  std::vector<uint8_t> row(size_t(src.RowLength()));
  for (int y = 0; y < src.Height(); ++y) {
    std::memcpy(row.data(), src.Scanline(y), row.size());
    uint8_t* d = dst.Scanline(y);
    for (int x = 0; x < src.Width(); ++x) {
      const uint8_t* p = &row[size_t(x) * 3];
      d[x] = uint8_t(((p[2] >> 5) << 5) | ((p[1] >> 5) << 2) | (p[0] >> 6));
    }
  }
  return true;
}

}  // namespace

void TIEBitmap::ConvertRows(TIEBitmap& src, TIEPixelFormat target) {
  const int w = width_, h = height_;
  GrayRange gr;
  if (src.GrayRangeLow != src.GrayRangeHigh) {
    gr.active = true;
    gr.low = int(std::trunc(std::min(src.GrayRangeLow, src.GrayRangeHigh)));
    gr.high = int(std::trunc(std::max(src.GrayRangeLow, src.GrayRangeHigh)));
    if (gr.low == gr.high) gr.active = false;
  }
  std::vector<uint8_t> in(size_t(src.RowLength())), rgb(size_t(w) * 3 + 8);
  const TIEPixelFormat sf = src.PixelFormat();
  uint8_t srcMode = src.AccessMode;
  src.AccessMode = iemRead;

  if (sf == ie1g && target == ie8p) {
    SetPaletteEntry(0, TRGB{0, 0, 0});
    SetPaletteEntry(1, TRGB{255, 255, 255});
    PaletteUsed = 2;
    for (int y = 0; y < h; ++y) {
      std::memcpy(in.data(), src.Scanline(y), in.size());
      uint8_t* d = Scanline(y);
      for (int x = 0; x < w; ++x) d[x] = (in[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
  } else if (target == ie1g) {
    // Through B,G,R rows; method 1 needs the average luminance first.
    int threshold = 0;
    if (BlackAndWhiteMethod != 0) {
      uint64_t sr = 0, sg = 0, sb = 0;
      for (int y = 0; y < h; ++y) {
        std::memcpy(in.data(), src.Scanline(y), in.size());
        RowTo24(in.data(), sf, src.PaletteData(), src.PaletteLength(), w, rgb.data(), gr);
        for (int x = 0; x < w; ++x) {
          sb += rgb[size_t(3 * x)];
          sg += rgb[size_t(3 * x + 1)];
          sr += rgb[size_t(3 * x + 2)];
        }
      }
      uint64_t n = uint64_t(w) * uint64_t(h);
      threshold = int((sr / n) * 21 + (sg / n) * 71 + (sb / n) * 8) / 100;
    }
    for (int y = 0; y < h; ++y) {
      std::memcpy(in.data(), src.Scanline(y), in.size());
      RowTo24(in.data(), sf, src.PaletteData(), src.PaletteLength(), w, rgb.data(), gr);
      uint8_t* d = Scanline(y);
      std::memset(d, 0, size_t(rowLength_));
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &rgb[size_t(3 * x)];
        int lum = (p[2] * 21 + p[1] * 71 + p[0] * 8) / 100;
        bool white = BlackAndWhiteMethod == 0 ? IEOrderedDither8x8[x & 7][y & 7] < (lum >> 2) : lum >= threshold;
        if (white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
  } else if (target == ie8p) {
    // The quantizer needs the whole image as B,G,R.
    TIEBitmap tmp24;
    tmp24.MemoryThreshold = MemoryThreshold;
    if (sf == ie24RGB) {
      src.AccessMode = srcMode;
      auto q = IEGlobalSettings().Quantize24To8p ? IEGlobalSettings().Quantize24To8p : Quantize332;
      q(src, *this, PaletteUsed);
      return;
    }
    if (tmp24.Allocate(w, h, ie24RGB)) {
      for (int y = 0; y < h; ++y) {
        std::memcpy(in.data(), src.Scanline(y), in.size());
        RowTo24(in.data(), sf, src.PaletteData(), src.PaletteLength(), w, tmp24.Scanline(y), gr);
      }
      auto q = IEGlobalSettings().Quantize24To8p ? IEGlobalSettings().Quantize24To8p : Quantize332;
      q(tmp24, *this, PaletteUsed);
    }
  } else {
    for (int y = 0; y < h; ++y) {
      std::memcpy(in.data(), src.Scanline(y), in.size());
      if (target == ie24RGB) {
        RowTo24(in.data(), sf, src.PaletteData(), src.PaletteLength(), w, Scanline(y), gr);
      } else {
        RowTo24(in.data(), sf, src.PaletteData(), src.PaletteLength(), w, rgb.data(), gr);
        RowFrom24(rgb.data(), target, w, Scanline(y));
      }
    }
  }
  Scanline(0);
  src.AccessMode = srcMode;
}

void TIEBitmap::ConvertPixelFormat(TIEPixelFormat target) {
  if (target == format_ || IsEmpty() || target == ieUndefined || unsigned(target) >= IEPixelFormatCount) return;
  if (location_ == ieTBitmap && (target == ie32f || target == ieCMYK || target == ieRGB48 || target == ieCIELab)) {
    AllocateLegacy();  // raises the format error of the legacy store
  }
  // Move the pixels out, reallocate in the new format and convert back in.
  TIEBitmap tmp;
  tmp.MemoryThreshold = MemoryThreshold;
  std::swap(tmp.width_, width_);
  std::swap(tmp.height_, height_);
  std::swap(tmp.bitCount_, bitCount_);
  std::swap(tmp.channelCount_, channelCount_);
  std::swap(tmp.rowLength_, rowLength_);
  std::swap(tmp.format_, format_);
  std::swap(tmp.location_, location_);
  std::swap(tmp.empty_, empty_);
  std::swap(tmp.palette_, palette_);
  std::swap(tmp.block_, block_);
  std::swap(tmp.blockStart_, blockStart_);
  std::swap(tmp.blockKind_, blockKind_);
  std::swap(tmp.blocks_, blocks_);
  std::swap(tmp.rowsPerBlock_, rowsPerBlock_);
  std::swap(tmp.file_, file_);
  std::swap(tmp.mappedRow_, mappedRow_);
  std::swap(tmp.mappedY_, mappedY_);
  std::swap(tmp.legacy_, legacy_);
  std::swap(tmp.legacyRows_, legacyRows_);
  tmp.BottomUpOrigin = BottomUpOrigin;
  tmp.GrayRangeLow = GrayRangeLow;
  tmp.GrayRangeHigh = GrayRangeHigh;
  tmp.PaletteUsed = PaletteUsed;
  tmp.BlackAndWhiteMethod = BlackAndWhiteMethod;
  location_ = tmp.location_;
  BottomUpOrigin = false;
  auto alpha = std::move(alpha_);
  empty_ = true;
  if (!Allocate(tmp.width_, tmp.height_, target)) return;
  alpha_ = std::move(alpha);

  // Rows of any other pair pass through B,G,R inside ConvertRows.
  ConvertRows(tmp, target);
  if (tmp.GrayRangeLow != tmp.GrayRangeHigh && (tmp.format_ == ie8g || tmp.format_ == ie16g)) {
    GrayRangeLow = GrayRangeHigh = 0;
  }
}

bool TIEBitmap::MakeFormatAllowed(TIEPixelFormatSet allowed, bool convert) {
  if (allowed.Empty() || allowed.Contains(format_)) return true;
  if (!convert) return false;
  static const TIEPixelFormat prefs[IEPixelFormatCount][6] = {
      {},                                                           // ieUndefined
      {ie8g, ie16g, ie32f, ie24RGB},                                // ie1g
      {ie24RGB, ieCMYK, ieRGB48, ieCIELab},                         // ie8p
      {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48},                     // ie8g
      {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},                      // ie16g
      {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g},               // ie24RGB
      {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab},                    // ie32f
      {ie24RGB, ieRGB48, ieCIELab, ie8g},                           // ieCMYK
      {ie24RGB, ieCMYK, ieCIELab, ie16g},                           // ieRGB48
      {ie24RGB, ieCMYK, ieRGB48, ie8g},                             // ieCIELab
      {ie24RGB, ieCMYK, ieRGB48, ie8g},                             // ie32RGB
  };
  TIEPixelFormat pick = ieUndefined;
  for (TIEPixelFormat f : prefs[format_]) {
    if (f != ieUndefined && allowed.Contains(f)) {
      pick = f;
      break;
    }
  }
  if (pick == ieUndefined) {
    for (int f = IEPixelFormatCount - 1; f > 0; --f)
      if (allowed.Contains(TIEPixelFormat(f))) {
        pick = TIEPixelFormat(f);
        break;
      }
  }
  if (pick == ieUndefined) return false;
  ConvertPixelFormat(pick);
  return format_ == pick;
}

TRGB TIEBitmap::GetPixelRGB(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  uint8_t* row = Scanline(y);
  uint8_t out[3];
  GrayRange gr;
  int bits = bitCount_;
  if (format_ == ie1g) {
    uint8_t b = uint8_t((row[x >> 3] & (0x80 >> (x & 7))) ? 0x80 : 0);
    RowTo24(&b, ie1g, nullptr, 0, 1, out, gr);
  } else {
    RowTo24(row + int64_t(x) * (bits / 8), format_, PaletteData(), PaletteLength(), 1, out, gr);
  }
  return TRGB{out[0], out[1], out[2]};
}

void TIEBitmap::SetPixelRGB(int x, int y, TRGB c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (format_ != ie24RGB && format_ != ie32RGB) return;
  uint8_t* p = Scanline(y) + int64_t(x) * (bitCount_ / 8);
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}
