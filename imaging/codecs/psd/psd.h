// Photoshop document (PSD and the large-document PSB) reader: the merged image.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the merged image of the document at the stream's position: bitmap, grayscale, duotone,
// indexed, RGB, CMYK and Lab modes at 1, 8, 16 or 32 bits, raw or run-length coded; its colour
// freed of the white matte where it is transparent. A document saved without a real merged image
// is read as its composited layers (psdlayers.h). paramsOnly fills the params without pixels.
// Never throws: failures set *progress.Aborting.
void ReadPsdStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_psd();
