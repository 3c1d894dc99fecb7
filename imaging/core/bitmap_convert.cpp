// Pixel-format conversion of TIEBitmap. Every pair goes through blue-green-red rows unless a
// direct rule exists; rows are converted one at a time with buffers allocated once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/dither.h"
#include "imaging/core/globals.h"

namespace {

// Gray stretch of low..high to 0..255 as a table over the source's gray values (8 or 16 bits).
std::vector<uint8_t> GrayStretchTable(double lowF, double highF, int levels) {
  // Truncates both ends and swaps a reversed range. Example: low 10, high 20 at 256 levels gives 0
  // below 10, 255 above 20, and g = 15 maps to trunc(5 / 10 * 255) = 127.
  int low = int(std::trunc(lowF)), high = int(std::trunc(highF));
  if (low > high) std::swap(low, high);
  // An empty range yields an empty table, which ConvertRows treats as "no stretch" and leaves
  // grayTable null.
  if (low == high) return {};
  std::vector<uint8_t> t(static_cast<size_t>(levels));
  for (int g = 0; g < levels; ++g) {
    const int c = std::clamp(g, low, high);
    t[size_t(g)] = uint8_t(std::clamp(std::trunc(double(c - low) / double(high - low) * 255.0), 0.0, 255.0));
  }
  return t;
}

// CIE L*a*b* (L 0..255 for 0..100, a and b signed bytes) to sRGB, D65.
void LabToBGR(const uint8_t* lab, uint8_t* bgr) {
  // L is stored as 0..255 for 0..100, and a and b are read back as signed bytes, the inverse of
  // the packing in BGRToLab.
  double L = lab[0] * 100.0 / 255.0, a = int8_t(lab[1]), b = int8_t(lab[2]);
  double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  // Inverse of the Lab companding function, with a linear segment below 6/29. Example: L byte 255
  // with a = b = 0 gives fy = 1 and X, Y, Z at the white point, which is about 1.0 in each
  // channel, so 255, 255, 255.
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
  double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  for (int i = 0; i < 3; ++i) {
    // sRGB gamma encoding; negative linear values take the linear branch and end up clamped to 0.
    double c = rgb[i] <= 0.0031308 ? 12.92 * rgb[i] : 1.055 * std::pow(std::max(rgb[i], 0.0), 1 / 2.4) - 0.055;
    // rgb is in red, green, blue order, so index i is written to 2 - i to give blue-green-red
    // bytes.
    bgr[2 - i] = uint8_t(std::clamp(std::lround(c * 255.0), 0L, 255L));
  }
}

void BGRToLab(const uint8_t* bgr, uint8_t* lab) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    // Reads red first from bgr[2], so lin holds linear red, green, blue for the matrix below.
    double c = bgr[2 - i] / 255.0;
    lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  double X = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
  double Y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  double Z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
  // Lab companding with the linear segment below 216/24389; X and Z are already divided by the D65
  // white, so white gives f = 1 in each channel.
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  double fx = f(X), fy = f(Y), fz = f(Z);
  lab[0] = uint8_t(std::clamp(std::lround((116.0 * fy - 16.0) * 255.0 / 100.0), 0L, 255L));
  // a and b are clamped to a signed byte and stored as its bit pattern, which LabToBGR reads back
  // through int8_t.
  lab[1] = uint8_t(int8_t(std::clamp(std::lround(500.0 * (fx - fy)), -128L, 127L)));
  lab[2] = uint8_t(int8_t(std::clamp(std::lround(200.0 * (fy - fz)), -128L, 127L)));
}

// What RowTo24 needs to know about the source rows. The palette points into the source bitmap, and
// grayTable points into a vector owned by the caller, which must outlive every RowTo24 call.
struct SourceInfo {
  TIEPixelFormat format = ieUndefined;
  const TRGB* palette = nullptr;
  int paletteLength = 0;
  const uint8_t* grayTable = nullptr;  // stretch table of ie8g/ie16g, null when no range is set
};

