// The general separable filter: integer weights from the kernels, a threaded horizontal pass into
// an intermediate image, and a vertical pass on the calling thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/core/globals.h"
#include "imaging/proc/resample_internal.h"
#include "imaging/proc/threadpool.h"

namespace ieresample {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double t) {
  if (t == 0) return 1.0;
  t *= kPi;
  return std::sin(t) / t;
}

// Truncating division; exact because both operands fit a double's mantissa (a correctly rounded
// quotient of integers below 2^53 never crosses an integer), and cheaper than the integer one.
inline int32_t DivTrunc(int64_t sum, int32_t total) { return int32_t(double(sum) / double(total)); }

template <typename T>
inline T ClampSample(int64_t v) {
  constexpr int64_t kMax = std::numeric_limits<T>::max();
  return T(v < 0 ? 0 : v > kMax ? kMax : v);
}

// A zero total (weights that cancel) keeps the sum's bit pattern shifted down by the weight scale.
template <typename T>
inline T ShiftZeroTotal(int64_t sum) {
  uint32_t u = uint32_t(sum) >> 8;
  constexpr uint32_t kMax = std::numeric_limits<T>::max();
  return T(u > kMax ? kMax : u);
}

// 8-bit sums stay far below 2^31 (|weights| <= 256 each, their absolute sum a few hundred);
// 16-bit samples get a wider accumulator so no input can overflow it.
template <typename T>
using TAcc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

template <typename T, int C, bool kSingle>
void HorizontalRow(const T* __restrict s, T* __restrict d, const TContributors& ct, int wd) {
  const int n = ct.count;
  const int32_t* idx = ct.index.data();
  const int32_t* wt = ct.weight.data();
  for (int i = 0; i < wd; ++i, idx += n, wt += n, d += C) {
    TAcc<T> acc[C] = {};
    for (int k = 0; k < n; ++k) {
      const T* p = s + size_t(idx[k]) * C;
      const TAcc<T> w = wt[k];
      for (int c = 0; c < C; ++c) acc[c] += w * TAcc<T>(p[c]);
    }
    const int32_t total = ct.total[size_t(i)];
    for (int c = 0; c < C; ++c) {
      if (total != 0) d[c] = ClampSample<T>(DivTrunc(acc[c], total));
      else if (kSingle) d[c] = ShiftZeroTotal<T>(acc[c]);
      else d[c] = ClampSample<T>(DivTrunc(acc[c], 256));
    }
  }
}

template <typename T>
void VerticalRow(const TIEWorkBitmap& work, const int32_t* idx, const int32_t* wt, int n, int32_t total, int len,
                 TAcc<T>* __restrict acc, T* __restrict out) {
  std::fill(acc, acc + len, TAcc<T>(0));
  for (int k = 0; k < n; ++k) {
    const TAcc<T> w = wt[k];
    if (w == 0) continue;
    const T* __restrict row = reinterpret_cast<const T*>(work.Scanline(idx[k]));
    for (int x = 0; x < len; ++x) acc[x] += w * TAcc<T>(row[x]);
  }
  if (total != 0) {
    for (int x = 0; x < len; ++x) out[x] = ClampSample<T>(DivTrunc(acc[x], total));
  } else {
    for (int x = 0; x < len; ++x) out[x] = ShiftZeroTotal<T>(acc[x]);
  }
}

// One block of consecutive source rows of the horizontal pass.
class TResampleHorizThread : public TIEThread {
 public:
  using TRowFn = std::function<void(int y, uint8_t* scratch)>;
  TResampleHorizThread(const TRowFn& fn, int y0, int y1, size_t scratchBytes, std::atomic<int>& done,
                       std::atomic<bool>& failed, const std::function<void()>& onRow)
      : fn_(fn), y0_(y0), y1_(y1), scratchBytes_(scratchBytes), done_(done), failed_(failed), onRow_(onRow) {}

  void Execute() override {
    try {
      std::vector<uint8_t> scratch(scratchBytes_);
      for (int y = y0_; y < y1_ && !failed_.load(std::memory_order_relaxed); ++y) {
        fn_(y, scratch.data());
        done_.fetch_add(1, std::memory_order_relaxed);
        if (onRow_) onRow_();
      }
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

 private:
  const TRowFn& fn_;
  int y0_, y1_;
  size_t scratchBytes_;
  std::atomic<int>& done_;
  std::atomic<bool>& failed_;
  const std::function<void()>& onRow_;
};

}  // namespace

double FilterSupport(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
    case rfHermite:
    case rfNearest:
    case rfLinear:
      return 1.0;
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 0.0;
  }
}

double FilterKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case rfHermite:
      return a < 1.0 ? 2.0 * a * a * a - 3.0 * a * a + 1.0 : 0.0;
    case rfBell:
      if (a < 0.5) return 0.75 - a * a;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0.0;
    case rfBSpline:
      if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
      if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
      return 0.0;
    case rfLanczos3:
      return a < 3.0 ? Sinc(a) * Sinc(a / 3.0) : 0.0;
    case rfMitchell:
      if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      if (a < 2.0) return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      return 0.0;
    case rfNearest:
      return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    case rfLinear:
      return (x < -1.0 || x >= 1.0) ? 0.0 : 1.0 - a;
    default:
      return 0.0;
  }
}

TContributors BuildContributors(int srcSize, int dstSize, TResampleFilter filter) {
  const double r = FilterSupport(filter);
  const double scale =
      (srcSize == 1 || dstSize == 1) ? double(dstSize) / srcSize : double(dstSize - 1) / double(srcSize - 1);
  const double halfWidth = scale >= 1.0 ? r : r / scale;
  auto mirror = [srcSize](int64_t j) {
    if (j < 0) j = -j;
    else if (j >= srcSize) j = 2 * int64_t(srcSize) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, srcSize - 1));
  };

  // First the non-zero weights of every list, then one padded table.
  std::vector<int32_t> start(size_t(dstSize) + 1), idx, wt;
  std::vector<bool> unmirrored(size_t(dstSize), true);
  idx.reserve(size_t(dstSize) * size_t(std::min(2 * halfWidth + 1, 64.0)));
  wt.reserve(idx.capacity());
  for (int i = 0; i < dstSize; ++i) {
    start[size_t(i)] = int32_t(idx.size());
    const double c = i / scale;
    const int64_t left = int64_t(std::floor(c - halfWidth)), right = int64_t(std::ceil(c + halfWidth));
    for (int64_t j = left; j <= right; ++j) {
      const double w = scale >= 1.0 ? FilterKernel(filter, c - double(j)) * 256.0
                                    : FilterKernel(filter, (c - double(j)) * scale) * scale * 256.0;
      const int32_t iw = int32_t(std::nearbyint(w));
      if (iw == 0) continue;
      if (j < 0 || j >= srcSize) unmirrored[size_t(i)] = false;
      idx.push_back(mirror(j));
      wt.push_back(iw);
    }
    if (int32_t(idx.size()) == start[size_t(i)]) {
      // Reductions so strong that every weight rounds to zero would give black; take the
      // nearest source pixel instead.
      const int64_t j = int64_t(std::floor(c + 0.5));
      if (j < 0 || j >= srcSize) unmirrored[size_t(i)] = false;
      idx.push_back(mirror(j));
      wt.push_back(256);
    }
  }
  start[size_t(dstSize)] = int32_t(idx.size());

  TContributors ct;
  for (int i = 0; i < dstSize; ++i) ct.count = std::max(ct.count, start[size_t(i) + 1] - start[size_t(i)]);
  ct.index.assign(size_t(dstSize) * size_t(ct.count), 0);
  ct.weight.assign(ct.index.size(), 0);
  ct.total.assign(size_t(dstSize), 0);
  ct.absSum.assign(size_t(dstSize), 0);
  for (int i = 0; i < dstSize; ++i) {
    const size_t base = size_t(i) * size_t(ct.count);
    int32_t total = 0, absSum = 0;
    for (int32_t k = start[size_t(i)]; k < start[size_t(i) + 1]; ++k) {
      ct.index[base + size_t(k - start[size_t(i)])] = idx[size_t(k)];
      ct.weight[base + size_t(k - start[size_t(i)])] = wt[size_t(k)];
      total += wt[size_t(k)];
      absSum += std::abs(wt[size_t(k)]);
    }
    // Padding repeats the first index with weight 0, so it reads a valid sample and adds nothing.
    for (int k = start[size_t(i) + 1] - start[size_t(i)]; k < ct.count; ++k)
      ct.index[base + size_t(k)] = idx[size_t(start[size_t(i)])];
    ct.total[size_t(i)] = total;
    ct.absSum[size_t(i)] = absSum;
  }

  // The window form covers lists whose indices were not mirrored; weights of the skipped zero
  // entries between them are simply 0.
  ct.start.assign(size_t(dstSize), -1);
  ct.divisor.assign(size_t(dstSize), 0.0f);
  int span = 1;
  for (int i = 0; i < dstSize; ++i) {
    const int32_t* li = &idx[size_t(start[size_t(i)])];
    const int n = start[size_t(i) + 1] - start[size_t(i)];
    if (!unmirrored[size_t(i)] || ct.total[size_t(i)] == 0 || ct.absSum[size_t(i)] > kMaxExactAbsSum) continue;
    ct.start[size_t(i)] = li[0];
    ct.divisor[size_t(i)] = float(ct.total[size_t(i)]);
    span = std::max(span, li[n - 1] - li[0] + 1);
  }
  ct.taps = (span + 15) / 16 * 16;
  ct.window.assign(size_t(dstSize) * size_t(ct.taps), 0);
  for (int i = 0; i < dstSize; ++i) {
    if (ct.start[size_t(i)] < 0) continue;
    for (int32_t k = start[size_t(i)]; k < start[size_t(i) + 1]; ++k)
      ct.window[size_t(i) * size_t(ct.taps) + size_t(idx[size_t(k)] - ct.start[size_t(i)])] = int16_t(wt[size_t(k)]);
  }
  return ct;
}

