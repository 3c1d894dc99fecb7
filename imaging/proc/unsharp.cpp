/*
 * Sharpens a bitmap in place by pushing each colour sample away from a separable Gaussian blur.
 * IEUnsharpMask turns away arguments that would change nothing, converts other formats and picks
 * an 8- or 16-bit TUnsharp. Run splits the rows into one band per worker and copies the rows
 * around band edges into halo_. It then hands each row to Row, which sums vertically the
 * horizontally blurred rows that Horizontal caches in the worker's ring, then rewrites the row.
 * Original decides whether a row comes from the bitmap or from halo_.
 */
#include "imaging/proc/unsharp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "imaging/proc/canvas.h"
#include "imaging/proc/rowjobs.h"

namespace {

// The Gaussian's weight of each pixel, taken as the mean of three samples across the pixel (a
// close normalisation also for small sigmas, as the reference tools blur), normalised.
std::vector<float> GaussianKernel(double sigma, int radius) {
  constexpr int kRank = 3;
  const int width = 2 * radius + 1, v = (width * kRank - 1) / 2;
  const double s = sigma * kRank;
  std::vector<double> w(size_t(width), 0.0);
  // u counts thirds of a pixel and s is sigma in thirds, so (u + v) / 3 puts three samples in each
  // pixel: for radius 1, v = 4 and u = -4..-2 fall in the first pixel, centred one pixel left.
  for (int u = -v; u <= v; ++u) w[size_t((u + v) / kRank)] += std::exp(-double(u) * u / (2 * s * s));
  double sum = 0;
  for (double x : w) sum += x;
  std::vector<float> k(w.size());
  for (size_t i = 0; i < k.size(); ++i) k[i] = float(w[i] / sum);
  return k;
}

template <typename T>
class TUnsharp {
 public:
  static constexpr int kMax = sizeof(T) == 1 ? 255 : 65535;

  TUnsharp(TIEBitmap& bmp, double amount, double sigma, double threshold)
      : bmp_(bmp),
        w_(bmp.Width()),
        h_(bmp.Height()),
        stride_(bmp.PixelFormat() == ie24RGB || bmp.PixelFormat() == ieRGB48 ? 3
                : bmp.PixelFormat() == ie32RGB                                 ? 4
                                                                               : 1),
        channels_(stride_ == 4 ? 3 : stride_),
        radius_(IEUnsharpRadius(sigma)),
        kernel_(GaussianKernel(sigma, radius_)),
        amount_(float(amount)),
        threshold_(float(std::max(0.0, threshold) * kMax / 255.0)) {}

  bool Run(const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
    const bool parallel = IERowsThreadSafe(bmp_);
    const int workers = IERowWorkers(h_, parallel);
    bands_.resize(size_t(workers));
    for (int u = 0; u < workers; ++u) IERowBand(h_, workers, u, bands_[size_t(u)].first, bands_[size_t(u)].second);
    // Rows a neighbouring band rewrites while this one still blurs them: their originals, kept aside.
    const size_t rowBytes = size_t(w_) * size_t(stride_) * sizeof(T);
    for (int u = 1; u < workers; ++u) {
      const int edge = bands_[size_t(u)].first;
      // Radius 3 and a band starting at row 100 keep rows 97 to 102, the rows each of the two
      // bands reads from the other.
      for (int y = std::max(0, edge - radius_); y < std::min(h_, edge + radius_); ++y) {
        std::vector<T>& copy = halo_[y];
        copy.resize(size_t(w_) * size_t(stride_));
        std::memcpy(copy.data(), bmp_.Scanline(y), rowBytes);
      }
    }
    // Every buffer is sized before the rows start; a ringRow of -1 marks a slot that holds no row
    // yet.
    workers_.assign(size_t(workers), TWorker{});
    for (TWorker& wk : workers_) {
      const size_t n = size_t(w_) * size_t(stride_);
      wk.ring.assign(size_t(2 * radius_ + 1), std::vector<float>(n));
      wk.ringRow.assign(size_t(2 * radius_ + 1), -1);
      wk.padded.resize((size_t(w_) + 2 * size_t(radius_)) * size_t(stride_));
      wk.blur.resize(n);
      wk.original.resize(n);
    }
    return IEForEachRow(h_, parallel, [this](int y, int worker) { return Row(y, worker); }, progress, cancel);
  }

 private:
  struct TWorker {
    std::vector<std::vector<float>> ring;  // horizontally blurred rows
    std::vector<int> ringRow;              // which row each ring slot holds
    std::vector<float> padded, blur;
    std::vector<T> original;
  };

  // The original samples of row y as the worker of band u may read them.
  const T* Original(int y, int u) {
    const auto& band = bands_[size_t(u)];
    // A row outside the worker's own band comes from halo_ when it was kept, because the
    // neighbouring band may already have sharpened it in the bitmap.
    if (y < band.first || y >= band.second) {
      auto it = halo_.find(y);
      if (it != halo_.end()) return it->second.data();
    }
    return reinterpret_cast<const T*>(bmp_.Scanline(y));
  }

