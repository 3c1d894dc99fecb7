// Decoded rows of libraries that hand out interleaved samples (R,G,B[,A] or gray[,alpha], 8 or
// 16 bits), stored into a bitmap and its alpha channel.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap.h"

struct TIEInterleaved {
  const uint8_t* Data = nullptr;
  int64_t Stride = 0;  // bytes from one row to the next
  int Width = 0, Height = 0;
  int Channels = 3;  // 1 gray, 2 gray and alpha, 3 colour, 4 colour and alpha
  int Bits = 8;      // 8, or 16 in machine order
  int Depth = 0;     // significant low bits of 16-bit samples (10, 12, ...); 0 means all 16
  bool Bgr = false;  // colour samples in blue-green-red order
  bool Premultiplied = false;  // colour samples multiplied by alpha
};

// The buffer format for the samples: colour in ie24RGB, gray in ie24RGB unless native (ie8g);
// 16-bit samples keep their depth only when native (ieRGB48, ie16g).
TIEPixelFormat IEInterleavedFormat(const TIEInterleaved& src, bool native);

// Stores rows [y0, y0 + count) of the image into the same rows of the bitmap, which is allocated at
// the image size in one of the formats above. Alpha goes into the bitmap's alpha channel (made on
// the first call); its Full flag is cleared when a row holds a value below the maximum.
void IEStoreInterleavedRows(const TIEInterleaved& src, int y0, int count, TIEBitmap& bmp);

// Whether the bitmap's alpha channel holds a value below 255: writers leave an opaque one out.
bool IEHasTransparency(TIEBitmap& bmp);
