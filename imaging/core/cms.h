// Colour profiles and the colour-management engine (Little CMS when built with it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// An ICC profile kept as its raw bytes.
class TIEICC {
 public:
  std::vector<uint8_t> Raw;
  bool Suppress = false;  // writers do not embed a suppressed profile

  bool IsValid() const;  // header present and the "acsp" signature in place
  void Clear() {
    Raw.clear();
    Suppress = false;
  }
  bool Empty() const { return Raw.empty(); }
  void LoadFromBuffer(const uint8_t* data, size_t size) { Raw.assign(data, data + size); }
};

// True when the colour-management engine is compiled in and usable.
bool IECmsAvailable();
// True when the default CMYK profile was found, so that the default converters are colour-managed.
bool IEDefaultCmykProfileLoaded();

// CMYK (inverted storage: 255 - ink) to blue-green-red and back. The default converters go
// through the colour-management engine when it is available and IEGlobalSettings().CmykColorManagement
// is on; otherwise they use the plain formula R = C * K / 255 on the stored values.
void IEDefaultCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count);
void IEDefaultBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count);
void IEPlainCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count);
void IEPlainBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count);

// Transforms rows from an embedded profile to sRGB. Input is B,G,R bytes (an RGB profile, or a
// gray profile, of which the first byte of each triple is read), or inverted CMYK bytes for a
// CMYK profile; output is B,G,R bytes. Apply may run on several threads at once; input and
// output must not overlap.
class TIEIccTransform {
 public:
  // Null when the engine is absent or the profile is unusable or of the wrong colour space.
  static std::unique_ptr<TIEIccTransform> ToSRGB(const TIEICC& source, bool sourceIsCMYK);
  virtual ~TIEIccTransform() = default;
  virtual void Apply(const uint8_t* in, uint8_t* bgrOut, int count) = 0;
};
