// Wireless bitmap (type 0, 1 bit per pixel) reader.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads one image from the stream's position. Never throws: failures set *progress.Aborting.
void ReadWbmpStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress);

void IERegisterCodec_wbmp();
