// The built-in PNG row decoder: IDAT chunks to bitmap rows with zlib, vectorised filter reversal
// and a direct conversion into the bitmap, for non-interlaced images with 8- or 16-bit samples.
// libpng still reads the header chunks before and every chunk after the image data.
#pragma once

#include <cstdint>

#include "imaging/codecs/png/pngrows.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

struct TPngRowsJob {
  TIEStream* stream = nullptr;  // just after the header of the first IDAT chunk
  uint32_t firstIdatLength = 0;
  int width = 0, height = 0;
  const TPngRowFormat* format = nullptr;
  TIEBitmap* image = nullptr;
  TIEBitmap* alpha = nullptr;  // when the format writes alpha
  TProgressRec* progress = nullptr;
  double step = 0;  // percent per row
  // Whether the last row stays in the bitmap when the end of the image data after it is refused.
  // It does where libpng writes rows into the bitmap itself; rows that go through a work row are
  // converted only after libpng has read them without error.
  bool lastRowBeforeEnd = true;
};

enum class TPngRowsResult {
  Done,     // every row decoded; the stream stands after the image data's last chunk
  Stopped,  // the progress record's Aborting was set
  Refused,  // damaged or short data, as libpng would have found it; decoded rows stay
};

TPngRowsResult DecodePngRows(const TPngRowsJob& job);