  // The horizontally blurred row y (clamped to the image), in the worker's ring.
  const float* Horizontal(int y, int u) {
    TWorker& wk = workers_[size_t(u)];
    // Clamping repeats the top and bottom rows: with radius 3, row 0 also asks for row -3, which
    // reads row 0.
    y = std::clamp(y, 0, h_ - 1);
    // Any 2 * radius + 1 consecutive rows land in distinct slots, so one output row's window never
    // evicts a row it still needs.
    const size_t slot = size_t(y % int(wk.ring.size()));
    if (wk.ringRow[slot] == y) return wk.ring[slot].data();
    const T* src = Original(y, u);
    const size_t s = size_t(stride_), r = size_t(radius_);
    float* pad = wk.padded.data();
    for (size_t i = 0; i < size_t(w_) * s; ++i) pad[r * s + i] = float(src[i]);
    for (size_t i = 0; i < r; ++i)
      for (size_t c = 0; c < s; ++c) {
        pad[i * s + c] = float(src[c]);
        pad[(r + size_t(w_) + i) * s + c] = float(src[(size_t(w_) - 1) * s + c]);
      }
    float* out = wk.ring[slot].data();
    const size_t n = size_t(w_) * s;
    std::fill(out, out + n, 0.0f);
    // Tap i reads pad shifted by i pixels, which lines it up with pixel x - radius + i; the
    // padding repeats the end pixels.
    for (size_t i = 0; i < kernel_.size(); ++i) {
      const float k = kernel_[i];
      const float* p = pad + i * s;
      for (size_t j = 0; j < n; ++j) out[j] += k * p[j];
    }
    wk.ringRow[slot] = y;
    return out;
  }

  bool Row(int y, int u) {
    TWorker& wk = workers_[size_t(u)];
    const size_t n = size_t(w_) * size_t(stride_);
    float* blur = wk.blur.data();
    std::fill(blur, blur + n, 0.0f);
    for (int i = 0; i <= 2 * radius_; ++i) {
      const float k = kernel_[size_t(i)];
      const float* row = Horizontal(y - radius_ + i, u);
      for (size_t j = 0; j < n; ++j) blur[j] += k * row[j];
    }
    // Read after the blurred rows: a file-backed image holds one row at a time.
    T* p = reinterpret_cast<T*>(bmp_.Scanline(y));
    for (size_t x = 0; x < size_t(w_); ++x)
      for (size_t c = 0; c < size_t(channels_); ++c) {
        const size_t j = x * size_t(stride_) + c;
        const float v = float(p[j]), d = v - blur[j];
        if (std::fabs(d) < threshold_) continue;
        const float o = v + amount_ * d;
        // Example, 8-bit: v = 200, blur 180 and amount 1.5 give 230; v = 250, blur 200 and amount
        // 1 give 300, clamped to 255.
        p[j] = T(o <= 0 ? 0 : o >= kMax ? kMax : int(o + 0.5f));
      }
    return true;
  }

  TIEBitmap& bmp_;
  const int w_, h_, stride_, channels_, radius_;
  const std::vector<float> kernel_;
  const float amount_, threshold_;
  std::vector<std::pair<int, int>> bands_;
  std::map<int, std::vector<T>> halo_;
  std::vector<TWorker> workers_;
};

}  // namespace

int IEUnsharpRadius(double sigma) {
  // The reach at which the edge weight of the normalised kernel falls below 1/65535.
  const double a = 1.0 / (2.0 * sigma * sigma);
  for (int r = 2; r < 100; ++r) {
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += std::exp(-double(i) * i * a);
    // Returns the last reach whose weight is still at least 1/65535, never below 1: for sigma 1, r
    // = 5 weighs about 1.5e-6 of the sum, so the radius is 4.
    if (std::exp(-double(r) * r * a) / sum < 1.0 / 65535.0) return r - 1;
  }
  return 99;
}

bool IEUnsharpMask(TIEBitmap& bmp, double amount, double sigma, double threshold,
                   const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
  // Empty images, a sigma that is not positive and finite, and a zero or non-finite amount change
  // nothing and count as success.
  if (bmp.IsEmpty() || !(sigma > 0) || !std::isfinite(sigma) || !(amount != 0) || !std::isfinite(amount)) return true;
  const TIEPixelFormat f = bmp.PixelFormat();
  // Grey images are worked on as they are only when GrayRangeLow equals GrayRangeHigh; otherwise
  // they go through IEMakeColor.
  const bool gray = (f == ie8g || f == ie16g) && bmp.GrayRangeLow == bmp.GrayRangeHigh;
  if (!(f == ie24RGB || f == ie32RGB || f == ieRGB48 || gray) && !IEMakeColor(bmp)) return false;
  try {
    const TIEPixelFormat now = bmp.PixelFormat();
    if (now == ie16g || now == ieRGB48) return TUnsharp<uint16_t>(bmp, amount, sigma, threshold).Run(progress, cancel);
    return TUnsharp<uint8_t>(bmp, amount, sigma, threshold).Run(progress, cancel);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
