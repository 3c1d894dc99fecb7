// Component samples to bitmap rows: level shift, precision scaling, chroma upsampling and the
// colour transforms OpenJPEG leaves to its caller (YCbCr, CIELab, CMYK).
#include "imaging/codecs/jp2/jp2rows.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/globals.h"
#include "imaging/core/cms.h"

namespace {

// Reads one plane at image coordinates, nearest sample for subsampled planes.
class PlaneReader {
 public:
  // Precomputes per-plane state: max_ is 2^prec - 1 (255 for 8 bits, 4095 for 12), and a signed
  // plane gets offset_ 2^(prec-1), which moves signed 8-bit -128..127 onto 0..255.
  PlaneReader(const TJp2Plane& p, const TJp2Layout& l) : p_(p) {
    max_ = p.prec >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << p.prec) - 1;
    offset_ = p.sgnd ? int64_t(1) << (p.prec - 1) : 0;
    cols_.resize(size_t(l.width));
    // Each output column maps once to a sample column: image column on the grid divided by the
    // plane's step, less its origin, then clamped; with gridDx 1, dx 2 and x0 0, column 5 reads
    // sample 2.
    for (int x = 0; x < l.width; ++x) cols_[size_t(x)] = Clamp((l.x0 + x) * l.gridDx / p.dx - p.x0, p.w);
    // For precisions up to 16, a table of max_ + 1 entries caches the 8-bit scaling.
    if (p.prec <= 16) {
      lut8_.resize(size_t(max_) + 1);
      for (uint32_t v = 0; v <= max_; ++v) lut8_[v] = Scale(v, 255);
    }
  }
  void SetRow(const TJp2Layout& l, int y) {
    // Rows map the same way, clamped so rows beyond the plane repeat its edge row. This must be
    // called before U or Get8 for each output row, since row_ starts null.
    row_ = p_.data + int64_t(Clamp((l.y0 + y) * l.gridDy / p_.dy - p_.y0, p_.h)) * p_.w;
  }
  // Sample x of the current row as an unsigned value in [0, Max()].
  uint32_t U(int x) const {
    // Adds the level shift, then clamps into [0, max_], so decoded values out of range saturate
    // instead of wrapping.
    int64_t v = int64_t(row_[cols_[size_t(x)]]) + offset_;
    return v <= 0 ? 0 : v >= int64_t(max_) ? max_ : uint32_t(v);
  }
  // Without a table (precision above 16), the scaling is computed for each sample.
  uint8_t To8(uint32_t u) const { return lut8_.empty() ? uint8_t(Scale(u, 255)) : lut8_[u]; }
  uint8_t Get8(int x) const { return To8(U(x)); }
  uint16_t Get16(int x) const { return uint16_t(Scale(U(x), 65535)); }
  uint32_t Max() const { return max_; }

 private:
  static int Clamp(int64_t i, int n) { return int(std::clamp<int64_t>(i, 0, n - 1)); }
  uint32_t Scale(uint32_t v, uint32_t top) const {
    // Rounds to nearest: 12-bit 2048 to 8 bits gives (2048 * 255 + 2047) / 4095 = 128. The 64-bit
    // product keeps large samples times 65535 from overflowing.
    return uint32_t((uint64_t(v) * top + max_ / 2) / max_);
  }

  // A reference into the layout's plane, so the layout must outlive the reader.
  const TJp2Plane& p_;
  const int32_t* row_ = nullptr;
  uint32_t max_ = 255;
  int64_t offset_ = 0;
  std::vector<int> cols_;
  std::vector<uint8_t> lut8_;
};

// Rounds to nearest and saturates to 0..255.
uint8_t Clip8(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v + 0.5); }

// Full-range YCbCr of the JPEG 2000 sYCC and e-sYCC spaces, at the samples' own precision.
void YccRow(const std::vector<PlaneReader>& p, int width, uint8_t* bgr) {
  // Chroma is centred at half its range (128 for 8-bit Cb). Results are clamped to the luma range,
  // then scaled to 8 bits with the luma plane's table.
  const double top = p[0].Max(), halfB = (double(p[1].Max()) + 1) / 2, halfR = (double(p[2].Max()) + 1) / 2;
  auto out = [&](double v) { return p[0].To8(v <= 0 ? 0 : v >= top ? uint32_t(top) : uint32_t(v + 0.5)); };
  for (int x = 0; x < width; ++x, bgr += 3) {
    const double y = p[0].U(x), cb = p[1].U(x) - halfB, cr = p[2].U(x) - halfR;
    // The bitmap is BGR, so red goes to byte 2 and blue to byte 0.
    bgr[2] = out(y + 1.402 * cr);
    bgr[1] = out(y - 0.344136 * cb - 0.714136 * cr);
    bgr[0] = out(y + 1.772 * cb);
  }
}

