// Targa (TGA) reader and writer, with the extension area and footer of version 2 files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the TGA that starts at the stream's position (the footer is looked for at the end of the
// stream). The alpha of 32-bit pixels, 32-bit colour maps and gray-and-alpha pixels goes to
// alphaMask unless ignoreAlpha; an alpha that is all opaque (or all 0) gives no mask.
// With headerOnly only the parameters and ColorMap are filled. Never throws: failures set
// *progress.Aborting.
void ReadTgaStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TIEMask>& alphaMask, bool headerOnly, TProgressRec& progress);

// Writes one TGA at the stream's position: depth from BitsPerSample/SamplesPerPixel (32 bits when
// alpha is given), run-length coding from TgaCompressed, gray 8-bit from TgaGrayLevel, and the
// extension fields. alpha is the image's alpha plane or null. Short writes set *progress.Aborting.
void WriteTgaStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress);

// Run-length codes one row of count pixels of pixelBytes bytes each.
void TgaEncodeRow(const uint8_t* pixels, int count, int pixelBytes, std::vector<uint8_t>& out);

void IERegisterCodec_tga();
