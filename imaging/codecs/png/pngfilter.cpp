// PNG row filter reversal. Sub, Average and Paeth depend on the pixel just decoded, so they run
// one pixel per step with the pixel held in a vector register; Up and the Sub of pixel sizes
// that divide 16 run a whole vector per step. Paeth, the costliest and the one photographs use
// most, can also run two rows at once to overlap two dependency chains.
#include "imaging/codecs/png/pngfilter.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define IE_PNG_X86 1
#include <immintrin.h>
#endif

namespace pngfilter {
namespace {

using Kernel = void (*)(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n);

// ---- scalar

template <int Bpp>
void SubScalar(const uint8_t* src, uint8_t* dst, const uint8_t*, size_t n) {
  // The first Bpp bytes have no left neighbour and are copied. Later bytes add the byte Bpp back,
  // wrapping mod 256: Bpp 3, src[3] = 250, dst[0] = 10 gives 4.
  for (size_t i = 0; i < n && i < Bpp; ++i) dst[i] = src[i];
  for (size_t i = Bpp; i < n; ++i) dst[i] = uint8_t(src[i] + dst[i - Bpp]);
}

void UpScalar(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  // prev holds the decoded row above. For the first image row the decoder passes an all-zero row,
  // so Up then just copies.
  for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + prev[i]);
}

template <int Bpp>
void AverageScalar(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  // The first pixel averages with a zero left value. The sum is formed in int, so 200 + 101 stays
  // 301 and halves to 150.
  for (size_t i = 0; i < n && i < Bpp; ++i) dst[i] = uint8_t(src[i] + (prev[i] >> 1));
  for (size_t i = Bpp; i < n; ++i) dst[i] = uint8_t(src[i] + ((dst[i - Bpp] + prev[i]) >> 1));
}

template <int Bpp>
void PaethScalar(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n && i < Bpp; ++i) dst[i] = uint8_t(src[i] + prev[i]);
  for (size_t i = Bpp; i < n; ++i) {
    // pa, pb and pc are the distances of a + b - c from a, b and c, and ties prefer a, then b. a =
    // 10, b = 20, c = 15 gives 5, 5, 0 and picks c.
    const int a = dst[i - Bpp], b = prev[i], c = prev[i - Bpp];
    const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a;
    const int pc = (a + b - 2 * c) < 0 ? 2 * c - a - b : a + b - 2 * c;
    const int p = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
    dst[i] = uint8_t(src[i] + p);
  }
}

#ifdef IE_PNG_X86

// ---- SSE2

