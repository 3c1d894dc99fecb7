// Metafile reading: the picture's size from its header, the records played onto a canvas, the
// canvas copied into the buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/codecs/metafile/metafile.h"
#include "imaging/codecs/metafile/mfrecords.h"
#include "imaging/core/registry.h"

namespace {

// Upper limit on what is read into memory, 256 MiB, checked against the rest of the stream before
// anything is allocated.
constexpr int64_t kMaxFileBytes = int64_t(256) << 20;

bool Finite(double v) { return std::isfinite(v); }

// The bitmap is allocated at the canvas size, so each canvas row is copied as a whole; progress
// reaches 100 only when the allocation succeeded, and ok carries that result back.
void CopyCanvas(const TMfCanvas& c, TIEBitmap& bmp, TProgressRec& progress, bool& ok) {
  ok = bmp.Allocate(c.Width(), c.Height(), ie24RGB);
  if (!ok) return;
  for (int y = 0; y < c.Height(); ++y) std::memcpy(bmp.Scanline(y), c.Row(y), size_t(c.Width()) * 3);
  progress.Report(100);
}

}  // namespace

// Inches become pixels at kMetafileDpi, shrunk by one factor k for both sides, so the aspect ratio
// holds while both the side limit and the pixel-count limit are met. Non-finite or non-positive
// input returns a default TMfSize, which callers reject through their width <= 0 test.
TMfSize MfFitSize(double wIn, double hIn) {
  TMfSize s;
  if (!Finite(wIn) || !Finite(hIn) || wIn <= 0 || hIn <= 0) return s;
  double w = wIn * kMetafileDpi, h = hIn * kMetafileDpi;
  double k = 1;
  if (w > kMetafileMaxSide) k = std::min(k, kMetafileMaxSide / w);
  if (h > kMetafileMaxSide) k = std::min(k, kMetafileMaxSide / h);
  // k can only fall, and the area test uses the k already lowered for the sides; the square root
  // gives the factor per side, so an area four times the limit gives k = 0.5.
  if (w * h * k * k > double(kMetafileMaxPixels)) k = std::min(k, std::sqrt(double(kMetafileMaxPixels) / (w * h)));
  // Reduced pictures round down so that they stay inside the limits.
  s.width = std::max(1, int(k < 1 ? std::floor(w * k) : std::lround(w * k)));
  s.height = std::max(1, int(k < 1 ? std::floor(h * k) : std::lround(h * k)));
  // The reported resolution shrinks with the picture, so the physical size stays the same.
  s.dpi = kMetafileDpi * k;
  return s;
}

// Reads from the current position to the end; an empty or oversized remainder fails without
// reading anything.
bool MfReadAll(TIEStream& stream, std::vector<uint8_t>& data) {
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0 || size > kMaxFileBytes) return false;
  data.resize(size_t(size));
  return stream.ReadExact(data.data(), size);
}

void MfSetParams(const TMfSize& size, TIOParamsVals& params) {
  params.Width = params.StoredWidth = size.width;
  params.Height = params.StoredHeight = size.height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.ColorMap.clear();
  params.SetImageCount(1);
  // Rounded and kept at least 1, since a strongly reduced picture can have a resolution below one
  // dot per inch.
  const int dpi = std::max(1, int(std::lround(size.dpi)));
  params.SetDpi(dpi, dpi);
}

bool MfFinish(const TMfCanvas& canvas, const TMfSize& size, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
              TProgressRec& progress) {
  MfSetParams(size, params);
  if (paramsOnly) return true;
  bool ok = false;
  CopyCanvas(canvas, bitmap, progress, ok);
  return ok;
}

// Any exception during parsing or playback, including a refused allocation, ends in Abort rather
// than leaving the reader.
void ReadEmfStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    std::vector<uint8_t> data;
    TEmfHeader h;
    if (!MfReadAll(stream, data) || !ParseEmfHeader(data, h)) return progress.Abort();
    // The picture frame (0.01 mm) gives the size. Without one, or when most of the drawing lies
    // outside it (writers that got the frame wrong), the bounds of the drawing take its place.
    double fx0 = h.frame[0], fy0 = h.frame[1], fx1 = h.frame[2], fy1 = h.frame[3];
    // Bounds are inclusive device pixels, hence the +1 on the far edge; pixels / (pixels per mm) *
    // 100 gives 0.01 mm, the frame's unit. Example: bounds 0..99 at 4 px/mm give 0 to 2500.
    const double bx0 = h.bounds[0] / h.pxPerMmX * 100, bx1 = (h.bounds[2] + 1) / h.pxPerMmX * 100;
    const double by0 = h.bounds[1] / h.pxPerMmY * 100, by1 = (h.bounds[3] + 1) / h.pxPerMmY * 100;
    const double ox = std::min(fx1, bx1) - std::max(fx0, bx0), oy = std::min(fy1, by1) - std::max(fy0, by0);
    const double boundsArea = (bx1 - bx0) * (by1 - by0);
    const bool frameUsable = fx1 > fx0 && fy1 > fy0;
    const bool boundsUsable = bx1 > bx0 && by1 > by0;
    // Example: bounds of 0..1000 each way and a frame of 0..600 overlap by 360000, less than half
    // of 1000000, so the bounds are used.
    if (!frameUsable || (boundsUsable && (ox <= 0 || oy <= 0 || ox * oy < boundsArea / 2))) {
      fx0 = bx0, fx1 = bx1, fy0 = by0, fy1 = by1;
    }
    // 2540 hundredths of a millimetre make one inch.
    const TMfSize size = MfFitSize((fx1 - fx0) / 2540, (fy1 - fy0) / 2540);
    if (size.width <= 0) return progress.Abort();
    if (paramsOnly) return MfSetParams(size, params);
    // Reference device pixels onto the output: the frame fills the picture.
    TMfXform device;
    // The frame width in reference pixels maps onto the output width, and dx moves the frame's
    // left edge to 0. Example: a frame of 0..2540 at 4 px/mm spans 101.6 pixels, all mapped onto
    // size.width.
    device.m11 = size.width / ((fx1 - fx0) / 100 * h.pxPerMmX);
    device.m22 = size.height / ((fy1 - fy0) / 100 * h.pxPerMmY);
    device.dx = -fx0 / 100 * h.pxPerMmX * device.m11;
    device.dy = -fy0 / 100 * h.pxPerMmY * device.m22;
    TMfCanvas canvas;
    if (!canvas.Init(size.width, size.height, clWhite)) return progress.Abort();
    TMfPlayer player(canvas, false, h.pxPerMmX, h.pxPerMmY, device);
    if (!PlayEmf(data, h, player, progress) || !MfFinish(canvas, size, bitmap, params, false, progress))
      progress.Abort();
  } catch (...) {
    progress.Abort();
  }
}

void ReadWmfStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    std::vector<uint8_t> data;
    TWmfLayout l;
    if (!MfReadAll(stream, data) || !ParseWmfLayout(data, l)) return progress.Abort();
    double org[2] = {0, 0}, ext[2] = {0, 0};
    TMfSize size;
    if (l.placeable) {
      org[0] = l.bbox[0], org[1] = l.bbox[1];
      ext[0] = l.bbox[2] - l.bbox[0], ext[1] = l.bbox[3] - l.bbox[1];
      // ext keeps its sign so the window set later keeps a flipped box flipped; only the size uses
      // the magnitude.
      size = MfFitSize(std::fabs(ext[0]) / l.unitsPerInch, std::fabs(ext[1]) / l.unitsPerInch);
    } else if (l.hasWindow) {
      // Without a placeable header the units are unknown: take them as twips, the usual choice.
      org[0] = l.winOrg[0], org[1] = l.winOrg[1];
      ext[0] = l.winExt[0], ext[1] = l.winExt[1];
      // 1440 twips make one inch.
      size = MfFitSize(std::fabs(ext[0]) / 1440, std::fabs(ext[1]) / 1440);
    } else {
      // No window at all: logical units are pixels, and the drawing's extent is the picture.
      TMfCanvas measure;
      // A first pass plays the records onto a measuring canvas; its own progress record shares
      // only the abort flag, so this pass reports no progress.
      measure.StartMeasuring();
      TMfPlayer probe(measure, true, 1, 1, TMfXform());
      TProgressRec quiet;
      quiet.Aborting = progress.Aborting;
      double x0, y0, x1, y1;
      if (!PlayWmf(data, l, probe, quiet) || !measure.Measured(x0, y0, x1, y1)) return progress.Abort();
      // Bounds widened to whole pixels, with each extent at least 1.
      org[0] = std::floor(x0), org[1] = std::floor(y0);
      ext[0] = std::max(1.0, std::ceil(x1) - org[0]), ext[1] = std::max(1.0, std::ceil(y1) - org[1]);
      // Dividing by kMetafileDpi gives inches, so an unreduced picture has one output pixel per
      // logical unit.
      size = MfFitSize(ext[0] / kMetafileDpi, ext[1] / kMetafileDpi);
    }
    if (size.width <= 0 || ext[0] == 0 || ext[1] == 0) return progress.Abort();
    if (paramsOnly) return MfSetParams(size, params);
    TMfCanvas canvas;
    if (!canvas.Init(size.width, size.height, clWhite)) return progress.Abort();
    TMfPlayer player(canvas, true, 1, 1, TMfXform());
    // The window maps onto a viewport covering the whole output; UpdateTransform must come after
    // these assignments so that the player uses them.
    player.dc.winOrg = {org[0], org[1]};
    player.dc.winExt = {ext[0], ext[1]};
    player.dc.vpExt = {double(size.width), double(size.height)};
    player.UpdateTransform();
    if (!PlayWmf(data, l, player, progress) || !MfFinish(canvas, size, bitmap, params, false, progress))
      progress.Abort();
  } catch (...) {
    progress.Abort();
  }
}

namespace {

void ReadWmf(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadWmfStream(stream, bitmap, params, paramsOnly, progress);
}
void ReadEmf(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadEmfStream(stream, bitmap, params, paramsOnly, progress);
}

}  // namespace

// One description is registered twice; only Read differs between WMF and EMF.
void IERegisterCodec_metafile() {
  TIECodec codec;
  codec.Read = ReadWmf;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioWMF, codec);
  codec.Read = ReadEmf;
  RegisterCodec(ioEMF, codec);
}