// One row of any format to blue-green-red bytes.
void RowTo24(const uint8_t* src, const SourceInfo& si, int width, uint8_t* dst) {
  switch (si.format) {
    case ie1g:
      for (int x = 0; x < width; ++x, dst += 3) {
        // Bits run from the most significant bit: pixel 0 is 0x80 of byte 0, and pixel 9 is 0x40
        // of byte 1.
        const uint8_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        dst[0] = dst[1] = dst[2] = v;
      }
      break;
    case ie8p:
      for (int x = 0; x < width; ++x, dst += 3) {
        // An index past the palette's length becomes a zero TRGB (black) instead of reading
        // outside the palette.
        const TRGB c = src[x] < si.paletteLength ? si.palette[src[x]] : TRGB{};
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
      }
      break;
    case ie8g:
      if (si.grayTable) {
        for (int x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = si.grayTable[src[x]];
      } else {
        for (int x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
      }
      break;
    case ie16g:
      for (int x = 0; x < width; ++x, dst += 3) {
        uint16_t w;
        std::memcpy(&w, src + 2 * x, 2);
        // With a stretch table the full 16-bit value indexes the 65536-entry table; without one
        // only the high byte is kept, so 0x12FF gives 0x12.
        dst[0] = dst[1] = dst[2] = si.grayTable ? si.grayTable[w] : uint8_t(w >> 8);
      }
      break;
    case ie24RGB:
      std::memcpy(dst, src, size_t(width) * 3);
      break;
    case ie32f:
      for (int x = 0; x < width; ++x, dst += 3) {
        float v;
        std::memcpy(&v, src + 4 * x, 4);
        // NaN and out-of-range values from files must not reach the integer conversion.
        const double t = std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 1.0);
        // Example: 0.5 gives trunc(127.5) = 127, and 1.7 is clamped to 1.0, giving 255.
        dst[0] = dst[1] = dst[2] = uint8_t(std::trunc(t * 255.0));
      }
      break;
    case ieCMYK: {
      // A CMYK converter installed in the global settings takes precedence; otherwise the plain
      // one is used.
      const TIECMYKRowConverter f = IEGlobalSettings().CMYKToBGR;
      (f ? f : IEPlainCMYKToBGR)(src, dst, width);
      break;
    }
    case ieRGB48:
      for (int x = 0; x < width; ++x, dst += 3) {
        uint16_t w[3];
        std::memcpy(w, src + 6 * x, 6);
        // Words are stored red, green, blue, so they are written in reverse to give blue-green-red
        // bytes.
        dst[2] = uint8_t(w[0] >> 8);
        dst[1] = uint8_t(w[1] >> 8);
        dst[0] = uint8_t(w[2] >> 8);
      }
      break;
    case ieCIELab:
      for (int x = 0; x < width; ++x) LabToBGR(src + 3 * x, dst + 3 * x);
      break;
    case ie32RGB:
      // The fourth byte of each source pixel is skipped.
      for (int x = 0; x < width; ++x, dst += 3, src += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
      break;
    default:
      // Unknown formats give a black row rather than leaving dst unwritten.
      std::memset(dst, 0, size_t(width) * 3);
  }
}

// One blue-green-red row to a target format (not ie1g or ie8p, which need the whole image).
void RowFrom24(const uint8_t* src, TIEPixelFormat f, int width, uint8_t* dst) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  const int wr = gs.LumaWeightR, wg = gs.LumaWeightG, wb = gs.LumaWeightB;
  switch (f) {
    case ie8g:
      // Weighted luminance with the global weights divided by 100, truncated.
      for (int x = 0; x < width; ++x, src += 3) dst[x] = uint8_t((src[2] * wr + src[1] * wg + src[0] * wb) / 100);
      break;
    case ie16g:
      for (int x = 0; x < width; ++x, src += 3) {
        // The fixed weights sum to 257000, so dividing by 1000 maps white (255, 255, 255) exactly
        // to 65535.
        const uint16_t w = uint16_t((src[2] * 54484 + src[1] * 183241 + src[0] * 19275) / 1000);
        std::memcpy(dst + 2 * x, &w, 2);
      }
      break;
    case ie32f:
      for (int x = 0; x < width; ++x, src += 3) {
        // The luminance is an integer 0..255 before the division, so the float takes only 256
        // values.
        const float v = float((src[2] * wr + src[1] * wg + src[0] * wb) / 100) / 255.0f;
        std::memcpy(dst + 4 * x, &v, 4);
      }
      break;
    case ieCMYK:
      (gs.BGRToCMYK ? gs.BGRToCMYK : IEPlainBGRToCMYK)(src, dst, width);
      break;
    case ieRGB48:
      for (int x = 0; x < width; ++x, src += 3) {
        // Multiplying by 257 repeats the byte in both halves of the word: 255 becomes 65535 and
        // 128 becomes 0x8080.
        const uint16_t w[3] = {uint16_t(src[2] * 257), uint16_t(src[1] * 257), uint16_t(src[0] * 257)};
        std::memcpy(dst + 6 * x, w, 6);
      }
      break;
    case ieCIELab:
      for (int x = 0; x < width; ++x) BGRToLab(src + 3 * x, dst + 3 * x);
      break;
    case ie32RGB:
      for (int x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        // The fourth byte is always set to 255.
        dst[3] = 255;
      }
      break;
    case ie24RGB:
      std::memcpy(dst, src, size_t(width) * 3);
      break;
    default:
      break;
  }
}

// Palette used when no quantizer is installed: 3 bits red, 3 green, 2 blue.
bool Quantize332(TIEBitmap& src, TIEBitmap& dst, int) {
  // Entry i takes two bits from i & 3, three from bits 2..4 and three from bits 5..7, each scaled
  // to 0..255, so the palette matches the index packing below.
  for (int i = 0; i < 256; ++i)
    dst.SetPaletteEntry(i, TRGB{uint8_t((i & 3) * 255 / 3), uint8_t(((i >> 2) & 7) * 255 / 7),
                                uint8_t((i >> 5) * 255 / 7)});
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* p = src.Scanline(y);
    uint8_t* d = dst.Scanline(y);
    // The index packs the top 3 bits of red, the top 3 of green and the top 2 of blue. Example:
    // blue 200, green 100, red 250 gives 224 | 12 | 3 = 239.
    for (int x = 0; x < src.Width(); ++x, p += 3) d[x] = uint8_t(((p[2] >> 5) << 5) | ((p[1] >> 5) << 2) | (p[0] >> 6));
  }
  return true;
}

