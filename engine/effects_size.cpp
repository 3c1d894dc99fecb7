#include <utility>

#include "engine/effects.h"
#include "imaging/proc/imageproc.h"

TIESize EffectOutputSize(const TEffectSettings& fx, int32_t w, int32_t h) {
  if (fx.ResizeEnabled && w > 0 && h > 0) {
    const TIESize t = ComputeResizeTarget(fx, w, h);
    int32_t nw = w, nh = h;
    if (IEResampleTargetSize(w, h, t.Width, t.Height, false, nw, nh)) {
      w = nw;
      h = nh;
    }
  }
  // Quarter turns swap the sides; the watermarks are cropped to the picture.
  if (fx.RotateEnabled) {
    if (fx.RotateMinus90) std::swap(w, h);
    if (fx.Rotate90) std::swap(w, h);
  }
  return {w, h};
}