template <int W>
inline __m128i Load(const uint8_t* p) {
  // Reads W bytes: 4 for pixels of up to 4 bytes, 8 above that. So Bpp 3 and 6 read past the
  // pixel; rows from the decoder carry pngfilter::kRowSlack spare bytes.
  if constexpr (W == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <int W>
inline void Store(uint8_t* p, __m128i v) {
  // Writes W bytes too. For Bpp 3 and 6 the extra bytes belong to the next pixel, whose own step
  // writes them again.
  if constexpr (W == 4) {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// The vector width that holds one pixel.
template <int Bpp>
constexpr int kWidth = Bpp <= 4 ? 4 : 8;

// The last pixel of v repeated over the vector.
template <int Bpp>
inline __m128i LastPixel(__m128i v) {
  // Bpp 1 moves byte 15 to the bottom and spreads it with two unpacks and a shuffle. Bpp 2 repeats
  // word 7, 4 repeats dword 3, and 8 copies the high half. Only SubVector's sizes are handled.
  if constexpr (Bpp == 1) {
    __m128i t = _mm_srli_si128(v, 15);
    t = _mm_unpacklo_epi8(t, t);
    t = _mm_unpacklo_epi16(t, t);
    return _mm_shuffle_epi32(t, 0);
  } else if constexpr (Bpp == 2) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
  } else if constexpr (Bpp == 4) {
    return _mm_shuffle_epi32(v, 0xFF);
  } else {
    return _mm_unpackhi_epi64(v, v);
  }
}

// Pixel sizes dividing 16: a prefix sum of pixels inside each vector, plus the vector before.
template <int Bpp>
void SubVector(const uint8_t* src, uint8_t* dst, const uint8_t*, size_t n) {
  // carry starts at zero, the missing left of the first pixel. Shifts of 1, 2, 4 and 8 bytes,
  // starting at the pixel size, add each pixel to all pixels after it in the vector. At Bpp 4,
  // pixel 2 holds pixels 1 and 2 after the 4-byte step, and pixels 0 to 2 after the 8-byte step.
  // Whole 16-byte blocks are read and written, past n when n is not a multiple of 16.
  __m128i carry = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if constexpr (Bpp <= 1) v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    if constexpr (Bpp <= 2) v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    if constexpr (Bpp <= 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(_mm_add_epi8(v, _mm_slli_si128(v, 8)), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    carry = LastPixel<Bpp>(v);
  }
}

// Other sizes: one pixel per step. A step also writes bytes of the next pixel, which that
// pixel's own step writes again: each byte lane is independent of the others.
template <int Bpp>
void SubPixel(const uint8_t* src, uint8_t* dst, const uint8_t*, size_t n) {
  // a carries the previous decoded pixel, zero for the first. Lanes line up by byte position
  // within a pixel, so each sum pairs a byte with the same byte one pixel earlier.
  constexpr int W = kWidth<Bpp>;
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += Bpp) {
    a = _mm_add_epi8(Load<W>(src + i), a);
    Store<W>(dst + i, a);
  }
}

void UpSse2(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  // Works on whole 16-byte blocks, past n when n is not a multiple of 16.
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
  }
}

template <int Bpp>
void AverageSse2(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  constexpr int W = kWidth<Bpp>;
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += Bpp) {
    const __m128i b = Load<W>(prev + i);
    // avg_epu8 rounds up; the floor the filter needs is one less where a + b is odd.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(Load<W>(src + i), avg);
    Store<W>(dst + i, a);
  }
}

// Computes max(v, -v); the inputs here stay within ±510, inside 16 bits.
inline __m128i Abs16Sse2(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
// Bitwise select: yes where m is set, no elsewhere; the compare masks cover whole 16-bit lanes.
inline __m128i SelectSse2(__m128i no, __m128i yes, __m128i m) {
  return _mm_xor_si128(no, _mm_and_si128(_mm_xor_si128(no, yes), m));
}

// Paeth in 16-bit lanes holding bytes; returns the decoded pixel. A byte-wise add of the
// predictor wraps each sum within its low byte and keeps the high byte zero, which saves a mask
// on the pixel-to-pixel path.
inline __m128i PaethStepSse2(__m128i a, __m128i b, __m128i c, __m128i x) {
  // pc = |(b - c) + (a - c)|. notA is set when pa exceeds pb or pc, and then c is taken only when
  // pb > pc, matching the scalar tie order.
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16Sse2(bc), pb = Abs16Sse2(ac), pc = Abs16Sse2(_mm_add_epi16(bc, ac));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  return _mm_add_epi8(x, SelectSse2(a, SelectSse2(b, c, _mm_cmpgt_epi16(pb, pc)), notA));
}

// SSE4.1: single-instruction absolute value and select shorten the chain.
__attribute__((target("sse4.1"))) inline __m128i PaethStepSse41(__m128i a, __m128i b, __m128i c, __m128i x) {
  // notA is pa > min(pb, pc), the same test in one compare. blendv reads each byte's top bit,
  // which the 16-bit compares set across the whole lane.
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
  const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  return _mm_add_epi8(x, _mm_blendv_epi8(a, _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc)), notA));
}

template <int W>
inline __m128i LoadWide(const uint8_t* p) {
  // Zero-extends bytes to 16-bit lanes, so differences such as b - c (-255 to 255) and their sums
  // do not wrap.
  return _mm_unpacklo_epi8(Load<W>(p), _mm_setzero_si128());
}

template <int W>
inline void StoreNarrow(uint8_t* p, __m128i v) {
  // packus saturates to 0..255, but the lanes already hold bytes with a zero high byte, so values
  // pass unchanged.
  Store<W>(p, _mm_packus_epi16(v, v));
}

// Step is PaethStepSse2 or PaethStepSse41; the kernels below are instantiated in the matching
// target so that it is inlined.
#define IE_PAETH_ROW(Step)                                                 \
  constexpr int W = kWidth<Bpp>;                                           \
  __m128i a = _mm_setzero_si128(), c = a;                                  \
  for (size_t i = 0; i < n; i += Bpp) {                                    \
    const __m128i b = LoadWide<W>(prev + i);                               \
    a = Step(a, b, c, LoadWide<W>(src + i));                               \
    StoreNarrow<W>(dst + i, a);                                            \
    c = b;                                                                 \
  }

