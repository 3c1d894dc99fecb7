// Pieces shared by the resampling routines (resample_*.cpp). Not part of the library's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/proc/imageproc.h"

namespace ieresample {

// Reports whole percentages, each value once.
class TProgress {
 public:
  explicit TProgress(const std::function<void(int)>& fn, const std::atomic<bool>* cancel = nullptr)
      : fn_(fn), cancel_(cancel) {}
  bool Active() const { return bool(fn_); }
  // A stop request: the pass ends early and its result is dropped.
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // False when the caller asked to stop.
  bool Report(int percent) {
    if (fn_ && percent != last_) {
      last_ = percent;
      fn_(percent);
    }
    return !Cancelled();
  }
  // Share of `done` rows out of `total` rows (plus one half, so 100 is never quite reached early).
  bool Rows(int64_t done, int64_t total) {
    if (fn_) Report(int(double(done) * 100.0 / (double(total) + 0.5)));
    return !Cancelled();
  }

 private:
  const std::function<void(int)>& fn_;
  const std::atomic<bool>* cancel_;
  int last_ = -1;
};

// Plain in-memory row store: the intermediate image between the two passes, or a band of it.
// Row y lives in slot y modulo the height, so a store of a few rows holds a band of consecutive
// rows that moves down the image. Rows may be padded so vector kernels can read and write whole
// blocks past the last sample.
class TIEWorkBitmap {
 public:
  TIEWorkBitmap(int width, int height, int bytesPerPixel, size_t rowPadding = 0)
      : width_(width), height_(height), stride_(size_t(width) * size_t(bytesPerPixel) + rowPadding),
        data_(stride_ * size_t(height)) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  uint8_t* Scanline(int y) { return data_.data() + stride_ * size_t(y % height_); }
  const uint8_t* Scanline(int y) const { return data_.data() + stride_ * size_t(y % height_); }

 private:
  int width_, height_;
  size_t stride_;
  std::vector<uint8_t> data_;
};

// Source rows as samples of type T (8-bit rows, 16-bit rows, or 1-bit rows unpacked to 0/255).
// Fetch may use `scratch` (room for one row) and returns the row; it must be safe to call from
// several threads at once unless the source is file-backed.
struct TRowSource {
  TIEBitmap* bmp = nullptr;
  bool unpackBits = false;  // ie1g rows read as 0 / 255 bytes
  const uint8_t* Fetch(int y, uint8_t* scratch) const;
  bool ThreadSafe() const { return bmp->Location() != ieFile; }
};

// Destination rows: how one computed row (C samples of type T per pixel) lands in the bitmap.
// Planar24: the row holds all blue samples, then all green, then all red.
enum class TRowSink { Native, GrayTo24, Planar24 };
void StoreRow(TIEBitmap& dst, int y, const uint8_t* row, TRowSink sink, int width);

// ---- routines (each fills an already allocated destination)

// General separable filter (filters 1..8). T is uint8_t or uint16_t; C is 1 or 3. Single-channel work
// treats a zero total weight by the shift rule in both passes; 3-channel work only in the vertical pass.
template <typename T, int C>
bool FilterGeneral(const TRowSource& src, int ws, int hs, TIEBitmap& dst, TRowSink sink, TResampleFilter filter,
                   TProgress& progress);

// rfFastLinear on C channels of type T. Each axis interpolates when it enlarges and averages
// otherwise; interpolateBoth makes both axes interpolate (the 1-bit route).
template <typename T, int C>
bool FilterFastLinear(const TRowSource& src, int ws, int hs, TIEBitmap& dst, TRowSink sink, bool interpolateBoth,
                      TProgress& progress);

// rfBilinear / rfBicubic walk. alpha (may be null) enables the colour rule of transparent neighbours.
template <typename T, int C>
bool FilterWalk(TIEBitmap& src, TIEBitmap* alpha, TIEBitmap& dst, bool cubic, TProgress& progress);

// Projections: ie24RGB or ie1g source into ie1g; ie8g / ie16g source into the same format (0 or max).
bool Project(TIEBitmap& src, TIEBitmap& dst, bool blackWins, TProgress& progress);

// rfNone in any pixel format.
bool PickPixels(TIEBitmap& src, TIEBitmap& dst, TProgress& progress);

// Support (half-width) of a filter and its kernel; filters 1..8.
double FilterSupport(TResampleFilter filter);
double FilterKernel(TResampleFilter filter, double x);

// Contributors of every destination index, padded to one width so the passes run without branches.
struct TContributors {
  int count = 0;                 // entries per destination index
  std::vector<int32_t> index;    // dstSize * count, already mirrored into 0..srcSize-1
  std::vector<int32_t> weight;   // dstSize * count, kernel value scaled by 256 (0 for padding)
  std::vector<int32_t> total;    // dstSize, sum of the weights
  std::vector<int32_t> absSum;   // dstSize, sum of the absolute weights (bounds every 8-bit sum)

  // The same weights over consecutive source samples, for vector kernels: `taps` weights per
  // destination index (a multiple of 16, zero padded) starting at source index start[i];
  // start[i] is -1 where the list must be used instead (mirrored edges, a zero total, or sums
  // beyond the range where a float division is exact).
  int taps = 0;
  std::vector<int32_t> start;
  std::vector<int16_t> window;
  std::vector<float> divisor;    // total as a float
};
TContributors BuildContributors(int srcSize, int dstSize, TResampleFilter filter);

// 8-bit row kernels of the general filter (vectorised where the CPU allows).
// Horizontal: one channel plane of the source row, readable `taps` bytes past its end.
// `single` selects the zero-total rule of single-channel work.
void HorizontalPlane8(const uint8_t* plane, const TContributors& ct, int dstSize, uint8_t* out, bool single);
// Splits n B, G, R pixels into three planes.
void SplitPlanes(const uint8_t* s, int n, uint8_t* b, uint8_t* g, uint8_t* r);
// Vertical: rows[k] weighted by weight[k]; rows and out readable / writable 16 bytes past len.
void VerticalRow8(const uint8_t* const* rows, const int32_t* weight, int n, int32_t total, int32_t absSum, int len,
                  uint8_t* out);
// Sums of absolute weights up to this keep every 8-bit sum within a float's exact integers.
constexpr int32_t kMaxExactAbsSum = (1 << 24) / 255 - 1;

}  // namespace ieresample
