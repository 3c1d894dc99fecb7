// rfFastLinear: 17-bit fixed-point interpolation when an axis enlarges, plain means of
// overlapping windows when it reduces.
#include <algorithm>
#include <cstring>

#include "imaging/proc/resample_internal.h"

namespace ieresample {

namespace {

constexpr double kOne = 131072.0;  // 1.0 in the 17-bit fraction

// Position of destination index i on the source axis: first sample, second sample (interpolation)
// or last sample of the window (mean), and the fraction.
struct TSpan {
  int32_t first, last, frac;
};

// Plain mean; a double quotient of integers below 2^53 truncates exactly, and much faster than a
// 64-bit integer division.
template <typename T>
inline T Mean(int64_t sum, int64_t n) {
  return T(double(sum) / double(n));
}

template <typename T>
inline T Lerp17(T a, T b, int32_t frac) {
  return T(int64_t(a) + ((int64_t(int64_t(b) - a) * frac) >> 17));
}

}  // namespace

template <typename T, int C>
bool FilterFastLinear(const TRowSource& src, int ws, int hs, TIEBitmap& dst, TRowSink sink, bool interpolateBoth,
                      TProgress& progress) {
  const int wd = dst.Width(), hd = dst.Height();
  const double dx = double(wd) / ws, dy = double(hd) / hs;
  const bool lerpX = interpolateBoth || dx > 1.0, lerpY = interpolateBoth || dy > 1.0;
  const int64_t allRows = int64_t(hs) + hd;

  std::vector<TSpan> cols(static_cast<size_t>(wd));
  for (int i = 0; i < wd; ++i) {
    const double p = i / dx;
    TSpan& s = cols[size_t(i)];
    s.first = std::min(int32_t(p), ws - 1);
    s.frac = int32_t((p - s.first) * kOne);
    if (lerpX) s.last = std::min(s.first + 1, ws - 1);
    else s.last = std::clamp(int32_t(double(std::min(i + 1, wd - 1)) / dx + 1e-10), s.first, ws - 1);
  }

  // Vertical windows only move down: the rows of one window at most are held, each made when
  // first needed.
  auto window = [&](int j, int32_t& y0, int32_t& y1) {
    const double q = j / dy;
    y0 = std::min(int32_t(q), hs - 1);
    if (lerpY) y1 = y0 + 1 < hs ? y0 + 1 : y0;
    else y1 = std::clamp(int32_t(double(std::min(j + 1, hd - 1)) / dy), y0, hs - 1);
  };
  int storeRows = 1;
  for (int j = 0; j < hd; ++j) {
    int32_t y0, y1;
    window(j, y0, y1);
    storeRows = std::max(storeRows, y1 - y0 + 1);
  }
  TIEWorkBitmap work(wd, storeRows, C * int(sizeof(T)));
  std::vector<uint8_t> scratch(src.unpackBits ? size_t(ws) : 0);
  int made = 0;  // source rows made so far
  auto makeRow = [&](int y) {
    const T* s = reinterpret_cast<const T*>(src.Fetch(y, scratch.data()));
    T* d = reinterpret_cast<T*>(work.Scanline(y));
    for (int i = 0; i < wd; ++i, d += C) {
      const TSpan& sp = cols[size_t(i)];
      if (lerpX) {
        for (int c = 0; c < C; ++c) d[c] = Lerp17<T>(s[sp.first * C + c], s[sp.last * C + c], sp.frac);
      } else {
        int64_t sum[C] = {};
        for (int x = sp.first; x <= sp.last; ++x)
          for (int c = 0; c < C; ++c) sum[c] += s[x * C + c];
        for (int c = 0; c < C; ++c) d[c] = Mean<T>(sum[c], sp.last - sp.first + 1);
      }
    }
  };

  const int len = wd * C;
  std::vector<T> out(static_cast<size_t>(len));
  std::vector<int64_t> sum(lerpY ? 0 : size_t(len));
  for (int j = 0; j < hd; ++j) {
    int32_t y0, y1;
    window(j, y0, y1);
    for (made = std::max(made, int(y0)); made <= y1; ++made) {
      makeRow(made);
      if (!progress.Rows(int64_t(made) + 1 + j, allRows)) return false;
    }
    if (lerpY) {
      const int32_t frac = int32_t((j / dy - y0) * kOne);
      const T* a = reinterpret_cast<const T*>(work.Scanline(y0));
      const T* b = reinterpret_cast<const T*>(work.Scanline(y1));
      for (int x = 0; x < len; ++x) out[size_t(x)] = Lerp17<T>(a[x], b[x], frac);
    } else {
      std::fill(sum.begin(), sum.end(), 0);
      for (int y = y0; y <= y1; ++y) {
        const T* r = reinterpret_cast<const T*>(work.Scanline(y));
        for (int x = 0; x < len; ++x) sum[size_t(x)] += r[x];
      }
      for (int x = 0; x < len; ++x) out[size_t(x)] = Mean<T>(sum[size_t(x)], y1 - y0 + 1);
    }
    StoreRow(dst, j, reinterpret_cast<const uint8_t*>(out.data()), sink, wd);
    if (!progress.Rows(int64_t(made) + j + 1, allRows)) return false;
  }
  dst.Scanline(0);
  return true;
}

template bool FilterFastLinear<uint8_t, 1>(const TRowSource&, int, int, TIEBitmap&, TRowSink, bool, TProgress&);
template bool FilterFastLinear<uint8_t, 3>(const TRowSource&, int, int, TIEBitmap&, TRowSink, bool, TProgress&);
template bool FilterFastLinear<uint16_t, 1>(const TRowSource&, int, int, TIEBitmap&, TRowSink, bool, TProgress&);

}  // namespace ieresample