// Row A's pixel k beside row B's pixel k - 1: B's up and up-left pixels are A's results of the two
// steps before, still in registers.
#define IE_PAETH_PAIR(Step)                                                      \
  constexpr int W = kWidth<Bpp>;                                                 \
  const __m128i zero = _mm_setzero_si128();                                      \
  __m128i a = Step(zero, LoadWide<W>(prev), zero, LoadWide<W>(srcA));            \
  __m128i c = LoadWide<W>(prev);                                                 \
  StoreNarrow<W>(dstA, a);                                                       \
  __m128i up = a, upLeft = zero, left = zero;                                    \
  for (size_t i = Bpp; i < n; i += Bpp) {                                        \
    const __m128i b = LoadWide<W>(prev + i);                                     \
    a = Step(a, b, c, LoadWide<W>(srcA + i));                                    \
    StoreNarrow<W>(dstA + i, a);                                                 \
    c = b;                                                                       \
    left = Step(left, up, upLeft, LoadWide<W>(srcB + i - Bpp));                  \
    StoreNarrow<W>(dstB + i - Bpp, left);                                        \
    upLeft = up;                                                                 \
    up = a;                                                                      \
  }                                                                              \
  StoreNarrow<W>(dstB + n - Bpp, Step(left, up, upLeft, LoadWide<W>(srcB + n - Bpp)));

template <int Bpp>
void PaethSse2(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  // a and c start at zero, so the first pixel gets pa = b, pb = 0, pc = b and takes b, the same as
  // Up.
  IE_PAETH_ROW(PaethStepSse2)
}

template <int Bpp>
void PaethPairSse2(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB, const uint8_t* prev,
                   size_t n) {
  // Row B runs one pixel behind row A. B's left and up-left start at zero, its up is A's first
  // pixel, and its last pixel is decoded after the loop. Bpp 3, n = 9: the loop decodes A at 3 and
  // 6 and B at 0 and 3, then the tail decodes B at 6. n must be nonzero.
  IE_PAETH_PAIR(PaethStepSse2)
}

template <int Bpp>
__attribute__((target("sse4.1"))) void PaethSse41(const uint8_t* src, uint8_t* dst, const uint8_t* prev,
                                                  size_t n) {
  // The same row kernel, compiled for SSE4.1 so that PaethStepSse41 inlines. It is reached only
  // through the SSE4.1 table.
  IE_PAETH_ROW(PaethStepSse41)
}

template <int Bpp>
__attribute__((target("sse4.1"))) void PaethPairSse41(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA,
                                                      uint8_t* dstB, const uint8_t* prev, size_t n) {
  IE_PAETH_PAIR(PaethStepSse41)
}

#undef IE_PAETH_ROW
#undef IE_PAETH_PAIR

#endif  // IE_PNG_X86

using PairKernel = void (*)(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                           const uint8_t* prev, size_t n);

template <int Bpp>
void PaethPairScalar(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB, const uint8_t* prev,
                     size_t n) {
  // Row B's prev is dstA, so row A must be complete before B starts.
  PaethScalar<Bpp>(srcA, dstA, prev, n);
  PaethScalar<Bpp>(srcB, dstB, dstA, n);
}

// Columns follow BppIndex. Support for isa is checked by the callers, not here, and non-x86 builds
// always get the scalar table.
const PairKernel* PairTableFor(TIsa isa) {
  static const PairKernel scalar[6] = {PaethPairScalar<1>, PaethPairScalar<2>, PaethPairScalar<3>,
                                       PaethPairScalar<4>, PaethPairScalar<6>, PaethPairScalar<8>};
#ifdef IE_PNG_X86
  static const PairKernel sse2[6] = {PaethPairSse2<1>, PaethPairSse2<2>, PaethPairSse2<3>,
                                     PaethPairSse2<4>, PaethPairSse2<6>, PaethPairSse2<8>};
  static const PairKernel sse41[6] = {PaethPairSse41<1>, PaethPairSse41<2>, PaethPairSse41<3>,
                                      PaethPairSse41<4>, PaethPairSse41<6>, PaethPairSse41<8>};
  if (isa == TIsa::Sse41) return sse41;
  if (isa == TIsa::Sse2) return sse2;
#endif
  (void)isa;
  return scalar;
}

// Serves filter None and every case the tables cannot handle; prev is unused.
void Copy(const uint8_t* src, uint8_t* dst, const uint8_t*, size_t n) { std::memcpy(dst, src, n); }

// The six pixel sizes that have kernels, mapped to table columns. Any other size returns -1 and is
// copied unfiltered.
int BppIndex(int bpp) {
  switch (bpp) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 6: return 4;
    case 8: return 5;
    default: return -1;
  }
}

// [filter 1..4][bpp index]
struct Table {
  // Indexed as k[filter - 1][BppIndex(bpp)], with rows Sub, Up, Average, Paeth.
  Kernel k[4][6];
};

