// AVIF reader on libavif. The AVIF writer stays with libheif (imaging/codecs/heif).
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the still image, or frame ImageIndex of an image sequence (ImageCount frames; a file with
// both shows its sequence when its brand says so), with the file's cropping, rotation and mirroring
// applied; a layered image shows its selected layer. 10- and 12-bit images give ieRGB48 with
// NativePixelFormat, else ie24RGB. Alpha coded in limited range is expanded. EXIF, XMP and the
// colour profile (or one made from the colour numbers) go into the params, the EXIF orientation
// then saying 1. Never throws: failures set *progress.Aborting.
void ReadAvifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress);

void IERegisterCodec_avif();
