// rfBilinear / rfBicubic: one walk over the source and destination grids together. Each step is
// the stretch between two consecutive boundaries (of a source pixel or of a destination pixel);
// the value sampled at its end, weighted by its area, is added to the destination pixel it lies in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/proc/resample_internal.h"

namespace ieresample {

namespace {

struct TWalkStep {
  int32_t src;    // source index the step lies in (may be one past the end on a final empty step)
  int32_t dst;    // destination index it belongs to; -1 past the last one
  double size;    // width or height of the step
  double frac;    // sample position within the source pixel
  bool endsDst;   // the step closes a destination pixel
};

std::vector<TWalkStep> BuildWalk(int ns, int nd) {
  const double s = double(ns) / double(nd);
  std::vector<TWalkStep> steps;
  steps.reserve(size_t(ns) + size_t(nd));
  double b = 0, prev = 0;
  int32_t j = 0, d = 0;
  for (int64_t k = 0; k < int64_t(ns) + nd; ++k) {
    const double nextDst = b + s, nextSrc = double(j) + 1.0;
    if (nextSrc + 0.0001 >= nextDst) {
      steps.push_back({j, d < nd ? d : -1, nextDst - prev, nextDst - j, true});
      prev = b = nextDst;
      ++d;
    } else {
      steps.push_back({j, d < nd ? d : -1, nextSrc - prev, 1.0, false});
      prev = nextSrc;
      ++j;
    }
  }
  return steps;
}

double CubicKernel(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return a * a * a - 2.0 * a * a + 1.0;
  if (a < 2.0) return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
  return 0.0;
}

// Rows of a bitmap by index, clamped to the image. File-backed bitmaps hand out one row at a
// time, so their rows are copied into a few rotating buffers.
class TRowCache {
 public:
  explicit TRowCache(TIEBitmap& bmp) : bmp_(bmp), copy_(bmp.Location() == ieFile) {
    if (copy_)
      for (auto& b : buf_) b.resize(size_t(bmp.RowLength()));
  }
  const uint8_t* Row(int y) {
    y = std::clamp(y, 0, bmp_.Height() - 1);
    if (!copy_) return bmp_.Scanline(y);
    for (int i = 0; i < 4; ++i)
      if (key_[i] == y) return buf_[i].data();
    int victim = 0;
    for (int i = 1; i < 4; ++i)
      if (key_[i] < key_[victim]) victim = i;
    std::memcpy(buf_[victim].data(), bmp_.Scanline(y), buf_[victim].size());
    key_[victim] = y;
    return buf_[victim].data();
  }

 private:
  TIEBitmap& bmp_;
  bool copy_;
  int key_[4] = {-1, -1, -1, -1};
  std::vector<uint8_t> buf_[4];
};

// Values of whole source rows at every x step (horizontal interpolation), kept for the few rows
// a row step reads: each source row is interpolated once, not once per row step.
class TStepRowCache {
 public:
  explicit TStepRowCache(size_t len) {
    for (auto& v : vals_) v.resize(len);
  }
  template <typename F>
  const double* Get(int row, const F& compute) {
    for (int i = 0; i < 4; ++i)
      if (key_[i] == row) return vals_[i].data();
    int victim = 0;
    for (int i = 1; i < 4; ++i)
      if (key_[i] < key_[victim]) victim = i;
    compute(row, vals_[victim].data());
    key_[victim] = row;
    return vals_[victim].data();
  }