namespace {

// Output rows resampled together: their source rows [lo, hi] are held in the intermediate store
// at once.
struct TBand {
  int first, end;  // output rows
  int lo, hi;      // source rows
};

// Splits the output rows into bands whose source rows fit the budget together, and gives the
// rows the store must hold. An image whose intermediate fits goes in one band, as before.
std::vector<TBand> PlanBands(const TContributors& cy, int hs, int hd, int budgetRows, int& storeRows) {
  auto span = [&](int j, int& lo, int& hi) {
    const int32_t* idx = &cy.index[size_t(j) * size_t(cy.count)];
    lo = *std::min_element(idx, idx + cy.count);
    hi = *std::max_element(idx, idx + cy.count);
  };
  std::vector<TBand> bands;
  storeRows = 0;
  for (int j = 0; j < hd;) {
    TBand b{j, j + 1, 0, 0};
    span(j, b.lo, b.hi);
    for (int lo, hi; b.end < hd; ++b.end) {
      span(b.end, lo, hi);
      if (std::max(b.hi, hi) - std::min(b.lo, lo) + 1 > budgetRows) break;
      b.lo = std::min(b.lo, lo);
      b.hi = std::max(b.hi, hi);
    }
    storeRows = std::max(storeRows, b.hi - b.lo + 1);
    bands.push_back(b);
    j = b.end;
  }
  // The store keeps the last rows made; each band must find all of its rows still there.
  int made = -1;
  for (const TBand& b : bands) {
    made = std::max(made, b.hi);
    if (b.lo < made - storeRows + 1) {
      storeRows = hs;
      return {TBand{0, hd, 0, hs - 1}};
    }
  }
  return bands;
}

// Intermediate rows beyond this many bytes are made and used band by band.
constexpr size_t kBandBytes = size_t(8) << 20;

}  // namespace

