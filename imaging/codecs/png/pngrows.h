// Decoded PNG rows (8- and 16-bit samples) into bitmap rows, giving byte for byte what the
// reader's libpng transformations give: blue-green-red order, 16-bit samples cut to their high
// byte, gray spread over three channels, palette entries looked up, alpha (or the tRNS colour key)
// into a separate plane; in native mode 8-bit indexes and gray as they are, 16-bit gray in machine
// order.
#pragma once

#include <cstdint>

#include "imaging/core/types.h"

enum class TPngRowKind : uint8_t {
  Copy8,      // native gray or palette indexes
  Gray16Swap, // native 16-bit gray
  Gray8,
  Gray16,
  GrayAlpha8,
  GrayAlpha16,
  Rgb8,
  Rgb16,
  Rgba8,
  Rgba16,
  Palette8,
};

struct TPngRowFormat {
  TPngRowKind kind = TPngRowKind::Copy8;
  // Gray and RGB: a tRNS colour; matching pixels get alpha 0, the others 255. Only the low
  // byte of each sample takes part for 8-bit images, as in libpng.
  bool colorKey = false;
  uint16_t keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
  // Palette: entries beyond the PLTE are black; alpha beyond the tRNS entries is 255.
  TRGB palette[256] = {};
  uint8_t paletteAlpha[256] = {};
  bool paletteHasAlpha = false;

  int FileBytesPerPixel() const;
  bool WritesAlpha() const;
};

// src: one decoded row of width pixels; dst: the bitmap row; alpha: the alpha plane's row when
// the format writes alpha.
void ConvertPngRow(const TPngRowFormat& format, const uint8_t* src, int width, uint8_t* dst, uint8_t* alpha);
