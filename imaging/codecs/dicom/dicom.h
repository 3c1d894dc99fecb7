// DICOM reader: the data set's elements into the params, one frame of the image pixel module
// into the bitmap.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the file at the stream's position (preamble, "DICM", meta group, data set) and decodes
// the frame at params.ImageIndex: gray images through the modality rescale and the VOI window
// (the file's first, else the frame's range), RGB, YBR and palette colour; uncompressed, RLE and
// JPEG-coded pixel data. paramsOnly fills the params and tags without pixels. Never throws:
// failures set *progress.Aborting.
void ReadDicomStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TProgressRec& progress);

void IERegisterCodec_dicom();