template <typename T, int C>
bool FilterGeneral(const TRowSource& src, int ws, int hs, TIEBitmap& dst, TRowSink sink, TResampleFilter filter,
                   TProgress& progress) {
  constexpr bool k8 = sizeof(T) == 1;
  const int wd = dst.Width(), hd = dst.Height();
  const TContributors cx = BuildContributors(ws, wd, filter);
  const TContributors cy = BuildContributors(hs, hd, filter);
  // 8-bit rows are kept planar (all samples of one channel, then the next) for the row kernels,
  // with room for their whole-block reads and writes.
  const size_t pad = k8 ? 32 : 0;
  const size_t storeRowBytes = size_t(wd) * C * sizeof(T) + pad;
  int storeRows = 0;
  const std::vector<TBand> bands =
      PlanBands(cy, hs, hd, int(std::clamp<size_t>(kBandBytes / storeRowBytes, 1, size_t(hs))), storeRows);
  TIEWorkBitmap work(wd, storeRows, C * int(sizeof(T)), pad);
  const int64_t allRows = int64_t(hs) + hd;
  const size_t planeLen = size_t(ws) + size_t(cx.taps) + 16;

  // Horizontal pass: blocks of rows on one worker per core. Each worker writes only its own rows.
  const int cores = src.ThreadSafe() ? IEGlobalSettings().ProcessorCount() : 1;
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  std::atomic<int> lastPercent{-1};
  const TResampleHorizThread::TRowFn rowFn = [&](int y, uint8_t* scratch) {
    if (progress.Cancelled()) {
      failed = true;
      return;
    }
    if constexpr (k8) {
      if (C == 3) {
        SplitPlanes(src.bmp->Scanline(y), ws, scratch, scratch + planeLen, scratch + 2 * planeLen);
      } else if (src.unpackBits) {
        src.Fetch(y, scratch);
      } else {
        std::memcpy(scratch, src.bmp->Scanline(y), size_t(ws));
      }
      uint8_t* d = work.Scanline(y);
      for (int c = 0; c < C; ++c) HorizontalPlane8(scratch + size_t(c) * planeLen, cx, wd, d + size_t(c) * wd, C == 1);
    } else {
      const T* s = reinterpret_cast<const T*>(src.Fetch(y, scratch));
      HorizontalRow<T, C, C == 1>(s, reinterpret_cast<T*>(work.Scanline(y)), cx, wd);
    }
  };
  const size_t scratchBytes = k8 ? size_t(C) * planeLen : (src.unpackBits ? size_t(ws) : 0);
  int vertical = 0;  // output rows done
  auto horizontal = [&](int y0, int y1) {
    TIEThreadPool pool;
    // Progress handlers run on the caller's thread: workers only wake it when the percentage moves.
    const std::function<void()> onRow = progress.Active() ? std::function<void()>([&] {
      int p = int(double(done.load(std::memory_order_relaxed) + vertical) * 100.0 / (double(allRows) + 0.5));
      if (lastPercent.exchange(p) != p) pool.Notify();
    })
                                                          : std::function<void()>();
    const int workers = std::clamp(cores, 1, y1 - y0);
    const int per = (y1 - y0) / workers;
    for (int u = 0; u < workers; ++u) {
      const int a = y0 + u * per, b = u == workers - 1 ? y1 : a + per;
      pool.Add(std::make_unique<TResampleHorizThread>(rowFn, a, b, scratchBytes, done, failed, onRow));
    }
    pool.WaitForAll([&] { progress.Rows(done.load() + vertical, allRows); });
    return !failed;
  };

  const int len = wd * C;
  std::vector<T> out(size_t(len) + pad);
  std::vector<TAcc<T>> acc(k8 ? 0 : size_t(len));
  std::vector<const uint8_t*> rows(size_t(cy.count));
  const TRowSink finalSink = k8 && C == 3 ? TRowSink::Planar24 : sink;
  int made = 0;  // source rows before this one are made (or never needed)
  for (const TBand& band : bands) {
    const int from = std::max(made, band.lo);
    if (from <= band.hi && !horizontal(from, band.hi + 1)) return false;
    made = std::max(made, band.hi + 1);
    // Vertical pass of the band.
    for (int j = band.first; j < band.end; ++j) {
      const size_t base = size_t(j) * size_t(cy.count);
      if constexpr (k8) {
        for (int k = 0; k < cy.count; ++k) rows[size_t(k)] = work.Scanline(cy.index[base + size_t(k)]);
        VerticalRow8(rows.data(), &cy.weight[base], cy.count, cy.total[size_t(j)], cy.absSum[size_t(j)], len,
                     reinterpret_cast<uint8_t*>(out.data()));
      } else {
        VerticalRow<T>(work, &cy.index[base], &cy.weight[base], cy.count, cy.total[size_t(j)], len, acc.data(),
                       out.data());
      }
      StoreRow(dst, j, reinterpret_cast<const uint8_t*>(out.data()), finalSink, wd);
      ++vertical;
      if (!progress.Rows(int64_t(done.load()) + vertical, allRows)) return false;
    }
  }
  dst.Scanline(0);
  return true;
}

template bool FilterGeneral<uint8_t, 1>(const TRowSource&, int, int, TIEBitmap&, TRowSink, TResampleFilter,
                                        TProgress&);
template bool FilterGeneral<uint8_t, 3>(const TRowSource&, int, int, TIEBitmap&, TRowSink, TResampleFilter,
                                        TProgress&);
template bool FilterGeneral<uint16_t, 1>(const TRowSource&, int, int, TIEBitmap&, TRowSink, TResampleFilter,
                                         TProgress&);

}  // namespace ieresample