// Inverse of the CIELab f function: a cube above 6/29, a linear segment below it.
double LabInverse(double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); }
// sRGB transfer curve: linear up to 0.0031308, a 1/2.4 power above it.
double SrgbGamma(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// CIELab under D50 to sRGB (Bradford-adapted to D65).
void LabRow(const std::vector<PlaneReader>& p, const TJp2Layout& l, int width, uint8_t* bgr) {
  const TJp2LabParams& lp = l.lab;
  const double mL = p[0].Max(), ma = p[1].Max(), mb = p[2].Max();
  // Without offsets from the file, L starts at 0, a is centred at half its range and b at 3/8 of
  // it: for 8 bits, 128 and 96.
  const double ol = lp.offsetsGiven ? lp.ol : 0, oa = lp.offsetsGiven ? lp.oa : (ma + 1) / 2,
               ob = lp.offsetsGiven ? lp.ob : (mb + 1) * 0.375;
  for (int x = 0; x < width; ++x, bgr += 3) {
    // Each sample becomes a Lab value by removing its offset and scaling the plane's maximum to
    // the range: 8-bit L of 255 with rl 100 gives 100.
    const double L = (p[0].U(x) - ol) * lp.rl / mL, a = (p[1].U(x) - oa) * lp.ra / ma,
                 b = (p[2].U(x) - ob) * lp.rb / mb;
    // The factors 0.9642 and 0.8249 scale X and Z to the D50 white.
    const double fy = (L + 16) / 116, X = 0.9642 * LabInverse(fy + a / 500), Y = LabInverse(fy),
                 Z = 0.8249 * LabInverse(fy - b / 200);
    const double r = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    const double g = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    const double bl = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
    // Linear values are clamped to [0, 1] before the gamma curve, so out-of-gamut colours clip.
    bgr[2] = Clip8(255 * SrgbGamma(std::clamp(r, 0.0, 1.0)));
    bgr[1] = Clip8(255 * SrgbGamma(std::clamp(g, 0.0, 1.0)));
    bgr[0] = Clip8(255 * SrgbGamma(std::clamp(bl, 0.0, 1.0)));
  }
}

}  // namespace

TIEPixelFormat Jp2TargetFormat(const TJp2Layout& layout, bool native) {
  // Only gray layouts can keep a gray format; 1-bit gray without alpha becomes ie1g even when
  // native is false.
  if (layout.kind != TJp2Colour::Gray) return ie24RGB;
  const int prec = layout.colour[0].prec;
  if (prec == 1 && layout.alpha.empty()) return ie1g;
  if (!native) return ie24RGB;
  return prec <= 8 ? ie8g : ie16g;
}

// One reader is built per plane, and each row re-points it and then fills the row by format. The
// 1g, 8g and 16g paths read only plane 0; the colour kinds need three planes, or four for CMYK.
bool Jp2WriteRows(const TJp2Layout& l, TIEBitmap& bmp, TIEPixelFormat fmt, TProgressRec& progress) {
  if (!bmp.Allocate(l.width, l.height, fmt)) return false;
  std::vector<PlaneReader> planes;
  planes.reserve(l.colour.size());
  for (const TJp2Plane& p : l.colour) planes.emplace_back(p, l);
  std::vector<PlaneReader> alpha;
  for (const TJp2Plane& p : l.alpha) alpha.emplace_back(p, l);
  TIEBitmap* alphaBmp = alpha.empty() ? nullptr : bmp.AlphaChannel();
  if (!alpha.empty() && !alphaBmp) return false;

  const TIEGlobalSettings& gs = IEGlobalSettings();
  // The global CMYK converter is used when one is set, else the plain one.
  const TIECMYKRowConverter cmyk = gs.CMYKToBGR ? gs.CMYKToBGR : IEPlainCMYKToBGR;
  // A scratch row of four bytes per pixel, allocated only for CMYK and reused for every row.
  std::vector<uint8_t> inks(l.kind == TJp2Colour::CMYK ? size_t(l.width) * 4 : 0);
  const int w = l.width;
  // Each row advances progress by 100 / height percent.
  progress.per = 100.0 / l.height;
  progress.val = 0;
  for (int y = 0; y < l.height; ++y) {
    for (PlaneReader& p : planes) p.SetRow(l, y);
    uint8_t* row = bmp.Scanline(y);
    if (fmt == ie1g) {
      // Eight pixels per byte, most significant bit first. The row is zeroed first because bits
      // are ORed in; any nonzero sample sets its bit.
      std::fill(row, row + (w + 7) / 8, 0);
      for (int x = 0; x < w; ++x)
        if (planes[0].U(x)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (fmt == ie8g) {
      for (int x = 0; x < w; ++x) row[x] = planes[0].Get8(x);
    } else if (fmt == ie16g) {
      auto* r16 = reinterpret_cast<uint16_t*>(row);
      for (int x = 0; x < w; ++x) r16[x] = planes[0].Get16(x);
    } else {
      switch (l.kind) {
        case TJp2Colour::Gray:
          for (int x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = planes[0].Get8(x);
          break;
        case TJp2Colour::RGB:
          for (int x = 0; x < w; ++x) {
            // BGR byte order again: plane 2 (blue) goes to byte 0.
            row[3 * x] = planes[2].Get8(x);
            row[3 * x + 1] = planes[1].Get8(x);
            row[3 * x + 2] = planes[0].Get8(x);
          }
          break;
        case TJp2Colour::YCC: YccRow(planes, w, row); break;
        case TJp2Colour::Lab: LabRow(planes, l, w, row); break;
        case TJp2Colour::CMYK:
          // The converters take the inverted storage of ieCMYK (255 - ink).
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) inks[size_t(4 * x + c)] = uint8_t(255 - planes[size_t(c)].Get8(x));
          cmyk(inks.data(), row, w);
          break;
      }
    }
    if (alphaBmp) {
      // The alpha reader is re-pointed here because the loop above covers only the colour planes;
      // only the first alpha plane is used.
      alpha[0].SetRow(l, y);
      uint8_t* a = alphaBmp->Scanline(y);
      for (int x = 0; x < w; ++x) a[x] = alpha[0].Get8(x);
    }
    progress.Step();
    // On abort, false is returned and the rows already written stay in the bitmap.
    if (progress.Aborted()) return false;
  }
  if (alphaBmp) alphaBmp->Full = false;
  return true;
}
