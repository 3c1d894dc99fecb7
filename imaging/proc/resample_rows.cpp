// 8-bit row kernels of the general filter. The vector paths give the same integers as the
// scalar ones: products and sums are exact in 32 bits, and a float division of integers below
// 2^24 never rounds across an integer, so truncating it equals integer division.
#include <algorithm>
#include <cstring>

#include "imaging/proc/resample_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Run-time dispatch needs __builtin_cpu_supports and per-function target attributes, so it is
// enabled only for x86-64 with a GCC-compatible compiler.
#define IE_X86_DISPATCH 1
#endif

namespace ieresample {

namespace {

inline uint8_t Clamp8(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Follows the same rules as the scalar passes of the general filter. A non-zero total gives the
// truncated quotient, clamped. With a zero total and single set, the sum's bits are shifted down
// by the weight scale: 1000 gives 3, and a negative sum read as unsigned becomes large and clamps
// to 255. Otherwise the sum is divided by 256 and clamped: -300 gives -1, then 0.
inline uint8_t Finish(int32_t sum, int32_t total, bool single) {
  if (total != 0) return Clamp8(int32_t(double(sum) / double(total)));
  if (single) {
    const uint32_t u = uint32_t(sum) >> 8;
    return uint8_t(u > 255 ? 255 : u);
  }
  return Clamp8(int32_t(double(sum) / 256.0));
}

// Uses the padded list, whose padding entries have weight 0, so every column can take this route,
// including mirrored edges and zero totals.
void HorizontalColumn(const uint8_t* plane, const TContributors& ct, int i, uint8_t* out, bool single) {
  const size_t base = size_t(i) * size_t(ct.count);
  int32_t sum = 0;
  for (int k = 0; k < ct.count; ++k) sum += ct.weight[base + size_t(k)] * int32_t(plane[ct.index[base + size_t(k)]]);
  out[i] = Finish(sum, ct.total[size_t(i)], single);
}

#if defined(__SSE2__)
// Sums the four lanes of each of a, b, c, d into one vector (a, b, c, d).
inline __m128i SumLanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  // ab holds a0+a2, b0+b2, a1+a3, b1+b3 and cd the same for c and d; the 64-bit unpacks then line
  // these up so the final add gives the full sums a, b, c, d.
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Widens 16 source bytes at a time to 16 bits, and madd multiplies them by the weights, adding
// adjacent pairs into four 32-bit lanes. taps is a multiple of 16, so taps bytes are read from s;
// the lanes are combined later by SumLanes.
inline __m128i Dot16(const uint8_t* s, const int16_t* w, int taps) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int k = 0; k < taps; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w0));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w1));
  }
  return acc;
}

// Truncated quotients clamped to bytes; the low 4 bytes of the result hold q0..q3.
inline __m128i DivideToBytes(__m128i sum, __m128 divisor) {
  // The float division is exact for these sums, so truncating it equals integer division. The
  // signed pack to 16 bits followed by the unsigned pack to bytes saturates, clamping to 0..255 as
  // Clamp8 does.
  __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sum), divisor));
  q = _mm_packs_epi32(q, q);
  return _mm_packus_epi16(q, q);
}
#endif

#if defined(IE_X86_DISPATCH)
// Wider kernels for CPUs that have them, chosen at run time (the build targets the baseline).
bool HasAvx2() {
  // The CPU check runs once, on the first call.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// A single 256-bit madd covers all 16 taps of a step; adding the two 128-bit halves gives the same
// four partial lanes that Dot16 returns.
__attribute__((target("avx2"))) inline __m128i Dot16Avx2(const uint8_t* s, const int16_t* w, int taps) {
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < taps; k += 16) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k))));
  }
  return _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}

// Columns from i on, in blocks of four whose windows are all usable; returns the first column not done.
__attribute__((target("avx2"))) int HorizontalBlocksAvx2(const uint8_t* plane, const TContributors& ct, int i,
                                                         int dstSize, uint8_t* out) {
  const int taps = ct.taps;
  const int32_t* start = ct.start.data();
  for (; i + 4 <= dstSize; i += 4) {
    // The OR of the four starts is negative exactly when one of them is -1; such a block is left
    // to the caller.
    if ((start[i] | start[i + 1] | start[i + 2] | start[i + 3]) < 0) break;
    const int16_t* w = &ct.window[size_t(i) * size_t(taps)];
    const __m128i a = Dot16Avx2(plane + start[i], w, taps);
    const __m128i b = Dot16Avx2(plane + start[i + 1], w + taps, taps);
    const __m128i c = Dot16Avx2(plane + start[i + 2], w + 2 * taps, taps);
    const __m128i d = Dot16Avx2(plane + start[i + 3], w + 3 * taps, taps);
    // Loads the divisors of the four consecutive columns i..i+3.
    const __m128i q = DivideToBytes(SumLanes(a, b, c, d), _mm_loadu_ps(&ct.divisor[size_t(i)]));
    // The four quotient bytes sit in the low 32 bits of q, and memcpy stores them without any
    // alignment requirement.
    const int32_t packed = _mm_cvtsi128_si32(q);
    std::memcpy(out + i, &packed, 4);
  }
  return i;
}

__attribute__((target("ssse3"))) inline __m128i Gather3(__m128i v0, __m128i v1, __m128i v2, __m128i m0, __m128i m1,
                                                        __m128i m2) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m0), _mm_shuffle_epi8(v1, m1)), _mm_shuffle_epi8(v2, m2));
}

