// JPEG XL reader and writer on libjxl.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the image (frame ImageIndex of an animation) turned upright by the file's orientation;
// 16-bit and wider samples give ieRGB48 / ie16g with NativePixelFormat, else ie24RGB (gray in
// ie8g when native). CMYK images (C, M, Y and a black extra channel) are rendered through their
// CMYK profile into ie24RGB, the params then holding no profile. The profile of the decoded pixels,
// EXIF and XMP go into the params. Never throws: failures set *progress.Aborting.
void ReadJxlStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

// Writes the bitmap: lossless, or lossy at JxlQuality mapped to the encoder's distance, with alpha,
// 16 bits for ieRGB48 and ie16g, the params' ICC profile, EXIF and XMP. With JxlJpegSource the
// JPEG is stored for lossless reconstruction instead (its own metadata travels inside it).
// Failures set *progress.Aborting.
void WriteJxlStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The encoder distance for a quality of 0..100 (100 and above: 0, lossless).
float JxlDistanceForQuality(int quality);

// Whether the heap grants a block the size of one of libjxl's sample planes of a w x h picture.
// libjxl ends the whole process when the heap refuses one of its own allocations, so a picture
// whose planes would be refused is not handed to it.
bool JxlHeapHoldsPlanes(uint64_t w, uint64_t h);

void IERegisterCodec_jxl();