// The SSE2 and SSE4.1 tables differ only in Paeth. Sub uses the prefix-sum kernel where the pixel
// size divides 16, and the per-pixel one for sizes 3 and 6.
const Table& TableFor(TIsa isa) {
  static const Table scalar = {{{SubScalar<1>, SubScalar<2>, SubScalar<3>, SubScalar<4>, SubScalar<6>, SubScalar<8>},
                                {UpScalar, UpScalar, UpScalar, UpScalar, UpScalar, UpScalar},
                                {AverageScalar<1>, AverageScalar<2>, AverageScalar<3>, AverageScalar<4>,
                                 AverageScalar<6>, AverageScalar<8>},
                                {PaethScalar<1>, PaethScalar<2>, PaethScalar<3>, PaethScalar<4>, PaethScalar<6>,
                                 PaethScalar<8>}}};
#ifdef IE_PNG_X86
  static const Table sse2 = {{{SubVector<1>, SubVector<2>, SubPixel<3>, SubVector<4>, SubPixel<6>, SubVector<8>},
                              {UpSse2, UpSse2, UpSse2, UpSse2, UpSse2, UpSse2},
                              {AverageSse2<1>, AverageSse2<2>, AverageSse2<3>, AverageSse2<4>, AverageSse2<6>,
                               AverageSse2<8>},
                              {PaethSse2<1>, PaethSse2<2>, PaethSse2<3>, PaethSse2<4>, PaethSse2<6>, PaethSse2<8>}}};
  static const Table sse41 = {{{SubVector<1>, SubVector<2>, SubPixel<3>, SubVector<4>, SubPixel<6>, SubVector<8>},
                               {UpSse2, UpSse2, UpSse2, UpSse2, UpSse2, UpSse2},
                               {AverageSse2<1>, AverageSse2<2>, AverageSse2<3>, AverageSse2<4>, AverageSse2<6>,
                                AverageSse2<8>},
                               {PaethSse41<1>, PaethSse41<2>, PaethSse41<3>, PaethSse41<4>, PaethSse41<6>,
                                PaethSse41<8>}}};
  if (isa == TIsa::Sse41) return sse41;
  if (isa == TIsa::Sse2) return sse2;
#endif
  (void)isa;
  return scalar;
}

}  // namespace

// SSE2 is assumed on any x86 build, SSE4.1 is asked of the processor at run time, and other builds
// offer only Scalar.
bool IsaSupported(TIsa isa) {
  switch (isa) {
    case TIsa::Scalar: return true;
#ifdef IE_PNG_X86
    case TIsa::Sse2: return true;
    case TIsa::Sse41: __builtin_cpu_init(); return __builtin_cpu_supports("sse4.1");
#endif
    default: return false;
  }
}

TIsa BestIsa() {
  // Chosen once, on first use, as the widest supported set.
  static const TIsa best = IsaSupported(TIsa::Sse41)  ? TIsa::Sse41
                           : IsaSupported(TIsa::Sse2) ? TIsa::Sse2
                                                      : TIsa::Scalar;
  return best;
}

// Takes an explicit ISA. An unsupported ISA, filter 0 or out of range, or an unknown pixel size
// all fall back to a plain copy.
void UnfilterWith(TIsa isa, int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n, int bpp) {
  const int b = BppIndex(bpp);
  if (filter < Sub || filter > Paeth || b < 0 || !IsaSupported(isa)) {
    Copy(src, dst, prev, n);
    return;
  }
  TableFor(isa).k[filter - 1][b](src, dst, prev, n);
}

void Unfilter(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n, int bpp) {
  // The table is fixed at the first call, so no support check is needed per call, unlike
  // UnfilterWith.
  static const Table& best = TableFor(BestIsa());
  const int b = BppIndex(bpp);
  if (filter < Sub || filter > Paeth || b < 0) {
    Copy(src, dst, prev, n);
    return;
  }
  best.k[filter - 1][b](src, dst, prev, n);
}

void UnfilterPaethPairWith(TIsa isa, const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                           const uint8_t* prev, size_t n, int bpp) {
  const int b = BppIndex(bpp);
  // Here the unsupported cases return without writing dstA or dstB, where Unfilter would copy.
  if (b < 0 || n == 0 || !IsaSupported(isa)) return;
  PairTableFor(isa)[b](srcA, srcB, dstA, dstB, prev, n);
}

void UnfilterPaethPair(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB, const uint8_t* prev,
                       size_t n, int bpp) {
  static const PairKernel* best = PairTableFor(BestIsa());
  const int b = BppIndex(bpp);
  // n == 0 is turned away because the pair kernels always decode at least one pixel of each row.
  if (b < 0 || n == 0) return;
  best[b](srcA, srcB, dstA, dstB, prev, n);
}

}  // namespace pngfilter
