#include "imaging/core/cms.h"

#include "imaging/core/globals.h"

bool TIEICC::IsValid() const {
  if (Raw.size() < 132) return false;
  uint32_t declared = (uint32_t(Raw[0]) << 24) | (uint32_t(Raw[1]) << 16) | (uint32_t(Raw[2]) << 8) | Raw[3];
  return declared >= 132 && declared <= Raw.size() && Raw[36] == 'a' && Raw[37] == 'c' && Raw[38] == 's' &&
         Raw[39] == 'p';
}

void IEPlainCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count) {
  for (int i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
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
    int k = r > g ? (r > b ? r : b) : (g > b ? g : b);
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

#ifndef IE_HAVE_LCMS
bool IECmsAvailable() { return false; }
bool IEDefaultCmykProfileLoaded() { return false; }
void IEDefaultCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count) { IEPlainCMYKToBGR(cmyk, bgr, count); }
void IEDefaultBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count) { IEPlainBGRToCMYK(bgr, cmyk, count); }
std::unique_ptr<TIEIccTransform> TIEIccTransform::ToSRGB(const TIEICC&, bool) { return nullptr; }
#endif