 private:
  int key_[4] = {-1, -1, -1, -1};
  std::vector<double> vals_[4];
};

// Horizontal sampling of one step: the clamped neighbour columns (-1, 0, +1, +2) and weights.
struct TXSample {
  int32_t col[4];
  double t;
  double k[4];  // cubic weights k(t + 1), k(t), k(t - 1), k(t - 2)
};

// Round to nearest, ties to even, for |v| < 2^51 (samples and their sums here): adding 1.5 * 2^52
// leaves no fraction bits and rounds as the FPU does; IEEE arithmetic keeps both steps. A library
// call per sample otherwise.
inline double RoundEven(double v) {
  constexpr double kShift = 6755399441055744.0;
  return (v + kShift) - kShift;
}

template <typename T>
inline double Clamp(double v) {
  constexpr double kMax = std::numeric_limits<T>::max();
  return v < 0.0 ? 0.0 : v > kMax ? kMax : v;
}

}  // namespace

template <typename T, int C>
bool FilterWalk(TIEBitmap& src, TIEBitmap* alpha, TIEBitmap& dst, bool cubic, TProgress& progress) {
  const int ws = src.Width(), hs = src.Height(), wd = dst.Width(), hd = dst.Height();
  const double sx = double(ws) / wd, sy = double(hs) / hd;
  const bool lerpX = sx < 1.0, lerpY = sy < 1.0;
  const std::vector<TWalkStep> xsteps = BuildWalk(ws, wd), ysteps = BuildWalk(hs, hd);
  const bool alphaRule = alpha && C == 3 && sizeof(T) == 1 && !cubic && lerpX && lerpY && alpha->Width() == ws &&
                         alpha->Height() == hs;

  auto sampleOf = [](int32_t j, double t, int n) {
    TXSample s;
    for (int k = 0; k < 4; ++k) s.col[k] = std::clamp(j - 1 + k, 0, n - 1);
    s.t = t;
    s.k[0] = CubicKernel(t + 1.0);
    s.k[1] = CubicKernel(t);
    s.k[2] = CubicKernel(t - 1.0);
    s.k[3] = CubicKernel(t - 2.0);
    return s;
  };
  std::vector<TXSample> xs;
  xs.reserve(xsteps.size());
  for (const TWalkStep& st : xsteps) xs.push_back(sampleOf(st.src, st.frac, ws));

  TRowCache rows(src);
  std::unique_ptr<TRowCache> alphaRows(alphaRule ? new TRowCache(*alpha) : nullptr);
  std::vector<double> acc(size_t(wd) * C, 0.0);
  std::vector<T> out(size_t(wd) * C);
  const double norm = 1.0 / (sx * sy);
  int stored = 0;

  // The horizontal part of every sample, per source row: the cubic convolution (clamped) or the
  // linear blend, with exactly the operations of the full formulas.
  TStepRowCache stepRows(lerpX ? xsteps.size() * C : 0);
  auto interpolateRow = [&](int row, double* outRow) {
    const T* rp = reinterpret_cast<const T*>(rows.Row(row));
    for (size_t s = 0; s < xsteps.size(); ++s) {
      if (xsteps[s].dst < 0) continue;
      const TXSample& xv = xs[s];
      for (int c = 0; c < C; ++c) {
        auto p = [&](int k) { return double(rp[size_t(xv.col[k]) * C + c]); };
        double v = cubic ? Clamp<T>(xv.k[0] * p(0) + xv.k[1] * p(1) + xv.k[2] * p(2) + xv.k[3] * p(3))
                         : (1.0 - xv.t) * p(1) + xv.t * p(2);
        // Two-way cubic interpolation rounds each row's result before the vertical step.
        if (cubic && lerpY) v = RoundEven(v);
        outRow[s * C + size_t(c)] = v;
      }
    }
  };

  for (const TWalkStep& ys : ysteps) {
    if (ys.dst < 0) continue;
    const TXSample yv = sampleOf(ys.src, ys.frac, hs);
    const double* h[4] = {};
    if (lerpX)
      for (int k = 0; k < 4; ++k)
        if (cubic ? (lerpY || k == 1) : (k == 1 || (k == 2 && lerpY))) h[k] = stepRows.Get(yv.col[k], interpolateRow);
    // Raw rows: for the modes without horizontal interpolation, and the alpha rule's exceptions.
    const T* r[4] = {};
    if (!lerpX || alphaRule)
      for (int k = 0; k < 4; ++k) {
        const bool needed = cubic ? (lerpY || k == 1) : (k == 1 || (k == 2 && lerpY));
        if (needed) r[k] = reinterpret_cast<const T*>(rows.Row(yv.col[k]));
      }
    const uint8_t* a0 = alphaRule ? alphaRows->Row(yv.col[1]) : nullptr;
    const uint8_t* a1 = alphaRule ? alphaRows->Row(yv.col[2]) : nullptr;
    const double ty = yv.t;

    for (size_t s = 0; s < xsteps.size(); ++s) {
      const TWalkStep& st = xsteps[s];
      if (st.dst < 0) continue;
      const double area = st.size * ys.size;
      if (area == 0.0) continue;
      const TXSample& xv = xs[s];
      const double tx = xv.t;
      double* a = &acc[size_t(st.dst) * C];
      // The alpha rule applies where the four neighbours are not equally opaque.
      int pick = -1;
      if (alphaRule) {
        const uint8_t al[4] = {a0[xv.col[1]], a0[xv.col[2]], a1[xv.col[1]], a1[xv.col[2]]};
        const uint8_t mn = std::min({al[0], al[1], al[2], al[3]});
        for (int k = 0; k < 4; ++k)
          if (al[k] > mn) pick = k;
      }
      for (int c = 0; c < C; ++c) {
        const size_t hi = s * C + size_t(c);
        auto p = [&](int row, int k) { return double(r[row][size_t(xv.col[k]) * C + c]); };
        double v;
        if (!lerpX && !lerpY) {
          v = p(1, 1);
        } else if (cubic) {
          if (lerpX && lerpY) {
            v = Clamp<T>(yv.k[0] * h[0][hi] + yv.k[1] * h[1][hi] + yv.k[2] * h[2][hi] + yv.k[3] * h[3][hi]);
          } else if (lerpX) {
            v = h[1][hi];
          } else {
            v = Clamp<T>(yv.k[0] * p(0, 1) + yv.k[1] * p(1, 1) + yv.k[2] * p(2, 1) + yv.k[3] * p(3, 1));
          }
        } else if (lerpX && lerpY) {
          if (pick >= 0) {
            // Colours of more transparent neighbours are not blended in: the last neighbour that
            // is more opaque than some other one lends its colour to all four.
            const double q[4] = {p(1, 1), p(1, 2), p(2, 1), p(2, 2)};
            const double pk = q[pick];
            v = (1.0 - ty) * ((1.0 - tx) * pk + tx * pk) + ty * ((1.0 - tx) * pk + tx * pk);
          } else {
            v = (1.0 - ty) * h[1][hi] + ty * h[2][hi];
          }
        } else if (lerpX) {
          v = h[1][hi];
        } else {
          v = (1.0 - ty) * p(1, 1) + ty * p(2, 1);
        }
        a[c] += v * area;
      }
    }

    if (ys.endsDst) {
      for (size_t i = 0; i < acc.size(); ++i) {
        out[i] = T(Clamp<T>(RoundEven(acc[i] * norm)));
        acc[i] = 0.0;
      }
      StoreRow(dst, ys.dst, reinterpret_cast<const uint8_t*>(out.data()), TRowSink::Native, wd);
      ++stored;
      if (!progress.Report(int(int64_t(stored) * 100 / hd))) return false;
    }
  }
  dst.Scanline(0);
  return true;
}

template bool FilterWalk<uint8_t, 1>(TIEBitmap&, TIEBitmap*, TIEBitmap&, bool, TProgress&);
template bool FilterWalk<uint8_t, 3>(TIEBitmap&, TIEBitmap*, TIEBitmap&, bool, TProgress&);
template bool FilterWalk<uint16_t, 1>(TIEBitmap&, TIEBitmap*, TIEBitmap&, bool, TProgress&);
template bool FilterWalk<uint16_t, 3>(TIEBitmap&, TIEBitmap*, TIEBitmap&, bool, TProgress&);

}  // namespace ieresample
