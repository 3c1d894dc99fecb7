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
  // The data colour space of the header (kIccRgb, kIccGray, kIccCmyk, ...); 0 when invalid.
  uint32_t ColorSpace() const;
  void Clear() {
    Raw.clear();
    Suppress = false;
  }
  bool Empty() const { return Raw.empty(); }
  void LoadFromBuffer(const uint8_t* data, size_t size) { Raw.assign(data, data + size); }
};

constexpr uint32_t kIccRgb = 0x52474220;   // "RGB "
constexpr uint32_t kIccGray = 0x47524159;  // "GRAY"
constexpr uint32_t kIccCmyk = 0x434D594B;  // "CMYK"

class TIEBitmap;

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

// Converts an ie24RGB bitmap (or the palette of an ie8p one) from an RGB or gray profile to sRGB.
// False, and the bitmap unchanged, for other formats and profiles or without the engine.
bool IEConvertBitmapToSRGB(TIEBitmap& bmp, const TIEICC& profile);

// An RGB display profile from chromaticities (x, y of red, green, blue and white) and a transfer
// curve, for files that describe their colours by such numbers instead of a profile. Empty when
// the engine is absent.
enum class TIETransfer : uint8_t { sRGB, Rec709, Linear, Gamma22, Gamma28 };
struct TIEChromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};
std::vector<uint8_t> IEMakeRgbProfile(const TIEChromaticities& c, TIETransfer transfer);

// The display profile for the colour numbers of video-derived formats (HEIF, AVIF): H.273 colour
// primaries with their chromaticities as the file's library reports them, and transfer
// characteristics. Empty for sRGB and for curves a display profile cannot express (PQ, HLG).
std::vector<uint8_t> IEProfileFromColourNumbers(int primaries, const TIEChromaticities& c, int transfer);
