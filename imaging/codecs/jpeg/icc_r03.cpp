#include <cstring>

#include "imaging/codecs/jpeg/jpeg.h"

#ifdef IE_JPEG_HAVE_LCMS
#include <lcms2.h>

namespace {

// Built from the published colorimetry of the space (IEC 61966-2-5) rather than copied from any
// vendor's file: D65 white, the three primaries and a pure power curve of 563/256.
std::vector<uint8_t> BuildR03Profile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  if (!gamma) return {};
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  if (!h) return {};
  cmsSetProfileVersion(h, 2.1);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
  std::vector<uint8_t> out;
  if (desc && copyright && cmsMLUsetASCII(desc, "en", "US", "opRGB (camera R03)") &&
      cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely") &&
      cmsWriteTag(h, cmsSigProfileDescriptionTag, desc) && cmsWriteTag(h, cmsSigCopyrightTag, copyright)) {
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
      out.resize(size);
      if (!cmsSaveProfileToMem(h, out.data(), &size)) out.clear();
    }
  }
  if (desc) cmsMLUfree(desc);
  if (copyright) cmsMLUfree(copyright);
  cmsCloseProfile(h);
  if (out.size() >= 128) {
    // A fixed creation date keeps the bytes the same from run to run (2000-01-01 00:00:00).
    const uint8_t date[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(out.data() + 24, date, sizeof date);
  }
  return out;
}

}  // namespace

const std::vector<uint8_t>& IER03Profile() {
  static const std::vector<uint8_t> profile = BuildR03Profile();
  return profile;
}

#else

const std::vector<uint8_t>& IER03Profile() {
  static const std::vector<uint8_t> none;
  return none;
}

#endif
