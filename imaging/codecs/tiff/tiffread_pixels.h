// Decoded TIFF samples to bitmap pixels: the pixel format of the page, sample unpacking and the
// conversion by photometric interpretation.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/codecs/tiff/tiffread_context.h"
#include "imaging/core/bitmap.h"

namespace tiffr {

// Whether the page gets an alpha channel (with alpha not ignored).
bool PageHasAlpha(const TTIFFReaderContext& ctx);

// The bitmap format of the page. Lab pages are filled as ieCIELab and converted afterwards.
TIEPixelFormat ChoosePixelFormat(const TTIFFReaderContext& ctx, bool native);

// YCbCr data stored with chroma subsampling (outside JPEG compression).
bool IsSubsampledYCbCr(const TTIFFReaderContext& ctx);

// Decoded bytes of one row of `width` pixels of one chunk (one plane of it when planar).
int64_t ChunkRowBytes(const TTIFFReaderContext& ctx, int64_t width);

class TRowConverter {
 public:
  // False when the page's combination of photometric, samples and bits cannot be shown.
  bool Init(const TTIFFReaderContext& ctx, TIEPixelFormat target, bool alpha, const std::vector<TRGB>& palette);

  // Converts `count` pixels from the start of a decoded chunk row (one row per plane) into the
  // bitmap row `dst` from pixel x0 on, with the alpha plane's row when there is one.
  void Convert(const uint8_t* const* planes, int64_t count, uint8_t* dst, int64_t x0, uint8_t* alphaDst);

  // Subsampled YCbCr: one row of data units (SubsamplingV pixel rows) into `rows` BGR rows of
  // `count` pixels (rows[r] null for rows outside the image).
  void ConvertYCbCrUnits(const uint8_t* units, int64_t count, uint8_t* const* rows, int nrows);
  // Planar subsampled YCbCr: full-size luma row and the chroma rows that cover it.
  void ConvertYCbCrPlanar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t count, uint8_t* dst,
                          int64_t x0);

 private:
  enum class Kind { Bilevel, Gray, Palette, RGB, CMYK, Lab, YCbCr };
  template <class T>
  void ConvertSamples(const T* s, int64_t count, uint8_t* dst, int64_t x0, uint8_t* alphaDst);
  template <class T>
  const T* Unassociate(const T* s, int64_t count);
  void Unpack(const uint8_t* src, int64_t n, uint16_t* out) const;
  void YCbCrToBGR(int y, int cb, int cr, uint8_t* bgr) const;

  Kind kind_ = Kind::Gray;
  TIEPixelFormat target_ = ie24RGB;
  int bits_ = 8, spp_ = 1, planes_ = 1;
  uint32_t format_ = kFormatUInt;
  bool big_ = false;
  bool invert_ = false;   // white is zero (or fax data read as black is zero)
  int alphaIndex_ = -1;   // sample index of the alpha sample
  bool associated_ = false;  // colour samples are premultiplied by alpha
  bool eightBit_ = true;  // samples used as bytes without unpacking
  bool rawIndex_ = false; // palette indexes are not scaled
  int subH_ = 1, subV_ = 1;
  std::vector<TRGB> palette_;
  std::vector<uint16_t> scale_;  // integer samples of up to 16 bits to 0..65535
  std::vector<uint16_t> unpacked_, planeTmp_;
  std::vector<uint8_t> interleaved_, cmyk_, unassociated_;
  // YCbCr to RGB: per-component lookups from the coefficients and reference black and white.
  std::vector<int32_t> crR_, cbB_, crG_, cbG_, yOff_;
};

// Copies the two-level bits of a chunk row into an ie1g row from pixel x0, inverting when asked.
void CopyBits(const uint8_t* src, int64_t count, uint8_t* dst, int64_t x0, bool invert);

}  // namespace tiffr
