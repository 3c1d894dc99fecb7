/*
 * Converts one decoded PNG row into a bitmap row of blue, green, red bytes and, when the format
 * carries transparency, a separate alpha row. ConvertPngRow dispatches on the row kind to
 * templated per-pixel copies. Their stride and byte offsets take the high byte of each 16-bit
 * sample, spread grey over three channels, or look up palette entries. Colour keys are tested
 * against the source row once the colour bytes are written. The 8-bit RGBA case uses an SSSE3
 * shuffle when the processor has it, detected once.
 */
#include "imaging/codecs/png/pngrows.h"

#include <cstring>

#include "imaging/core/swaprb.h"

#if defined(__x86_64__) || defined(__i386__)
#define IE_PNG_X86 1
#include <immintrin.h>
#endif

namespace {

// Step S bytes per pixel; the sample bytes that land in the bitmap are at the given offsets.
template <int S, int R, int G, int B>
void ToBgr(const uint8_t* s, int w, uint8_t* d) {
  // With R, G and B all 0 the one grey byte fills all three channels; offsets 0, 2, 4 at stride 6
  // take the high byte of big-endian 16-bit samples.
  for (int x = 0; x < w; ++x, s += S, d += 3) {
    d[0] = s[B];
    d[1] = s[G];
    d[2] = s[R];
  }
}

template <int S, int R, int G, int B, int A>
void ToBgrAlpha(const uint8_t* s, int w, uint8_t* d, uint8_t* a) {
  for (int x = 0; x < w; ++x, s += S, d += 3) {
    d[0] = s[B];
    d[1] = s[G];
    d[2] = s[R];
    a[x] = s[A];
  }
}

#ifdef IE_PNG_X86
bool HaveSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

// Four pixels per step: twelve colour bytes and, in the last four of the store, their alpha,
// which the next step overwrites.
__attribute__((target("ssse3"))) void RgbaToBgrSsse3(const uint8_t* s, int w, uint8_t* d, uint8_t* a) {
  // Bytes 0 to 11 become B, G, R of four pixels; bytes 12 to 15 gather the four alpha bytes.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
  int x = 0;
  // Each 16-byte store writes 4 bytes past the 12 it owns. Requiring 6 pixels left keeps it inside
  // the 3w-byte row, since at least 18 bytes remain. For w = 6, one step covers pixels 0 to 3 and
  // the scalar loop covers the last 2.
  for (; x + 6 <= w; x += 4, s += 16, d += 12) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    // Shifts the four alpha bytes down to the low 32 bits.
    const int32_t alpha = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
    std::memcpy(a + x, &alpha, 4);
  }
  // The scalar tail resumes where the pointers stopped.
  ToBgrAlpha<4, 0, 1, 2, 3>(s, w - x, d, a + x);
}
#endif

void RgbToBgr(const uint8_t* s, int w, uint8_t* d) { IESwapRedBlue(s, w, d); }

void RgbaToBgr(const uint8_t* s, int w, uint8_t* d, uint8_t* a) {
#ifdef IE_PNG_X86
  // A function-local static, so the processor check runs only on the first call.
  static const bool ssse3 = HaveSsse3();
  if (ssse3) return RgbaToBgrSsse3(s, w, d, a);
#endif
  ToBgrAlpha<4, 0, 1, 2, 3>(s, w, d, a);
}

void KeyGray8(const TPngRowFormat& f, const uint8_t* s, int w, uint8_t* a) {
  const uint8_t k = uint8_t(f.keyGray);
  // An 8-bit key compares only the low byte of keyGray.
  for (int x = 0; x < w; ++x) a[x] = s[x] == k ? 0 : 255;
}

void KeyGray16(const TPngRowFormat& f, const uint8_t* s, int w, uint8_t* a) {
  const uint8_t hi = uint8_t(f.keyGray >> 8), lo = uint8_t(f.keyGray);
  // The samples are big-endian, so the high byte comes first.
  for (int x = 0; x < w; ++x, s += 2) a[x] = s[0] == hi && s[1] == lo ? 0 : 255;
}

