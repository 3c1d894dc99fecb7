// The raster layers of a Photoshop document composited into one picture, for documents saved
// without a real merged image.
#pragma once

#include "imaging/codecs/psd/psdheader.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"

namespace psd {

// Composites the pixel layers of an 8- or 16-bit grayscale or RGB document, bottom to top, over a
// transparent canvas into an ie24RGB bitmap with an alpha channel: normal blending whatever mode
// the layer names, layer and fill opacity, visibility (of groups too, with group opacity carried
// to their layers), layer masks, clipped layers limited to their base layer's coverage. Layer
// effects, adjustment and fill layers are left out. False for other documents, damaged layer data
// or a failed allocation.
bool CompositeLayers(TIEStream& s, const Info& info, TIEBitmap& bmp, TProgressRec& progress);

}  // namespace psd
