// Resample: the target-size rules and the choice of routine for each filter and pixel format.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/core/globals.h"
#include "imaging/proc/resample_internal.h"

using namespace ieresample;

namespace {

int32_t ClampSize(int64_t v) { return int32_t(std::clamp<int64_t>(v, 1, std::numeric_limits<int32_t>::max())); }

// Applies the width and height rules; false when the request leaves the size unresolved.
bool TargetSize(int w, int h, int32_t newWidth, int32_t newHeight, bool fitInBox, int32_t& outW, int32_t& outH) {
  if (newWidth < 0 && newHeight < 0) return false;
  if (newWidth <= 0 || newHeight <= 0) fitInBox = false;
  int64_t nw;
  if (newWidth == -1) {
    // A height of 0 means "keep the height", so the aspect ratio keeps the width as well
    // (taking the 0 literally would collapse the image to one column).
    nw = newHeight == 0 ? w : int64_t(w) * newHeight / h;
  } else if (newWidth == 0) {
    nw = w;
  } else {
    nw = newWidth < 0 ? -int64_t(newWidth) : newWidth;
  }
  outW = ClampSize(nw);
  int64_t nh;
  if (newHeight == -1) nh = int64_t(h) * outW / w;
  else if (newHeight == 0) nh = h;
  else nh = newHeight < 0 ? -int64_t(newHeight) : newHeight;
  outH = ClampSize(nh);
  if (fitInBox) {
    // The largest size of the image's proportions that fits the box (smaller images grow).
    if (int64_t(outW) * h <= int64_t(outH) * w) outH = ClampSize(int64_t(std::nearbyint(double(h) * outW / w)));
    else outW = ClampSize(int64_t(std::nearbyint(double(w) * outH / h)));
  }
  return true;
}

bool IsWalkFilter(TResampleFilter f) { return f == rfBilinear || f == rfBicubic; }
bool IsProjection(TResampleFilter f) { return f == rfProjectBW || f == rfProjectWB; }

// The fallback of the walk filters for formats they do not handle; never a walk filter itself.
TResampleFilter FallbackFilter() {
  const uint8_t f = IEGlobalSettings().ResampleFilter;
  if (f > rfProjectWB || IsWalkFilter(TResampleFilter(f))) return rfFastLinear;
  return TResampleFilter(f);
}

// Replicates the single pixel of a 1 x 1 source in dst's format (the source already in it).
void FillFromPixel(TIEBitmap& one, TIEBitmap& dst) {
  const size_t bpp = size_t(dst.BitCount() / 8);
  uint8_t px[8] = {};
  std::memcpy(px, one.Scanline(0), bpp);
  std::vector<uint8_t> row(size_t(dst.RowLength()), 0);
  for (int x = 0; x < dst.Width(); ++x) std::memcpy(&row[size_t(x) * bpp], px, bpp);
  for (int y = 0; y < dst.Height(); ++y) std::memcpy(dst.Scanline(y), row.data(), row.size());
  dst.Scanline(0);
}

// One 8-bit or 16-bit grey plane (an ie8g / ie16g image or an alpha plane), same format out.
bool ResampleGray(TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter, TProgress& progress) {
  const bool wide = src.PixelFormat() == ie16g;
  const TRowSource rs{&src, false};
  const int ws = src.Width(), hs = src.Height();
  if (filter == rfNone) return PickPixels(src, dst, progress);
  if (IsWalkFilter(filter))
    return wide ? FilterWalk<uint16_t, 1>(src, nullptr, dst, filter == rfBicubic, progress)
                : FilterWalk<uint8_t, 1>(src, nullptr, dst, filter == rfBicubic, progress);
  if (IsProjection(filter)) return Project(src, dst, filter == rfProjectBW, progress);
  if (filter == rfFastLinear)
    return wide ? FilterFastLinear<uint16_t, 1>(rs, ws, hs, dst, TRowSink::Native, false, progress)
                : FilterFastLinear<uint8_t, 1>(rs, ws, hs, dst, TRowSink::Native, false, progress);
  return wide ? FilterGeneral<uint16_t, 1>(rs, ws, hs, dst, TRowSink::Native, filter, progress)
              : FilterGeneral<uint8_t, 1>(rs, ws, hs, dst, TRowSink::Native, filter, progress);
}

// ie1g sources: projections keep 1 bit, every other filter gives grey ie24RGB.
bool ResampleBits(TIEBitmap& src, TIEBitmap& dst, int wd, int hd, TResampleFilter filter, TProgress& progress) {
  if (!dst.Allocate(wd, hd, IsProjection(filter) ? ie1g : ie24RGB)) return false;
  if (IsProjection(filter)) return Project(src, dst, filter == rfProjectBW, progress);
  const TRowSource rs{&src, true};
  const int ws = src.Width(), hs = src.Height();
  if (filter == rfFastLinear || IsWalkFilter(filter)) {
    // Either axis enlarging: both axes interpolate; both reducing: window means.
    const bool grow = wd > ws || hd > hs;
    return FilterFastLinear<uint8_t, 1>(rs, ws, hs, dst, TRowSink::GrayTo24, grow, progress);
  }
  return FilterGeneral<uint8_t, 1>(rs, ws, hs, dst, TRowSink::GrayTo24, filter, progress);
}

// Every format but ie1g with a filter other than rfNone.
bool ResampleColour(TIEBitmap& src, TIEBitmap& dst, int wd, int hd, TResampleFilter filter, TProgress& progress) {
  const TIEPixelFormat sf = src.PixelFormat();
  const int ws = src.Width(), hs = src.Height();
  const bool one = ws == 1 && hs == 1;

  if (IsWalkFilter(filter) && (sf == ie24RGB || sf == ie8g || sf == ie16g || sf == ieRGB48)) {
    if (!dst.Allocate(wd, hd, sf)) return false;
    if (one) {
      FillFromPixel(src, dst);
      return true;
    }
    const bool cubic = filter == rfBicubic;
    TIEBitmap* alpha = src.HasAlphaChannel() ? src.AlphaChannel() : nullptr;
    switch (sf) {
      case ie24RGB: return FilterWalk<uint8_t, 3>(src, alpha, dst, cubic, progress);
      case ie8g: return FilterWalk<uint8_t, 1>(src, nullptr, dst, cubic, progress);
      case ie16g: return FilterWalk<uint16_t, 1>(src, nullptr, dst, cubic, progress);
      default: return FilterWalk<uint16_t, 3>(src, nullptr, dst, cubic, progress);
    }
  }

  if (sf == ie8g || sf == ie16g) {
    if (!dst.Allocate(wd, hd, sf)) return false;
    if (one && !IsProjection(filter)) {
      FillFromPixel(src, dst);
      return true;
    }
    return ResampleGray(src, dst, filter, progress);
  }

  // Everything else is filtered as ie24RGB.
  TIEBitmap converted;
  TIEBitmap* s24 = &src;
  if (sf != ie24RGB) {
    converted.AssignImage(src);
    converted.GrayRangeLow = src.GrayRangeLow;
    converted.GrayRangeHigh = src.GrayRangeHigh;
    converted.ConvertPixelFormat(ie24RGB);
    if (converted.PixelFormat() != ie24RGB || converted.IsEmpty()) return false;
    s24 = &converted;
  }
  if (IsProjection(filter)) {
    if (!dst.Allocate(wd, hd, ie1g)) return false;
    return Project(*s24, dst, filter == rfProjectBW, progress);
  }
  if (!dst.Allocate(wd, hd, ie24RGB)) return false;
  if (one) {
    FillFromPixel(*s24, dst);
    return true;
  }
  const TRowSource rs{s24, false};
  if (filter == rfFastLinear) return FilterFastLinear<uint8_t, 3>(rs, ws, hs, dst, TRowSink::Native, false, progress);
  return FilterGeneral<uint8_t, 3>(rs, ws, hs, dst, TRowSink::Native, filter, progress);
}

bool ResampleAlpha(TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter) {
  TIEBitmap* sa = src.AlphaChannel();
  TIEBitmap* da = dst.AlphaChannel();
  if (!sa || !da || da->IsEmpty()) return false;
  if (sa->Width() != src.Width() || sa->Height() != src.Height()) return true;  // unusable plane: opaque
  std::function<void(int)> none;
  TProgress quiet(none);
  if (!ResampleGray(*sa, *da, filter, quiet)) return false;
  da->Full = sa->Full;
  return true;
}

// Puts a bitmap in read-only access for a scope.
class TReadOnly {
 public:
  explicit TReadOnly(TIEBitmap& b) : TReadOnly(&b) {}
  explicit TReadOnly(TIEBitmap* b) : bmp_(b), mode_(b ? b->AccessMode : 0) {
    if (bmp_) bmp_->AccessMode = iemRead;
  }
  ~TReadOnly() {
    if (bmp_) bmp_->AccessMode = mode_;
  }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;

