// Windows icon (ICO) and cursor (CUR) reader.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the directory and the entry at params.ImageIndex from the stream's position: bitmap
// entries with their AND mask (or 32-bit alpha) as the alpha channel, PNG entries through the PNG
// reader. A stream that is a whole BMP file goes to the BMP reader. paramsOnly fills the params
// without pixels. Never throws: failures set *progress.Aborting.
void ReadIcoStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_ico();
