// Basic value types shared by the whole image library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Pixel formats. The numeric values are stored in files and records; keep them.
enum TIEPixelFormat : uint8_t {
  ieUndefined = 0,
  ie1g = 1,      // 1 bit, MSB first, 1 = white
  ie8p = 2,      // 8-bit palette index
  ie8g = 3,      // 8-bit gray
  ie16g = 4,     // 16-bit gray, machine order
  ie24RGB = 5,   // bytes B, G, R
  ie32f = 6,     // float gray 0..1
  ieCMYK = 7,    // bytes C, M, Y, K stored inverted (255 - ink)
  ieRGB48 = 8,   // words R, G, B
  ieCIELab = 9,  // bytes L, a, b
  ie32RGB = 10,  // bytes B, G, R, x
};
constexpr int IEPixelFormatCount = 11;

// Bits per pixel and channels of each format, indexed by the format value.
inline constexpr int IEBitsPerPixel[IEPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int IEChannelsPerPixel[IEPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

const char* IEPixelFormatName(TIEPixelFormat f);

// Where a bitmap keeps its pixels.
enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };

// One palette entry, in the blue-green-red byte order of the classic DIB triple.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};

// 48-bit pixel of ieRGB48 rows: red first.
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
};

// Colours passed as values are packed 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr uint8_t GetRValue(TColor c) { return uint8_t(c & 0xFF); }
constexpr uint8_t GetGValue(TColor c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(TColor c) { return uint8_t((c >> 16) & 0xFF); }
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr TRGB TColor2TRGB(TColor c) { return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)}; }
constexpr TColor TRGB2TColor(TRGB c) { return RGBColor(c.r, c.g, c.b); }

// Errors of the image library. Codecs never throw while reading; they set Aborting.
class EIEException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// "Cannot open file \"%s\". %s"
class EFOpenError : public EIEException {
 public:
  using EIEException::EIEException;
};
// "Cannot create file \"%s\". %s"
class EFCreateError : public EIEException {
 public:
  using EIEException::EIEException;
};
// Input/output failure of the library itself (temporary files, short writes).
class EInOutError : public EIEException {
 public:
  using EIEException::EIEException;
};
