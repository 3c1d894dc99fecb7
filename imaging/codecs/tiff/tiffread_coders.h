// The reader's view of the coders shared with the writer (PackBits and the CCITT fax codings), and
// the decoders of the codings only read (LZMA, ThunderScan).
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/codecs/tiff/tiffread_rows.h"

namespace tiffr {

bool HavePackBitsDecoder();
// Decodes a whole PackBits chunk into out (at most capacity bytes); returns the bytes decoded.
// Runs may cross row boundaries. reverseBits: FillOrder 2.
int64_t PackBitsDecodeChunk(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity, bool reverseBits);

bool HaveFaxDecoder();
// Two-level rows of a fax-coded chunk (compression 2, 3 or 4), 1 = white as the decoders deliver.
std::unique_ptr<TChunkRows> OpenFaxRows(const TTiffFile& file, const TTIFFReaderContext& ctx, const TChunk& chunk);

std::unique_ptr<TChunkRows> OpenLzmaRows(const TTiffFile& file, const TChunk& chunk);
// 4-bit gray rows only; null for any other layout.
std::unique_ptr<TChunkRows> OpenThunderScanRows(const TTiffFile& file, const TTIFFReaderContext& ctx,
                                                const TChunk& chunk);

}  // namespace tiffr