 private:
  TIEBitmap* bmp_;
  uint8_t mode_;
};

// Resamples src into dst at a resolved size; dst is left empty when memory runs out.
void ResampleTo(TIEBitmap& src, TIEBitmap& dst, int wd, int hd, TResampleFilter filter,
                const std::function<void(int)>& progressFn, const std::atomic<bool>* cancel) {
  if (wd == src.Width() && hd == src.Height()) {
    dst.Assign(src);
    return;
  }
  if (filter > rfProjectWB) filter = FallbackFilter();
  TProgress progress(progressFn, cancel);
  // The source is only read: file-backed rows then never go back to their file.
  TReadOnly readSource(src), readAlpha(src.HasAlphaChannel() ? src.AlphaChannel() : nullptr);
  bool ok = false;
  try {
    const TIEPixelFormat sf = src.PixelFormat();
    if (filter != rfNone && sf != ie1g && IsWalkFilter(filter) &&
        !(sf == ie24RGB || sf == ie8g || sf == ie16g || sf == ieRGB48))
      filter = FallbackFilter();
    if (filter == rfNone) {
      ok = dst.Allocate(wd, hd, sf) && PickPixels(src, dst, progress);
      if (ok && sf == ie8p) src.CopyPaletteTo(dst);
    } else if (sf == ie1g) {
      ok = ResampleBits(src, dst, wd, hd, filter, progress);
    } else {
      ok = ResampleColour(src, dst, wd, hd, filter, progress);
    }
    if (ok && src.HasAlphaChannel()) ok = ResampleAlpha(src, dst, filter);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) dst.FreeImage();
}

// Whether an image profile still describes the pixels after a change of format.
bool ProfileCarriesOver(TIEPixelFormat from, TIEPixelFormat to) {
  if (from == to) return true;
  return to == ie24RGB && (from == ie8p || from == ie32RGB || from == ieRGB48);
}

// Puts the result in the source's place without a copy; the alpha plane likewise.
void TakeResult(TIEBitmap& bmp, TIEBitmap& out) {
  const TIEPixelFormat from = bmp.PixelFormat(), to = out.PixelFormat();
  if (!ProfileCarriesOver(from, to)) bmp.ColorProfile.Clear();
  if (from != to) bmp.GrayRangeLow = bmp.GrayRangeHigh = 0;
  const bool full = out.Full;
  bmp.ExchangeImage(out);
  bmp.Full = full;
  if (out.HasAlphaChannel()) {
    TIEBitmap* a = bmp.AlphaChannel();
    const bool alphaFull = out.AlphaChannel()->Full;
    a->ExchangeImage(*out.AlphaChannel());
    a->Full = alphaFull;
  } else {
    bmp.RemoveAlphaChannel();
  }
}

}  // namespace

