#include "imaging/codecs/png/pngadler.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#define IE_PNG_X86 1
#include <immintrin.h>
#endif

namespace pngadler {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced (zlib's NMAX).
constexpr size_t kMaxRun = 5552;

#ifdef IE_PNG_X86
// 32 bytes per step: their plain sum goes to s1 and their sum weighted 32..1 to s2; s2 also
// gains 32 times the s1 of the steps before, added up at the end of each run.
__attribute__((target("ssse3"))) uint32_t UpdateSsse3(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m128i weightsHi = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weightsLo = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  while (n >= 32) {
    size_t steps = std::min(n, kMaxRun) / 32;
    n -= steps * 32;
    __m128i before = _mm_cvtsi32_si128(int(s1 * uint32_t(steps)));  // s1 times the steps, before the shift
    __m128i v2 = _mm_cvtsi32_si128(int(s2));
    __m128i v1 = zero;
    do {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      before = _mm_add_epi32(before, v1);
      v1 = _mm_add_epi32(v1, _mm_add_epi32(_mm_sad_epu8(lo, zero), _mm_sad_epu8(hi, zero)));
      v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_maddubs_epi16(lo, weightsHi), ones));
      v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_maddubs_epi16(hi, weightsLo), ones));
      p += 32;
    } while (--steps);
    v2 = _mm_add_epi32(v2, _mm_slli_epi32(before, 5));
    v1 = _mm_add_epi32(v1, _mm_shuffle_epi32(v1, _MM_SHUFFLE(1, 0, 3, 2)));
    v1 = _mm_add_epi32(v1, _mm_shuffle_epi32(v1, _MM_SHUFFLE(2, 3, 0, 1)));
    v2 = _mm_add_epi32(v2, _mm_shuffle_epi32(v2, _MM_SHUFFLE(1, 0, 3, 2)));
    v2 = _mm_add_epi32(v2, _mm_shuffle_epi32(v2, _MM_SHUFFLE(2, 3, 0, 1)));
    s1 = (s1 + uint32_t(_mm_cvtsi128_si32(v1))) % kBase;
    s2 = uint32_t(_mm_cvtsi128_si32(v2)) % kBase;
  }
  return UpdateScalar((s2 << 16) | s1, p, n);
}

bool HaveSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
#endif

}  // namespace

uint32_t UpdateScalar(uint32_t adler, const uint8_t* p, size_t n) {
  while (n > 0) {
    const uInt part = uInt(std::min<size_t>(n, UINT_MAX));
    adler = uint32_t(adler32(adler, p, part));
    p += part;
    n -= part;
  }
  return adler;
}

uint32_t Update(uint32_t adler, const uint8_t* p, size_t n) {
#ifdef IE_PNG_X86
  static const bool ssse3 = HaveSsse3();
  if (ssse3) return UpdateSsse3(adler, p, n);
#endif
  return UpdateScalar(adler, p, n);
}

}  // namespace pngadler
