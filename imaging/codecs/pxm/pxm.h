// Portable bitmap, graymap and pixmap reader (P1 to P6, and P7 arbitrary maps).
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads one image from the stream's position. paramsOnly fills the parameters (and the comment
// list) without touching the bitmap. Never throws: failures set *progress.Aborting.
void ReadPxmStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_pxm();
