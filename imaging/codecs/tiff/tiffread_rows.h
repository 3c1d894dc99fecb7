// Decompression of one chunk (a strip, or a tile, of one plane) into rows of decoded bytes, and
// the predictors that run on those rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/codecs/tiff/tiffread_context.h"
#include "imaging/codecs/tiff/tiffread_ifd.h"
#include "imaging/core/params.h"

namespace tiffr {

// Where a chunk's data are and what it decodes to.
struct TChunk {
  uint64_t Offset = 0;
  uint64_t ByteCount = 0;  // 0: up to the end of the stream
  int64_t Width = 0;       // pixels of one row of the chunk
  int64_t Rows = 0;        // rows the chunk holds
  int64_t RowBytes = 0;    // decoded bytes of one row
  int64_t Index = -1;      // the chunk's number in the page's offset arrays
};

class TChunkRows {
 public:
  virtual ~TChunkRows() = default;
  // Fills the next row with RowBytes bytes; false when the chunk's data are used up (the row is
  // then left as it was).
  virtual bool Next(uint8_t* row) = 0;
  // True when the data were found corrupt (not merely short): the page read fails.
  bool Failed() const { return failed_; }

 protected:
  bool failed_ = false;
};

// The rows of a chunk under the page's compression; null for a compression this reader cannot
// decode or when the chunk's data cannot be reached.
std::unique_ptr<TChunkRows> OpenChunkRows(const TTiffFile& file, const TTIFFReaderContext& ctx,
                                          const TChunk& chunk, const TIOParamsVals& params);

// Rows of one byte value, for a plane whose chunk is missing.
std::unique_ptr<TChunkRows> MakeFillRows(int64_t rowBytes, uint8_t value);

// The chunk's bytes, cut at the end of the stream (a byte count of 0 reads to the end).
std::vector<uint8_t> ReadChunkData(const TTiffFile& file, uint64_t offset, uint64_t byteCount);

// True when the page's compression is one this reader decodes for its layout (JPEG ones included).
bool CompressionSupported(const TTIFFReaderContext& ctx);

// Undoes the page's predictor on one decoded row of `samples` samples (`stride` per pixel) in
// the file's byte order. False when the predictor does not apply to this data (the row is kept).
bool UndoPredictor(const TTIFFReaderContext& ctx, uint8_t* row, int64_t pixels, int stride);

void ReverseBits(uint8_t* p, int64_t n);

}  // namespace tiffr
