// JPEG 2000 reader: the JP2 box file and the bare code stream, decoded by OpenJPEG.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the image at the stream's position. The kind (box file or code stream) is taken from the
// data; fallbackFileType (ioJP2 or ioJ2K) decides only when the first bytes say neither. With
// paramsOnly only the header is read. Never throws: failures set *progress.Aborting.
void ReadJpeg2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                        TProgressRec& progress, int32_t fallbackFileType);

// Capture (else display) resolution of a JP2 box file in dots per inch; 0 when the file has none.
// The stream position is restored.
struct TJp2Resolution {
  int32_t DpiX = 0, DpiY = 0;
};
TJp2Resolution ReadJp2Resolution(TIEStream& stream);

void IERegisterCodec_jp2();
