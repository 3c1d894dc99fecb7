// Windows bitmap (BMP, DIB, RLE) reader and writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads one bitmap from the stream's position. dataSize is the number of bytes that belong to it
// (0: unknown). With headerOnly only the parameters and ColorMap are filled. noFileHeader: the
// stream starts at the image header (icon resources, clipboard DIBs). Alpha goes to alphaMask:
// from bit fields with an alpha mask (16 and 32 bits) always, from the fourth byte of plain
// 32-bit files unless ignoreAlpha; an alpha that is all 0 or all 255 gives no mask. JPEG and PNG
// payloads are read by their own readers, alpha into the bitmap itself.
// Never throws: failures set *progress.Aborting.
void ReadBmpStream(TIEStream& stream, TIEBitmap& bitmap, int64_t dataSize, TIOParamsVals& params,
                   TProgressRec& progress, bool headerOnly, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha);

// Writes one bitmap at the stream's position: depth from BitsPerSample/SamplesPerPixel, header
// from BmpVersion, run-length coding from BmpCompression. Short writes set *progress.Aborting.
void WriteBmpStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool writeAlpha,
                    TProgressRec& progress);

// Run-length coders of one row of indexes (one per byte); each row ends with the pair 0, 0.
void BmpEncodeRLE8Row(const uint8_t* indexes, int count, std::vector<uint8_t>& out);
void BmpEncodeRLE4Row(const uint8_t* indexes, int count, std::vector<uint8_t>& out);

void IERegisterCodec_bmp();