// Splits 16 pixels (48 bytes) per step. Each plane is assembled from the three loads by byte
// shuffles, where a mask byte of -1 yields zero, so the three shuffled vectors can simply be OR'd
// together. Returns the number of pixels done; the caller finishes the rest.
__attribute__((target("ssse3"))) int SplitPlanesSsse3(const uint8_t* s, int n, uint8_t* b, uint8_t* g, uint8_t* r) {
  const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int x = 0;
  for (; x + 16 <= n; x += 16, s += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), Gather3(v0, v1, v2, b0, b1, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), Gather3(v0, v1, v2, g0, g1, g2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), Gather3(v0, v1, v2, r0, r1, r2));
  }
  return x;
}
#endif

}  // namespace

// Columns go four at a time through their windows when all four are usable. When one is not, only
// the first column of the block is done, by list or by window, and the position advances by one,
// so the next block of four begins at the following column. Remaining columns fall back to the
// list.
void HorizontalPlane8(const uint8_t* plane, const TContributors& ct, int dstSize, uint8_t* out, bool single) {
  int i = 0;
#if defined(IE_X86_DISPATCH)
  const bool avx2 = HasAvx2();
#endif
#if defined(__SSE2__)
  const int taps = ct.taps;
  const int32_t* start = ct.start.data();
  while (i + 4 <= dstSize) {
#if defined(IE_X86_DISPATCH)
    if (avx2) {
      i = HorizontalBlocksAvx2(plane, ct, i, dstSize, out);
      // The AVX2 routine stops at the end or at a block containing an unusable window; the SSE2
      // code below handles that block.
      if (i + 4 > dstSize) break;
    }
#endif
    if ((start[i] | start[i + 1] | start[i + 2] | start[i + 3]) < 0) {
      // start[i] is -1 for mirrored edges, zero totals and large absolute sums, so only the list
      // can apply the zero-total rule. A single usable window puts its sum in lane 0 by pairing it
      // with zeros.
      if (start[i] < 0) HorizontalColumn(plane, ct, i, out, single);
      else {
        const __m128i a = Dot16(plane + start[i], &ct.window[size_t(i) * size_t(taps)], taps);
        const __m128i zero = _mm_setzero_si128();
        const __m128i q = DivideToBytes(SumLanes(a, zero, zero, zero), _mm_set1_ps(ct.divisor[size_t(i)]));
        out[i] = uint8_t(_mm_cvtsi128_si32(q));
      }
      ++i;
      continue;
    }
    const int16_t* w = &ct.window[size_t(i) * size_t(taps)];
    const __m128i a = Dot16(plane + start[i], w, taps);
    const __m128i b = Dot16(plane + start[i + 1], w + taps, taps);
    const __m128i c = Dot16(plane + start[i + 2], w + 2 * taps, taps);
    const __m128i d = Dot16(plane + start[i + 3], w + 3 * taps, taps);
    const __m128i q = DivideToBytes(SumLanes(a, b, c, d), _mm_loadu_ps(&ct.divisor[size_t(i)]));
    const int32_t packed = _mm_cvtsi128_si32(q);
    std::memcpy(out + i, &packed, 4);
    i += 4;
  }
#endif
  for (; i < dstSize; ++i) HorizontalColumn(plane, ct, i, out, single);
}

void SplitPlanes(const uint8_t* __restrict s, int n, uint8_t* __restrict b, uint8_t* __restrict g,
                 uint8_t* __restrict r) {
  int x = 0;
#if defined(IE_X86_DISPATCH)
  if (HasSsse3()) {
    x = SplitPlanesSsse3(s, n, b, g, r);
    // s advances 3 bytes for each pixel already split.
    s += 3 * x;
  }
#endif
  for (; x < n; ++x, s += 3) {
    b[x] = s[0];
    g[x] = s[1];
    r[x] = s[2];
  }
}

void VerticalRow8(const uint8_t* const* rows, const int32_t* weight, int n, int32_t total, int32_t absSum, int len,
                  uint8_t* out) {
#if defined(__SSE2__)
  // The vector path needs a non-zero total, and an absolute weight sum small enough that every sum
  // converts to float exactly; any other row takes the scalar loop.
  if (total != 0 && absSum <= kMaxExactAbsSum) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 divisor = _mm_set1_ps(float(total));
    // len need not be a multiple of 16. The last step may read and write up to 15 bytes past len,
    // which the contract on rows and out allows.
    for (int x = 0; x < len; x += 16) {
      __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
      // Two rows at a time: interleaved samples against interleaved weights.
      for (int k = 0; k < n; k += 2) {
        // With odd n the final row is paired with zeros and weight 0, which adds nothing.
        const bool pair = k + 1 < n;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
        const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x)) : zero;
        const int32_t wb = pair ? weight[k + 1] : 0;
        // Packs weight[k] into the low 16 bits and the next weight into the high 16 bits, so a
        // madd on interleaved (a, b) sample pairs gives a * weight[k] + b * weight[k + 1] for each
        // pixel.
        const __m128i w = _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(weight[k]))) | (uint32_t(wb) << 16)));
        // Interleaving a with b and then widening yields four pixel pairs per vector, so
        // acc0..acc3 collect pixels x..x+3, x+4..x+7, x+8..x+11 and x+12..x+15 in order.
        const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
        acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
        acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
      }
      auto quot = [&](__m128i s) { return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), divisor)); };
      // The saturating packs keep pixel order and clamp each result to 0..255.
      const __m128i q01 = _mm_packs_epi32(quot(acc0), quot(acc1));
      const __m128i q23 = _mm_packs_epi32(quot(acc2), quot(acc3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q01, q23));
    }
    return;
  }
#endif
  for (int x = 0; x < len; ++x) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += weight[k] * int32_t(rows[k][x]);
    // The vertical pass always keeps the bit pattern of a sum whose weights cancel.
    out[x] = Finish(sum, total, true);
  }
}

}  // namespace ieresample
