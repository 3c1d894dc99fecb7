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

// Horizontal sampling of one step: the clamped neighbour columns (-1, 0, +1, +2) and weights.
struct TXSample {
  int32_t col[4];
  double t;
  double k[4];  // cubic weights k(t + 1), k(t), k(t - 1), k(t - 2)
};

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

  for (const TWalkStep& ys : ysteps) {
    if (ys.dst < 0) continue;
    const TXSample yv = sampleOf(ys.src, ys.frac, hs);
    const T* r[4];
    for (int k = 0; k < 4; ++k) {
      // Only the rows this mode reads are fetched (the cache holds four).
      const bool needed = cubic ? (lerpY || k == 1) : (k == 1 || (k == 2 && lerpY));
      r[k] = needed ? reinterpret_cast<const T*>(rows.Row(yv.col[k])) : nullptr;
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
      for (int c = 0; c < C; ++c) {
        auto p = [&](int row, int k) { return double(r[row][size_t(xv.col[k]) * C + c]); };
        double v;
        if (!lerpX && !lerpY) {
          v = p(1, 1);
        } else if (cubic) {
          auto cx = [&](int row) {
            return Clamp<T>(xv.k[0] * p(row, 0) + xv.k[1] * p(row, 1) + xv.k[2] * p(row, 2) + xv.k[3] * p(row, 3));
          };
          if (lerpX && lerpY) {
            double h[4];
            for (int k = 0; k < 4; ++k) h[k] = std::nearbyint(cx(k));
            v = Clamp<T>(yv.k[0] * h[0] + yv.k[1] * h[1] + yv.k[2] * h[2] + yv.k[3] * h[3]);
          } else if (lerpX) {
            v = cx(1);
          } else {
            v = Clamp<T>(yv.k[0] * p(0, 1) + yv.k[1] * p(1, 1) + yv.k[2] * p(2, 1) + yv.k[3] * p(3, 1));
          }
        } else if (lerpX && lerpY) {
          double p00 = p(1, 1), p10 = p(1, 2), p01 = p(2, 1), p11 = p(2, 2);
          if (alphaRule) {
            // Colours of more transparent neighbours are not blended in: the last neighbour that is
            // more opaque than some other one lends its colour to all four.
            const uint8_t al[4] = {a0[xv.col[1]], a0[xv.col[2]], a1[xv.col[1]], a1[xv.col[2]]};
            const uint8_t mn = std::min({al[0], al[1], al[2], al[3]});
            int pick = -1;
            for (int k = 0; k < 4; ++k)
              if (al[k] > mn) pick = k;
            if (pick >= 0) {
              const double q[4] = {p00, p10, p01, p11};
              p00 = p10 = p01 = p11 = q[pick];
            }
          }
          v = (1.0 - ty) * ((1.0 - tx) * p00 + tx * p10) + ty * ((1.0 - tx) * p01 + tx * p11);
        } else if (lerpX) {
          v = (1.0 - tx) * p(1, 1) + tx * p(1, 2);
        } else {
          v = (1.0 - ty) * p(1, 1) + ty * p(2, 1);
        }
        a[c] += v * area;
      }
    }

    if (ys.endsDst) {
      for (size_t i = 0; i < acc.size(); ++i) {
        out[i] = T(Clamp<T>(std::nearbyint(acc[i] * norm)));
        acc[i] = 0.0;
      }
      StoreRow(dst, ys.dst, reinterpret_cast<const uint8_t*>(out.data()), TRowSink::Native, wd);
      ++stored;
      progress.Report(int(int64_t(stored) * 100 / hd));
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