void KeyRgb8(const TPngRowFormat& f, const uint8_t* s, int w, uint8_t* a) {
  const uint8_t r = uint8_t(f.keyRed), g = uint8_t(f.keyGreen), b = uint8_t(f.keyBlue);
  for (int x = 0; x < w; ++x, s += 3) a[x] = s[0] == r && s[1] == g && s[2] == b ? 0 : 255;
}

void KeyRgb16(const TPngRowFormat& f, const uint8_t* s, int w, uint8_t* a) {
  for (int x = 0; x < w; ++x, s += 6) {
    // Each big-endian sample is rebuilt to compare it with the full 16-bit key.
    const bool match = ((s[0] << 8) | s[1]) == f.keyRed && ((s[2] << 8) | s[3]) == f.keyGreen &&
                       ((s[4] << 8) | s[5]) == f.keyBlue;
    a[x] = match ? 0 : 255;
  }
}

}  // namespace

// Bytes per pixel of the decoded source row, e.g. 6 for Rgb16.
int TPngRowFormat::FileBytesPerPixel() const {
  switch (kind) {
    case TPngRowKind::Copy8:
    case TPngRowKind::Gray8:
    case TPngRowKind::Palette8: return 1;
    case TPngRowKind::Gray16Swap:
    case TPngRowKind::Gray16:
    case TPngRowKind::GrayAlpha8: return 2;
    case TPngRowKind::Rgb8: return 3;
    case TPngRowKind::GrayAlpha16:
    case TPngRowKind::Rgba8: return 4;
    case TPngRowKind::Rgb16: return 6;
    case TPngRowKind::Rgba16: return 8;
  }
  return 0;
}

bool TPngRowFormat::WritesAlpha() const {
  switch (kind) {
    case TPngRowKind::GrayAlpha8:
    case TPngRowKind::GrayAlpha16:
    case TPngRowKind::Rgba8:
    case TPngRowKind::Rgba16: return true;
    case TPngRowKind::Gray8:
    case TPngRowKind::Gray16:
    case TPngRowKind::Rgb8:
    // Grey and RGB rows write alpha only when a colour key is set.
    case TPngRowKind::Rgb16: return colorKey;
    case TPngRowKind::Palette8: return paletteHasAlpha;
    default: return false;
  }
}

void ConvertPngRow(const TPngRowFormat& f, const uint8_t* s, int w, uint8_t* d, uint8_t* a) {
  switch (f.kind) {
    case TPngRowKind::Copy8: std::memcpy(d, s, size_t(w)); break;
    case TPngRowKind::Gray16Swap:
      for (int x = 0; x < w; ++x, s += 2, d += 2) {
        d[0] = s[1];
        d[1] = s[0];
      }
      break;
    case TPngRowKind::Gray8:
      ToBgr<1, 0, 0, 0>(s, w, d);
      // The key is tested on s, the source row, which writing d leaves unchanged.
      if (f.colorKey) KeyGray8(f, s, w, a);
      break;
    case TPngRowKind::Gray16:
      ToBgr<2, 0, 0, 0>(s, w, d);
      if (f.colorKey) KeyGray16(f, s, w, a);
      break;
    case TPngRowKind::GrayAlpha8: ToBgrAlpha<2, 0, 0, 0, 1>(s, w, d, a); break;
    case TPngRowKind::GrayAlpha16: ToBgrAlpha<4, 0, 0, 0, 2>(s, w, d, a); break;
    case TPngRowKind::Rgb8:
      RgbToBgr(s, w, d);
      if (f.colorKey) KeyRgb8(f, s, w, a);
      break;
    case TPngRowKind::Rgb16:
      ToBgr<6, 0, 2, 4>(s, w, d);
      if (f.colorKey) KeyRgb16(f, s, w, a);
      break;
    case TPngRowKind::Rgba8: RgbaToBgr(s, w, d, a); break;
    case TPngRowKind::Rgba16: ToBgrAlpha<8, 0, 2, 4, 6>(s, w, d, a); break;
    case TPngRowKind::Palette8:
      for (int x = 0; x < w; ++x, d += 3) {
        // The palette has 256 entries, so any index byte looks up a defined colour.
        const TRGB& c = f.palette[s[x]];
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
      }
      // Without palette alpha the alpha row is left untouched.
      if (f.paletteHasAlpha)
        for (int x = 0; x < w; ++x) a[x] = f.paletteAlpha[s[x]];
      break;
  }
}
