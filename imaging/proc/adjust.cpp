/*
 * Adjusts the colours of a bitmap in place. IEAdjustColors first brings formats it does not work
 * on to colour through IEMakeColor, then picks a TAdjuster with 8- or 16-bit samples.
 * TAdjuster::Run can measure the sample range (FindRanges), folds levels, brightness, contrast and
 * gamma into one TCurve per channel, and bakes each curve into a lookup table of kMax + 1 entries
 * before mapping every row through IEForEachRow. Only saturation and tone need arithmetic per
 * pixel; otherwise each sample is one table lookup.
 */
#include "imaging/proc/adjust.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "imaging/proc/canvas.h"
#include "imaging/proc/rowjobs.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Where the red, green and blue samples of a pixel lie, in samples of T.
struct TLayout {
  int stride;      // samples per pixel
  int r, g, b;     // sample offsets (all 0 for gray)
  bool gray;
};

// Offsets follow the byte orders of types.h: ie24RGB and ie32RGB store blue first, so red sits at
// offset 2, while ieRGB48 stores red first.
TLayout LayoutOf(TIEPixelFormat f) {
  switch (f) {
    case ie24RGB: return {3, 2, 1, 0, false};
    case ie32RGB: return {4, 2, 1, 0, false};
    case ieRGB48: return {3, 0, 1, 2, false};
    default: return {1, 0, 0, 0, true};  // ie8g, ie16g
  }
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The per-channel steps (levels, brightness and contrast, gamma) of one sample value in 0..1.
struct TCurve {
  double lo = 0, hi = 1;
  double slope = 1, intercept = 0;
  double power = 1;  // 1 / gamma
  // With the defaults lo 0 and hi 1 the stretch is the identity, and when hi is not above lo (a
  // flat channel) it is skipped. Example: lo 0.2 and hi 0.6 turn v = 0.4 into 0.5.
  double operator()(double v) const {
    if (hi > lo) v = Clamp01((v - lo) / (hi - lo));
    v = Clamp01(slope * v + intercept);
    if (power != 1 && v > 0) v = std::pow(v, power);
    return v;
  }
};

template <typename T>
class TAdjuster {
 public:
  static constexpr int kMax = sizeof(T) == 1 ? 255 : 65535;

  TAdjuster(TIEBitmap& bmp, const TIEColorAdjust& a) : bmp_(bmp), a_(a), lay_(LayoutOf(bmp.PixelFormat())) {}

  bool Run(const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
    const bool parallel = IERowsThreadSafe(bmp_);
    TCurve curves[3];
    if (a_.AutoLevels && !FindRanges(parallel, cancel, curves)) return false;
    const double c = std::clamp(a_.Contrast, -100, 100);
    // Contrast 0 gives tan(pi/4) = 1, -100 gives tan(0) = 0 (one value for every sample) and 50
    // about 2.414. At 100 the tangent of pi/2 is unbounded, so 1e9 is used and samples split into
    // 0 and 1.
    const double slope = c >= 100 ? 1e9 : std::max(0.0, std::tan(kPi * (c / 100.0 + 1.0) / 4.0));
    const double bright = std::clamp(a_.Brightness, -100, 100);
    for (TCurve& k : curves) {
      k.slope = slope;
      // The intercept pivots contrast on a fixed level: brightness 0 and slope 2 give 0.5 * (1 -
      // 2) = -0.5, so 0.5 stays 0.5, 0.25 falls to 0 and 0.75 rises to 1.
      k.intercept = bright / 100.0 + (100.0 - bright) / 200.0 * (1.0 - slope);
      k.power = a_.Gamma > 0 && std::isfinite(a_.Gamma) ? 1.0 / a_.Gamma : 1.0;
    }
    const int channels = lay_.gray ? 1 : 3;
    for (int ch = 0; ch < channels; ++ch) {
      // Tables are built only for the channels used, one for gray. Each entry is the curve at v /
      // kMax scaled back and rounded, so 256 entries for 8 bits and 65536 for 16.
      lut_[ch].resize(size_t(kMax) + 1);
      for (int v = 0; v <= kMax; ++v) lut_[ch][size_t(v)] = T(std::lround(curves[ch](double(v) / kMax) * kMax));
    }
    // Saturation -100 gives factor 0, every pixel to its lightness; 500 gives 6.
    saturation_ = 1.0 + std::clamp(a_.Saturation, -100, 500) / 100.0;
    perPixel_ = !lay_.gray && (a_.Saturation != 0 || a_.Tone != TIEColorTone::None);
    return IEForEachRow(bmp_.Height(), parallel, [this](int y, int) { return Row(y); }, progress, cancel);
  }

 private:
  // lo and hi of each channel (linked: of all three) into the curves.
  bool FindRanges(bool parallel, const std::atomic<bool>* cancel, TCurve curves[3]) {
    const int workers = IERowWorkers(bmp_.Height(), parallel);
    // Each worker has its own entry, lows of red, green, blue then highs, starting at kMax and 0,
    // so workers never write shared state while scanning.
    std::vector<std::array<int, 6>> found(size_t(workers), {kMax, kMax, kMax, 0, 0, 0});
    const int w = bmp_.Width(), offs[3] = {lay_.r, lay_.g, lay_.b};
    const uint8_t mode = bmp_.AccessMode;
    bmp_.AccessMode = iemRead;
    const bool ok = IEForEachRow(
        bmp_.Height(), parallel,
        [&](int y, int worker) {
          const T* p = reinterpret_cast<const T*>(bmp_.Scanline(y));
          std::array<int, 6>& f = found[size_t(worker)];
          for (int ch = 0; ch < (lay_.gray ? 1 : 3); ++ch) {
            int lo = f[size_t(ch)], hi = f[size_t(ch) + 3];
            for (int x = 0; x < w; ++x) {
              const int v = p[size_t(x) * size_t(lay_.stride) + size_t(offs[ch])];
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
            f[size_t(ch)] = lo;
            f[size_t(ch) + 3] = hi;
          }
          return true;
        },
        {}, cancel);
    bmp_.AccessMode = mode;
    if (!ok) return false;
    int lo[3] = {kMax, kMax, kMax}, hi[3] = {0, 0, 0};
    for (const auto& f : found)
      for (int ch = 0; ch < 3; ++ch) {
        lo[ch] = std::min(lo[ch], f[size_t(ch)]);
        hi[ch] = std::max(hi[ch], f[size_t(ch) + 3]);
      }
    if (lay_.gray) {
      lo[1] = lo[2] = lo[0];
      hi[1] = hi[2] = hi[0];
    } else if (!a_.AutoLevelsPerChannel) {
      const int l = std::min({lo[0], lo[1], lo[2]}), h = std::max({hi[0], hi[1], hi[2]});
      for (int ch = 0; ch < 3; ++ch) lo[ch] = l, hi[ch] = h;
    }
    for (int ch = 0; ch < 3; ++ch) {
      curves[ch].lo = double(lo[ch]) / kMax;
      curves[ch].hi = double(hi[ch]) / kMax;
    }
    return true;
  }

  // Rounds to nearest and clamps: sepia on white gives 1.351 * kMax, stored as kMax.
  static T Store(double v) { return T(v <= 0 ? 0 : v >= kMax ? kMax : int(v + 0.5)); }

  bool Row(int y) {
    T* p = reinterpret_cast<T*>(bmp_.Scanline(y));
    const int w = bmp_.Width();
    if (lay_.gray) {
      const std::vector<T>& lut = lut_[0];
      for (int x = 0; x < w; ++x) p[x] = lut[p[x]];
      return true;
    }
    const std::vector<T>&lr = lut_[0], &lg = lut_[1], &lb = lut_[2];
    const size_t s = size_t(lay_.stride);
    if (!perPixel_) {
      for (int x = 0; x < w; ++x, p += s) {
        p[lay_.r] = lr[p[lay_.r]];
        p[lay_.g] = lg[p[lay_.g]];
        p[lay_.b] = lb[p[lay_.b]];
      }
      return true;
    }
    const double k = saturation_;
    const TIEColorTone tone = a_.Tone;
    for (int x = 0; x < w; ++x, p += s) {
      double r = lr[p[lay_.r]], g = lg[p[lay_.g]], b = lb[p[lay_.b]];
      if (k != 1.0) {
        // l is the HSL lightness. Example k = 0.5, r = 200, g = 100, b = 0: l = 100, giving 150,
        // 100, 50.
        const double l = (std::max({r, g, b}) + std::min({r, g, b})) * 0.5;
        r = l + k * (r - l);
        g = l + k * (g - l);
        b = l + k * (b - l);
        // Clamped here, as the HSL colour turns back into RGB before the tone sees it.
        r = std::clamp(r, 0.0, double(kMax));
        g = std::clamp(g, 0.0, double(kMax));
        b = std::clamp(b, 0.0, double(kMax));
      }
      if (tone == TIEColorTone::Grayscale) {
        r = g = b = 0.212656 * r + 0.715158 * g + 0.072186 * b;
      } else if (tone == TIEColorTone::Sepia) {
        const double r2 = 0.393 * r + 0.769 * g + 0.189 * b;
        const double g2 = 0.349 * r + 0.686 * g + 0.168 * b;
        const double b2 = 0.272 * r + 0.534 * g + 0.131 * b;
        r = r2, g = g2, b = b2;
      }
      p[lay_.r] = Store(r);
      p[lay_.g] = Store(g);
      p[lay_.b] = Store(b);
    }
    return true;
  }

  TIEBitmap& bmp_;
  const TIEColorAdjust& a_;
  TLayout lay_;
  std::vector<T> lut_[3];
  double saturation_ = 1;
  bool perPixel_ = false;
};

}  // namespace

// Gamma counts only when positive and not 1; NaN fails the second test.
bool TIEColorAdjust::Changes() const {
  return AutoLevels || Brightness != 0 || Contrast != 0 || (Gamma != 1.0 && Gamma > 0) || Saturation != 0 ||
         Tone != TIEColorTone::None;
}

bool IEAdjustColors(TIEBitmap& bmp, const TIEColorAdjust& adjust, const std::function<void(int)>& progress,
                    const std::atomic<bool>* cancel) {
  if (bmp.IsEmpty() || !adjust.Changes()) return true;
  const TIEPixelFormat f = bmp.PixelFormat();
  const bool gray = (f == ie8g || f == ie16g) && bmp.GrayRangeLow == bmp.GrayRangeHigh;
  // Sepia adds colour, so gray stays only for other settings, and gray with a range always goes to
  // colour first.
  const bool keep = f == ie24RGB || f == ie32RGB || f == ieRGB48 || (gray && adjust.Tone != TIEColorTone::Sepia);
  if (!keep && !IEMakeColor(bmp)) return false;
  try {
    const TIEPixelFormat now = bmp.PixelFormat();
    // The format is read again, as IEMakeColor may have changed it.
    if (now == ie16g || now == ieRGB48) return TAdjuster<uint16_t>(bmp, adjust).Run(progress, cancel);
    return TAdjuster<uint8_t>(bmp, adjust).Run(progress, cancel);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
