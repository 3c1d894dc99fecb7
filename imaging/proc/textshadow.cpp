/*
 * Casts a soft shadow under objects already painted into a colour plane (B, G, R bytes) and an
 * alpha plane. IEApplySoftShadow saves the alpha of the affected area and blurs alpha in place
 * inside a smaller working rectangle, using a fixed-point Gaussian run over rows and then columns.
 * It then reads that blur shifted by the offsets and merges shadow colour and coverage pixel by
 * pixel. IEShadowMargin sizes both rectangles through EffectiveRadius, as the kernel does, so
 * margin and blur agree on the radius.
 */
#include "imaging/proc/textshadow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A radius of 0 asks for the library's fixed blur: the Gaussian of radius 2. Radii beyond the
// kernel's reach only widen the margin, so they are capped.
double EffectiveRadius(double radius) {
  if (!(radius > 0)) return 2.0;
  return std::min(radius, 1000.0);
}

// One pass of the kernel over count values spaced by stride; taps beyond the ends read the edge.
void BlurLine(uint8_t* p, int count, size_t stride, const std::vector<int32_t>& k, std::vector<int32_t>& tmp) {
  const int half = int(k.size() / 2);
  tmp.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    int64_t sum = 0;
    for (int j = -half; j <= half; ++j) {
      int at = std::clamp(i + j, 0, count - 1);
      sum += int64_t(k[size_t(j + half)]) * p[size_t(at) * stride];
    }
    // Taps sum to about 65536, so adding 32768 and shifting by 16 rounds to the nearest level; the
    // clamp catches tap rounding that overshoots 255.
    tmp[size_t(i)] = int32_t(std::clamp<int64_t>((sum + 32768) >> 16, 0, 255));
  }
  // Written back only after the whole line, since every output must read its neighbours still
  // unblurred.
  for (int i = 0; i < count; ++i) p[size_t(i) * stride] = uint8_t(tmp[size_t(i)]);
}

}  // namespace

int IEShadowMargin(const TIEVSoftShadow& shadow) {
  double r = EffectiveRadius(shadow.Radius);
  int64_t m = std::max(std::llabs(int64_t(shadow.OffsetX)), std::llabs(int64_t(shadow.OffsetY)));
  m = std::min<int64_t>(m, 1 << 20);
  return int(std::max<int64_t>(2 * m + int64_t(5 * r), 1));
}

std::vector<int32_t> IEGaussianKernel(double r) {
  std::vector<double> w(201);
  double total = 0;
  for (int i = 0; i <= 200; ++i) {
    double t = (i - 100) / r;
    w[size_t(i)] = std::exp(-t * t / 2);
    total += w[size_t(i)];
  }
  std::vector<int32_t> taps(201);
  for (int i = 0; i <= 200; ++i) taps[size_t(i)] = int32_t(std::lround(w[size_t(i)] * 65536.0 / total));
  int half = 100;
  while (half > 0 && taps[size_t(100 - half)] == 0) --half;
  return std::vector<int32_t>(taps.begin() + (100 - half), taps.begin() + (101 + half));
}

TIERect IEApplySoftShadow(const TIEVSoftShadow& shadow, const TIERect& plane, const TIERect& image,
                          const TIERect& object, uint8_t* color, uint8_t* alpha) {
  const int margin = IEShadowMargin(shadow);
  const TIERect bounds = plane.Intersect(image);
  const TIERect work = object.Inflate(margin / 2).Intersect(bounds);
  const TIERect area = object.Inflate(margin).Intersect(bounds);
  if (area.Empty()) return area;
  const size_t pw = size_t(plane.Width());
  auto at = [&](int x, int y) { return size_t(y - plane.T) * pw + size_t(x - plane.L); };

  // The unblurred alpha of the area, then the blur in the working area.
  std::vector<uint8_t> orig(size_t(area.Width()) * size_t(area.Height()));
  // The copy is needed because the blur below overwrites alpha in place, while the merge still
  // needs each pixel's own coverage.
  for (int y = area.T; y < area.B; ++y)
    std::copy_n(alpha + at(area.L, y), area.Width(), orig.begin() + ptrdiff_t(size_t(y - area.T) * area.Width()));
  if (!work.Empty()) {
    std::vector<int32_t> kernel = IEGaussianKernel(EffectiveRadius(shadow.Radius));
    std::vector<int32_t> tmp;
    for (int y = work.T; y < work.B; ++y) BlurLine(alpha + at(work.L, y), work.Width(), 1, kernel, tmp);
    for (int x = work.L; x < work.R; ++x) BlurLine(alpha + at(x, work.T), work.Height(), pw, kernel, tmp);
  }

  // Blurred alpha as seen after the move by the offsets (nothing comes in from outside the plane:
  // the object never painted there).
  const int64_t ox = shadow.OffsetX, oy = shadow.OffsetY;
  auto blurred = [&](int x, int y) -> int {
    int64_t sx = x - ox, sy = y - oy;
    if (sx < plane.L || sx >= plane.R || sy < plane.T || sy >= plane.B) return 0;
    return alpha[at(int(sx), int(sy))];
  };
  // Gathered into its own buffer before the merge rewrites alpha, so no pixel reads a value the
  // merge has already changed.
  std::vector<uint8_t> moved(orig.size());
  for (int y = area.T; y < area.B; ++y)
    for (int x = area.L; x < area.R; ++x) moved[size_t(y - area.T) * area.Width() + size_t(x - area.L)] = uint8_t(blurred(x, y));

  // k runs from 3 at intensity 0 to 1 at 100; at 50 it is 2, so a blurred alpha of 200 becomes
  // 100.
  const double k = 3.0 - 2.0 * std::clamp(shadow.Intensity, 0, 100) / 100.0;
  const int sc[3] = {shadow.B, shadow.G, shadow.R};
  for (int y = area.T; y < area.B; ++y) {
    for (int x = area.L; x < area.R; ++x) {
      size_t li = size_t(y - area.T) * area.Width() + size_t(x - area.L);
      int o = orig[li], b = moved[li];
      uint8_t* c = color + at(x, y) * 3;
      uint8_t& a = alpha[at(x, y)];
      if (o == 0 && b != 0) {
        c[0] = uint8_t(sc[0]);
        c[1] = uint8_t(sc[1]);
        c[2] = uint8_t(sc[2]);
        a = uint8_t(k == 1.0 ? b : int(b / k));
      } else if (o == 255 || o == 0) {
        a = uint8_t(o);
      } else {
        // Edge pixels: shadow colour is mixed under by the shifted blur n, the object's colour is
        // laid over by its coverage r, and alpha becomes r + n(1 - r); the tiny epsilon keeps
        // products just below a whole number from dropping a level.
        double n = b / 255.0, r = o / 255.0;
        for (int ch = 0; ch < 3; ++ch) {
          int shadowed = int(n * sc[ch] + (1 - n) * c[ch]);
          c[ch] = uint8_t(int(r * c[ch] + (1 - r) * shadowed));
        }
        a = uint8_t(std::min(255, int((r + n * (1 - r)) * 255 + 1e-9)));
      }
    }
  }
  return area;
}
