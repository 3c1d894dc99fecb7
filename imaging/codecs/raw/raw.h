// Camera RAW: identification for content detection and the reader, both on LibRaw.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// True when the decoder recognises a camera file in the given bytes.
bool IERawIdentifyCamera(const uint8_t* data, int64_t size);

// Reads the stream from its position to the end as one camera file and develops it into ie24RGB
// (ieRGB48 with params.NativePixelFormat); the camera's make and model go to RawCameraName.
// Never throws: failures set *progress.Aborting.
void ReadRawStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_raw();
