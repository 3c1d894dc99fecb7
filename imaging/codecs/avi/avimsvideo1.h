// Microsoft Video 1 (CRAM, MSVC, WHAM) frame decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"

// Draws one coded frame over bmp (ie24RGB, the previous frame or the starting picture): blocks
// the frame skips keep their pixels. bits: 8 (palette indexes) or 16 (RGB555). Columns and rows
// beyond whole blocks are left as they are, and so are the blocks after data that end early.
// False when the data end before the picture does.
bool MsVideo1DecodeFrame(const uint8_t* data, size_t size, int bits, const std::vector<TRGB>& palette,
                         TIEBitmap& bmp);