void Quantize(TIEBitmap& src24, TIEBitmap& dst, int colors) {
  // A quantizer installed in the global settings takes precedence; otherwise the 3-3-2 palette is
  // used. The colour count is PaletteUsed.
  auto q = IEGlobalSettings().Quantize24To8p ? IEGlobalSettings().Quantize24To8p : Quantize332;
  q(src24, dst, colors);
}

}  // namespace

// Converts src's rows into this buffer, already allocated at src's size in format target.
void TIEBitmap::ConvertRows(TIEBitmap& src, TIEPixelFormat target) {
  const int w = width_, h = height_;
  SourceInfo si;
  si.format = src.PixelFormat();
  si.palette = src.PaletteData();
  si.paletteLength = src.PaletteLength();
  std::vector<uint8_t> grayTable;
  // A stretch applies only to gray sources with a range set. The table has 256 entries for ie8g
  // and 65536 for ie16g, so every source value can index it.
  if (src.GrayRangeLow != src.GrayRangeHigh && (si.format == ie8g || si.format == ie16g)) {
    grayTable = GrayStretchTable(src.GrayRangeLow, src.GrayRangeHigh, si.format == ie8g ? 256 : 65536);
    if (!grayTable.empty()) si.grayTable = grayTable.data();
  }
  std::vector<uint8_t> rgb(size_t(w) * 3);
  // Both modes are saved and restored at the end. Source rows are set to read only and target rows
  // to write only, so only the target's handed-out rows are marked to go back to a file.
  const uint8_t srcMode = src.AccessMode, dstMode = AccessMode;
  src.AccessMode = iemRead;
  AccessMode = iemWrite;

  // Direct rule: each bit becomes index 0 or 1 of a black-and-white palette, with no quantizer.
  if (si.format == ie1g && target == ie8p) {
    palette_[0] = TRGB{0, 0, 0};
    palette_[1] = TRGB{255, 255, 255};
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src.Scanline(y);
      uint8_t* d = Scanline(y);
      for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else if (target == ie1g) {
    // Method 1 thresholds at the luminance of the image's average colour.
    int threshold = 0;
    // The first pass accumulates channel sums over every pixel. The image is never empty here,
    // because ConvertPixelFormat returns early on an empty image, so n is positive.
    if (BlackAndWhiteMethod != 0) {
      uint64_t sr = 0, sg = 0, sb = 0;
      for (int y = 0; y < h; ++y) {
        RowTo24(src.Scanline(y), si, w, rgb.data());
        for (int x = 0; x < w; ++x) {
          sb += rgb[size_t(3 * x)];
          sg += rgb[size_t(3 * x + 1)];
          sr += rgb[size_t(3 * x + 2)];
        }
      }
      const uint64_t n = uint64_t(w) * uint64_t(h);
      threshold = IELuminance(int(sr / n), int(sg / n), int(sb / n));
    }
    const TIEGlobalSettings& gs = IEGlobalSettings();
    const int wr = gs.LumaWeightR, wg = gs.LumaWeightG, wb = gs.LumaWeightB;
    for (int y = 0; y < h; ++y) {
      RowTo24(src.Scanline(y), si, w, rgb.data());
      uint8_t* d = Scanline(y);
      // The row, padding included, is cleared first because white pixels are only ORed in.
      std::memset(d, 0, size_t(rowLength_));
      const uint8_t* p = rgb.data();
      for (int x = 0; x < w; ++x, p += 3) {
        const int lum = (p[2] * wr + p[1] * wg + p[0] * wb) / 100;
        // Method 0 compares the luminance scaled to 0..63 with the 8x8 matrix entry at (x mod 8, y
        // mod 8). Otherwise a pixel is white when its luminance reaches the average-colour
        // threshold.
        const bool white = BlackAndWhiteMethod == 0 ? IEOrderedDither8x8[x & 7][y & 7] < (lum >> 2) : lum >= threshold;
        if (white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
  } else if (target == ie8p) {
    // The quantizer needs the whole image as blue-green-red.
    AccessMode = dstMode;
    // A 24-bit source is handed to the quantizer as it is; any other format is first expanded into
    // a temporary 24-bit buffer under the same memory threshold.
    if (si.format == ie24RGB) {
      Quantize(src, *this, PaletteUsed);
    } else {
      TIEBitmap tmp24;
      tmp24.MemoryThreshold = MemoryThreshold;
      if (tmp24.Allocate(w, h, ie24RGB)) {
        tmp24.AccessMode = iemWrite;
        for (int y = 0; y < h; ++y) RowTo24(src.Scanline(y), si, w, tmp24.Scanline(y));
        tmp24.AccessMode = iemReadWrite;
        // The temporary buffer's last written row is flushed before the quantizer reads rows back,
        // since in file storage only one row is held at a time.
        tmp24.FlushPiece();
        Quantize(tmp24, *this, PaletteUsed);
      }
    }
  } else if (target == ie24RGB) {
    for (int y = 0; y < h; ++y) RowTo24(src.Scanline(y), si, w, Scanline(y));
  } else if (si.format == ie24RGB) {
    // One step from 24-bit rows; the last branch goes through the shared rgb row buffer, one row
    // at a time.
    for (int y = 0; y < h; ++y) RowFrom24(src.Scanline(y), target, w, Scanline(y));
  } else {
    for (int y = 0; y < h; ++y) {
      RowTo24(src.Scanline(y), si, w, rgb.data());
      RowFrom24(rgb.data(), target, w, Scanline(y));
    }
  }
  // Stores the last row written to this buffer before the modes are put back.
  FlushPiece();
  src.AccessMode = srcMode;
  AccessMode = dstMode;
}

void TIEBitmap::ConvertPixelFormat(TIEPixelFormat target) {
  // Same format, an empty image, ieUndefined or an out-of-range value all leave the bitmap
  // untouched.
  if (target == format_ || IsEmpty() || target == ieUndefined || unsigned(target) >= IEPixelFormatCount) return;
  // Formats the legacy store cannot hold raise before anything changes.
  if (location_ == ieTBitmap && !(target != ie32f && target != ieCMYK && target != ieRGB48 && target != ieCIELab)) {
    throw EIEException(std::string(IEPixelFormatName(target)) +
                       " pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
  }
  // Move the pixels aside, reallocate in the new format and convert back in.
  TIEBitmap old;
  old.MemoryThreshold = MemoryThreshold;
  // After the swap, old owns the pixels. The storage kind and row alignment are copied back so the
  // new buffer is allocated the same way.
  SwapStorage(old);
  location_ = old.location_;
  RowAlignment = old.RowAlignment;
  // The gray range goes with the old pixels so ConvertRows stretches them.
  old.GrayRangeLow = GrayRangeLow;
  old.GrayRangeHigh = GrayRangeHigh;
  // The alpha plane is held aside across the reallocation and put back on both success and
  // failure.
  std::unique_ptr<TIEBitmap> alpha = std::move(alpha_);
  const int32_t paletteUsed = PaletteUsed;
  empty_ = true;
  // On failure the swap is undone, so the bitmap keeps its old pixels and format.
  if (!Allocate(old.width_, old.height_, target)) {
    // No room for the new format: keep the image as it was.
    SwapStorage(old);
    alpha_ = std::move(alpha);
    return;
  }
  alpha_ = std::move(alpha);
  // Saved before Allocate and restored after it, so the quantizer gets the caller's colour count.
  PaletteUsed = paletteUsed;
  ConvertRows(old, format_);  // format_ differs from target only for ie16g in the legacy store
  // The stretch is now part of the pixels, so the range is cleared to keep it from being applied
  // again.
  if (old.format_ == ie8g || old.format_ == ie16g) GrayRangeLow = GrayRangeHigh = 0;
}

void TIEBitmap::FillColor(TColor color) {
  if (IsEmpty()) return;
  const uint8_t bgr[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
  const int lum = IELuminance(bgr[2], bgr[1], bgr[0]);
  switch (format_) {
    case ie1g:
      // One bit per pixel: white when the colour's luminance is at least 128.
      Fill(lum >= 128 ? 1 : 0);
      return;
    case ie8p: {
      int best = 0;
      int bestDist = INT32_MAX;
      // Nearest entry by squared distance in RGB; an exact match ends the search, and ties keep
      // the lower index.
      for (int i = 0; i < int(palette_.size()) && bestDist > 0; ++i) {
        const TRGB& c = palette_[size_t(i)];
        const int db = c.b - bgr[0], dg = c.g - bgr[1], dr = c.r - bgr[2];
        const int d = db * db + dg * dg + dr * dr;
        if (d < bestDist) {
          bestDist = d;
          best = i;
        }
      }
      Fill(uint32_t(best));
      return;
    }
    case ie24RGB:
    case ie32RGB:
      Fill(color);
      return;
    default:
      break;
  }
  // Other formats convert the colour as one pixel through RowFrom24, then copy it across a single
  // row that is written to every line. px holds up to 8 bytes, enough for a 6-byte ieRGB48 pixel.
  uint8_t px[8] = {};
  RowFrom24(bgr, format_, 1, px);
  const int n = bitCount_ / 8;
  std::vector<uint8_t> row(size_t(rowLength_), 0);
  for (int x = 0; x < width_; ++x) std::memcpy(&row[size_t(x) * size_t(n)], px, size_t(n));
  const uint8_t mode = AccessMode;
  AccessMode = iemWrite;
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  FlushPiece();
  AccessMode = mode;
  // Full is cleared after the fill.
  Full = false;
}

bool TIEBitmap::MakeFormatAllowed(TIEPixelFormatSet allowed, bool convert) {
  // An empty set accepts every format. When conversion is not asked for, a disallowed format just
  // answers false.
  if (allowed.Empty() || allowed.Contains(format_)) return true;
  if (!convert) return false;
  static const TIEPixelFormat prefs[IEPixelFormatCount][6] = {
      {},                                               // ieUndefined
      {ie8g, ie16g, ie32f, ie24RGB},                    // ie1g
      {ie24RGB, ieCMYK, ieRGB48, ieCIELab},             // ie8p
      {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48},         // ie8g
      {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},          // ie16g
      {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g},   // ie24RGB
      {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab},        // ie32f
      {ie24RGB, ieRGB48, ieCIELab, ie8g},               // ieCMYK
      {ie24RGB, ieCMYK, ieCIELab, ie16g},               // ieRGB48
      {ie24RGB, ieCMYK, ieRGB48, ie8g},                 // ieCIELab
      {ie24RGB, ieCMYK, ieRGB48, ie8g},                 // ie32RGB
  };
  // Each format's row lists its closest alternatives in order. Example: ie16g with {ie8g, ie24RGB}
  // allowed skips ie32f and picks ie8g.
  TIEPixelFormat pick = ieUndefined;
  if (unsigned(format_) < IEPixelFormatCount) {
    for (TIEPixelFormat f : prefs[format_]) {
      if (f != ieUndefined && allowed.Contains(f)) {
        pick = f;
        break;
      }
    }
  }
  // With no preferred match, falls back to the highest-numbered allowed format.
  for (int f = IEPixelFormatCount - 1; pick == ieUndefined && f > 0; --f)
    if (allowed.Contains(TIEPixelFormat(f))) pick = TIEPixelFormat(f);
  if (pick == ieUndefined) return false;
  ConvertPixelFormat(pick);
  // False when ConvertPixelFormat could not allocate and kept the old format.
  return format_ == pick;
}

TRGB TIEBitmap::GetPixelRGB(int x, int y) {
  // Out of range gives a zero TRGB. No gray table is set, so gray ranges are not applied here.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  const uint8_t* row = Scanline(y);
  uint8_t out[3];
  SourceInfo si;
  si.format = format_;
  si.palette = PaletteData();
  si.paletteLength = PaletteLength();
  if (format_ == ie1g) {
    // A one-byte row with the pixel's bit at 0x80 lets RowTo24 read it as pixel 0.
    const uint8_t b = (row[x >> 3] & (0x80 >> (x & 7))) ? 0x80 : 0;
    RowTo24(&b, si, 1, out);
  } else {
    RowTo24(row + int64_t(x) * (bitCount_ / 8), si, 1, out);
  }
  return TRGB{out[0], out[1], out[2]};
}

void TIEBitmap::SetPixelRGB(int x, int y, TRGB c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Other formats are silently left unchanged.
  if (format_ != ie24RGB && format_ != ie32RGB) return;
  uint8_t* p = Scanline(y) + int64_t(x) * (bitCount_ / 8);
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

int IEFirstTwoColors(TIEBitmap& rgb24, TRGB colors[2]) {
  const int w = rgb24.Width(), h = rgb24.Height();
  int found = 0;
  // The scan stops as soon as a third distinct colour is counted.
  for (int y = 0; y < h && found <= 2; ++y) {
    const uint8_t* p = rgb24.Scanline(y);
    for (int x = 0; x < w && found <= 2; ++x, p += 3) {
      const TRGB c{p[0], p[1], p[2]};
      // Colours already recorded are skipped. Example: A, A, B, A, C gives A and B in colors, and
      // the scan stops at C with found = 3; the third colour is never stored.
      if ((found >= 1 && c == colors[0]) || (found >= 2 && c == colors[1])) continue;
      if (found < 2) colors[found] = c;
      ++found;
    }
  }
  return found;
}
