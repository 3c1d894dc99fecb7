// Device-independent bitmaps inside metafile records, decoded by the BMP reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/codecs/metafile/mfcanvas.h"

// Header (with its colour table) followed by the bits; bits may be null when they follow the
// header in the same block. bottomUp tells the stored row order (for source coordinates of DIB
// records). False for anything the BMP reader refuses.
bool MfDecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, bool keepAlpha,
                 TMfImage& out, bool& bottomUp);

// A device-dependent bitmap (type, width, height, bytes per row, planes, bits per pixel, rows
// top-down). One-bit bitmaps take the text colour for 0 and the background colour for 1.
bool MfDecodeBitmap16(const uint8_t* p, size_t size, TColor text, TColor back, TMfImage& out);
