// GIF reader and writer (87a and 89a) with the GIF flavour of LZW.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the image numbered params.ImageIndex, walking the whole file so that imageCount (and
// params.ImageCount) and params.GifComments are complete. headerOnly fills the parameters and
// ColorMap of that image without decoding pixels. When the image has a transparent colour and
// ignoreAlpha is off, alphaMask receives an 8-bit mask (none when no pixel is transparent).
// Never throws: failures set *progress.Aborting.
void ReadGifStream(TIEStream& stream, TIEBitmap& bitmap, int& imageCount, bool ignoreAlpha,
                   std::unique_ptr<TIEMask>& alphaMask, bool headerOnly, TProgressRec& progress,
                   TIOParamsVals& params);

// Writes a complete single-image file: palette of 2^BitsPerSample entries, one graphic control
// extension, the image, one comment extension. Short writes set *progress.Aborting.
void WriteGifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Number of image descriptors from the stream's position to the trailer; the position is kept.
int GifImageCount(TIEStream& stream);

// The built-in coders behind the replaceable slots (signatures of TIEGifLzwDecodeProc and
// TIEGifLzwEncodeProc). The decoder reads the code size byte and the sub-blocks at the position
// into a width x height buffer (rows top to bottom, unfilled pixels left as they were) and puts
// the position back where it found it when the data cannot be decoded. The encoder writes the
// code size byte max(bitCount, 2), the sub-blocks and the 0 terminator.
void GifLzwDecode(TIEStream& stream, int height, int width, uint8_t* indexes, bool interlaced);
void GifLzwEncode(TIEStream& stream, int height, int width, int bitCount, const uint8_t* indexes,
                  bool interlaced);

void IERegisterCodec_gif();
