// TImageProc: processing operations on the current layer's bitmap of a view (or on a bare bitmap).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/bitmap.h"

class TImageView;
struct TIEColorAdjust;

enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
};

class TImageProc {
 public:
  TImageProc() = default;
  explicit TImageProc(TImageView* view) : view_(view) {}

  // The bitmap operations act on: the attached view's current layer, or the one set here.
  TIEBitmap* IEBitmap();
  void AttachBitmap(TIEBitmap* bmp) { bitmap_ = bmp; }
  TImageView* AttachedView() const { return view_; }

  bool AutoUndo = true;
  TColor Background = clWhite;  // used when no view is attached
  std::function<void(TImageProc* sender, int percent)> OnProgress;
  // A stop request owned by the caller (null: none): a long operation in progress ends early and
  // leaves the image as it was.
  const std::atomic<bool>* Cancel = nullptr;

  // ---- colour reduction
  void ReduceColors(int32_t colors, bool useThreshold = false);
  void OrderedBlackWhite();
  void PromoteTo24Bit();

  // ---- geometry
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool fitInBox = false);
  void Flip(TIEFlipDir direction);
  // Positive angles turn counter-clockwise; background -1 means the view's background colour.
  void Rotate(double angle, int antialiasMode = 1, int64_t background = -1);

  // ---- cut, extend, retouch (retouch.cpp; the pixel work in canvas.h, adjust.h, unsharp.h)
  // Keeps the part inside the rectangle (cut to the image); one that misses the image does nothing.
  void Crop(int x, int y, int width, int height);
  // The image on a width x height canvas of color, its top-left corner at (x, y).
  void PlaceOnCanvas(int width, int height, int x, int y, TColor color);
  void AdjustColors(const TIEColorAdjust& adjust);
  void UnsharpMask(double amount, double sigma, double threshold);

  // Undo entry and change notification around an operation (no-ops without a view).
  void SaveUndo(const std::string& caption);
  void Changed();
  void Progress(int percent) {
    if (OnProgress) OnProgress(this, percent);
  }
  TColor EffectiveBackground() const;

 private:
  TImageView* view_ = nullptr;
  TIEBitmap* bitmap_ = nullptr;
};

// The size TImageProc::Resample gives a w x h image asked for newWidth x newHeight (0 keeps a
// side, -1 follows the other side's proportion); false when the request leaves the image as it is.
bool IEResampleTargetSize(int32_t w, int32_t h, int32_t newWidth, int32_t newHeight, bool fitInBox, int32_t& outW,
                          int32_t& outH);

// Resamples src into dst (dst gets the target size) with the rules of TImageProc::Resample.
void IEResampleBitmap(TIEBitmap& src, TIEBitmap& dst, int32_t newWidth, int32_t newHeight, TResampleFilter filter,
                      const std::function<void(int)>& progress = {}, const std::atomic<bool>* cancel = nullptr);
