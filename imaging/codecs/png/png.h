// PNG reader and writer on libpng.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Raised by the writer when the library rejects the image or fails while encoding.
class EIEPngException : public EIEException {
 public:
  using EIEException::EIEException;
};

// Reads one PNG from the stream's position. paramsOnly fills the parameters without pixels.
// Never throws: failures set *progress.Aborting; what was decoded stays in the bitmap.
void ReadPngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

// Writes the bitmap as PNG; alpha (may be null) gives the transparency. Library failures raise
// EIEPngException("Error on creating PNG"); short writes set *progress.Aborting.
void WritePngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha,
                    TProgressRec& progress);

void IERegisterCodec_png();
