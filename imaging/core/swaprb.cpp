#include "imaging/core/swaprb.h"

#if defined(__x86_64__) || defined(__i386__)
#define IE_SWAP_X86 1
#include <immintrin.h>
#endif

namespace {

void SwapScalar(const uint8_t* s, int w, uint8_t* d) {
  for (int x = 0; x < w; ++x, s += 3, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

#ifdef IE_SWAP_X86
bool HaveSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

// The 16-byte store also writes the first byte of the sixth pixel, which the next step writes
// again, so the steps stop six pixels before the end of the row.
__attribute__((target("ssse3"))) void SwapSsse3(const uint8_t* s, int w, uint8_t* d) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  for (; x + 6 <= w; x += 5, s += 15, d += 15)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order));
  SwapScalar(s, w - x, d);
}
#endif

}  // namespace

void IESwapRedBlue(const uint8_t* s, int width, uint8_t* d) {
#ifdef IE_SWAP_X86
  static const bool ssse3 = HaveSsse3();
  if (ssse3) return SwapSsse3(s, width, d);
#endif
  SwapScalar(s, width, d);
}
