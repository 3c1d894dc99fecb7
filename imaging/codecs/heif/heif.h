// HEIF family reader (HEIC, AVIF) and AVIF writer on libheif.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

struct heif_image_handle;

// Reads the primary image (ImageIndex 0) or another top-level image, with the file's own rotation,
// mirroring and cropping applied; 10- and 12-bit images give ieRGB48 with NativePixelFormat, else
// ie24RGB. EXIF, XMP and the colour profile go into the params (the orientation of the EXIF block is
// then already applied: the params say 1). Never throws: failures set *progress.Aborting.
void ReadHeifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress);

// Writes the bitmap as 8-bit AVIF at AvifQuality (or lossless), with alpha, the params' ICC
// profile, EXIF and XMP. Failures set *progress.Aborting.
void WriteAvifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// True when libheif can encode AV1 here.
bool IEAvifEncoderAvailable();

// The image's colour profile: its ICC profile, else one made from its colour numbers when they
// are not plain sRGB; empty for sRGB and for transfer curves a display profile cannot express.
std::vector<uint8_t> HeifColorProfile(const heif_image_handle* handle);

void IERegisterCodec_heif();
