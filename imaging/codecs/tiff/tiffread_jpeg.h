// JPEG-compressed TIFF pages: each strip or tile a JPEG stream (compression 7), and the old-style
// layout (compression 6) whose strips need the interchange-format header in front of them.
#pragma once

#include <cstdint>

#include "imaging/codecs/tiff/tiffread_context.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"

namespace tiffr {

// Where a decoded chunk goes: the bitmap region from (X, Y), Width x Height pixels.
struct TJpegTarget {
  TIEBitmap* Bitmap = nullptr;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
};

// Decodes one JPEG stream (tables ahead when the page has them) into the target region. Returns
// the rows placed; a stream the JPEG reader refuses sets Aborting.
int64_t ReadJpegChunk(const TTiffFile& file, const TTIFFReaderContext& ctx, uint64_t offset, uint64_t byteCount,
                      const TJpegTarget& target, TProgressRec& progress);

// Reads a whole old-style JPEG page into the bitmap.
void ReadOldJpegPage(const TTiffFile& file, const TTIFFReaderContext& ctx, TIEBitmap& bitmap, TProgressRec& progress);

}  // namespace tiffr
