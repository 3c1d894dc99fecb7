// WebP reader and writer on libwebp.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the still image, or frame ImageIndex of an animation (composed on its canvas), from the
// stream's position; with paramsOnly only the parameters. ICC, EXIF and XMP chunks go into the
// params. Never throws: failures set *progress.Aborting.
void ReadWebPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress);

// Writes the bitmap (alpha included) lossy at WebPQuality or lossless, with the params' ICC profile,
// EXIF and XMP. Failures set *progress.Aborting.
void WriteWebPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

void IERegisterCodec_webp();
