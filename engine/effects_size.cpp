#include <utility>

#include "engine/effects.h"
#include "imaging/proc/imageproc.h"

TIESize EffectOutputSize(const TEffectSettings& fx, int32_t w, int32_t h) {
  // A trim's box depends on the pixels: the size is told as if nothing were trimmed.
  if (fx.CropEnabled && fx.CropMode != TCropMode::Trim && w > 0 && h > 0) {
    const TIECutBox c = ComputeCropBox(fx, w, h);
    w = c.Width;
    h = c.Height;
  }
  if (fx.ResizeEnabled && w > 0 && h > 0) {
    const TIESize t = ComputeResizeTarget(fx, w, h);
    int32_t nw = w, nh = h;
    if (IEResampleTargetSize(w, h, t.Width, t.Height, false, nw, nh)) {
      w = nw;
      h = nh;
    }
    if (fx.ResizeMode == TResizeMode::Fill) {
      const TIECutBox cut = ComputeFillCut(fx, w, h);
      w = cut.Width;
      h = cut.Height;
    }
  }
  // Quarter turns swap the sides; the watermarks are cropped to the picture.
  if (fx.RotateEnabled) {
    if (fx.RotateMinus90) std::swap(w, h);
    if (fx.Rotate90) std::swap(w, h);
  }
  if (fx.CanvasEnabled && w > 0 && h > 0) {
    const TIECanvasPlan p = ComputeCanvas(fx, w, h);
    if (p.Width > 0 && p.Height > 0) {
      w = p.Width;
      h = p.Height;
    }
  }
  return {w, h};
}
