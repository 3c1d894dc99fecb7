/*
 * Identifies ICC profiles from their raw header bytes, converts a bitmap that carries an RGB or
 * gray profile to sRGB, converts CMYK to and from blue-green-red by a plain formula, and turns
 * video colour numbers into a display profile. IEConvertBitmapToSRGB relies on ColorSpace, which
 * runs IsValid first, before it asks TIEIccTransform::ToSRGB for a transform. Without
 * IE_HAVE_LCMS, the stubs at the end stand in for the engine.
 */
#include "imaging/core/cms.h"

#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"

bool TIEICC::IsValid() const {
  // 132 bytes is the 128-byte ICC header plus the four-byte tag count that follows it.
  if (Raw.size() < 132) return false;
  // The profile's own big-endian size must fit in the buffer; a truncated profile is rejected.
  uint32_t declared = (uint32_t(Raw[0]) << 24) | (uint32_t(Raw[1]) << 16) | (uint32_t(Raw[2]) << 8) | Raw[3];
  return declared >= 132 && declared <= Raw.size() && Raw[36] == 'a' && Raw[37] == 'c' && Raw[38] == 's' &&
         Raw[39] == 'p';
}

uint32_t TIEICC::ColorSpace() const {
  if (!IsValid()) return 0;
  // Bytes 16 to 19, big-endian, hold the data colour space; the bytes "RGB " give 0x52474220,
  // which is kIccRgb.
  return (uint32_t(Raw[16]) << 24) | (uint32_t(Raw[17]) << 16) | (uint32_t(Raw[18]) << 8) | Raw[19];
}

bool IEConvertBitmapToSRGB(TIEBitmap& bmp, const TIEICC& profile) {
  const uint32_t space = profile.ColorSpace();
  if ((space != kIccRgb && space != kIccGray) || bmp.IsEmpty()) return false;
  if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie8p) return false;
  std::unique_ptr<TIEIccTransform> t = TIEIccTransform::ToSRGB(profile, false);
  if (!t) return false;
  // For a palette image only the n palette entries, three bytes each, are converted; the pixel
  // indices stay as they are.
  if (bmp.PixelFormat() == ie8p) {
    const int n = bmp.PaletteLength();
    std::vector<uint8_t> in(size_t(n) * 3), out(size_t(n) * 3);
    // The palette is copied out first because Apply needs input and output that do not overlap.
    std::memcpy(in.data(), bmp.PaletteData(), in.size());
    t->Apply(in.data(), out.data(), n);
    std::memcpy(bmp.PaletteData(), out.data(), out.size());
    return true;
  }
  const int w = bmp.Width();
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* p = bmp.Scanline(y);
    // Each scanline is copied into row so the transform can write its result straight back into
    // the scanline without overlapping its input.
    std::memcpy(row.data(), p, row.size());
    t->Apply(row.data(), p, w);
  }
  bmp.Scanline(0);
  return true;
}

void IEPlainCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count) {
  for (int i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
    // Stored values are 255 minus ink, so they scale directly by K; C = 200 and K = 128 give R =
    // 200 * 128 / 255 = 100.
    int k = cmyk[3];
    bgr[2] = uint8_t(cmyk[0] * k / 255);
    bgr[1] = uint8_t(cmyk[1] * k / 255);
    bgr[0] = uint8_t(cmyk[2] * k / 255);
  }
}

void IEPlainBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count) {
  // Inverse of the plain formula with maximal black: K is the brightest component.
  for (int i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
    int r = bgr[2], g = bgr[1], b = bgr[0];
    // K is the largest component, so the largest channel stores 255; r = 100, g = 50, b = 0 gives
    // K = 100, C = 255, M = 127, Y = 0.
    int k = r > g ? (r > b ? r : b) : (g > b ? g : b);
    // Black would divide by zero; K = 0 alone makes every channel 0 on the way back.
    if (k == 0) {
      cmyk[0] = cmyk[1] = cmyk[2] = 255;
      cmyk[3] = 0;
      continue;
    }
    cmyk[0] = uint8_t(r * 255 / k);
    cmyk[1] = uint8_t(g * 255 / k);
    cmyk[2] = uint8_t(b * 255 / k);
    cmyk[3] = uint8_t(k);
  }
}

std::vector<uint8_t> IEProfileFromColourNumbers(int primaries, const TIEChromaticities& c, int transfer) {
  TIETransfer curve;
  switch (transfer) {
    case 2:    // unspecified
    case 13: curve = TIETransfer::sRGB; break;
    case 1:    // BT.709
    case 6:    // BT.601
    case 14:   // BT.2020 10 and 12 bits
    case 15: curve = TIETransfer::Rec709; break;
    case 8: curve = TIETransfer::Linear; break;
    case 4: curve = TIETransfer::Gamma22; break;
    case 5: curve = TIETransfer::Gamma28; break;
    default: return {};  // high dynamic range curves need tone mapping, not a profile
  }
  // Primaries 1 or 2 are taken as sRGB primaries, with the file's chromaticities ignored.
  const bool srgbPrimaries = primaries == 1 || primaries == 2;
  // Stills tagged with the video curve are shown as sRGB everywhere; only other primaries or a
  // linear curve change the colours.
  if (srgbPrimaries && curve != TIETransfer::Linear && curve != TIETransfer::Gamma28) return {};
  // Each y must be positive, because turning x, y into XYZ divides by y.
  if (c.ry <= 0 || c.gy <= 0 || c.by <= 0 || c.wy <= 0) return {};
  return IEMakeRgbProfile(c, curve);
}

#ifndef IE_HAVE_LCMS
// Without the engine, the default converters always use the plain formulas, ToSRGB yields null, so
// IEConvertBitmapToSRGB returns false, and no profile can be built.
bool IECmsAvailable() { return false; }
bool IEDefaultCmykProfileLoaded() { return false; }
void IEDefaultCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count) { IEPlainCMYKToBGR(cmyk, bgr, count); }
void IEDefaultBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count) { IEPlainBGRToCMYK(bgr, cmyk, count); }
std::unique_ptr<TIEIccTransform> TIEIccTransform::ToSRGB(const TIEICC&, bool) { return nullptr; }
std::vector<uint8_t> IEMakeRgbProfile(const TIEChromaticities&, TIETransfer) { return {}; }
#endif