bool IEResampleTargetSize(int32_t w, int32_t h, int32_t newWidth, int32_t newHeight, bool fitInBox, int32_t& outW,
                          int32_t& outH) {
  if (w <= 0 || h <= 0) return false;
  if (newWidth == w && newHeight == h) return false;
  return TargetSize(w, h, newWidth, newHeight, fitInBox, outW, outH);
}

void IEResampleBitmap(TIEBitmap& src, TIEBitmap& dst, int32_t newWidth, int32_t newHeight, TResampleFilter filter,
                      const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
  if (&src == &dst) {
    TIEBitmap out;
    IEResampleBitmap(src, out, newWidth, newHeight, filter, progress, cancel);
    if (!out.IsEmpty()) TakeResult(dst, out);
    return;
  }
  int32_t w = 0, h = 0;
  if (src.IsEmpty() || !TargetSize(src.Width(), src.Height(), newWidth, newHeight, false, w, h)) {
    dst.Assign(src);
    return;
  }
  ResampleTo(src, dst, w, h, filter, progress, cancel);
}

void TImageProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool fitInBox) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  const int w = bmp->Width(), h = bmp->Height();
  if (newWidth == w && newHeight == h) return;
  int32_t nw = 0, nh = 0;
  if (!TargetSize(w, h, newWidth, newHeight, fitInBox, nw, nh) || (nw == w && nh == h)) return;

  char caption[64];
  std::snprintf(caption, sizeof caption, "Resample %d, %d", int(nw), int(nh));
  SaveUndo(caption);
  std::function<void(int)> progress;
  if (OnProgress) progress = [this](int percent) { Progress(percent); };
  TIEBitmap out;
  ResampleTo(*bmp, out, nw, nh, filter, progress, Cancel);
  if (out.IsEmpty()) return;  // out of memory or cancelled: the image stays as it was
  TakeResult(*bmp, out);
  Changed();
}
