// The TIFF codec's entry points for the IO engine.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

void IEReadTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress);
void IEWriteTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
