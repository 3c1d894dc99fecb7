// Encoding filters depend only on the raw rows, so every byte of a row can be filtered at once:
// sixteen bytes per step for all four filters together, with their costs summed on the way.
#include "imaging/codecs/png/pngrowfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define IE_PNG_ENC_SSE2 1
#include <emmintrin.h>
#endif

namespace pngencode {
namespace {

constexpr size_t kPad = 16;  // zero bytes before each raw row (and room for a block after it)

inline uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

inline unsigned ByteCost(uint8_t v) { return v < 128 ? v : 256u - v; }

// out[k] receives filter k + 1 (sub, up, average, Paeth) of bytes [from, to); costs[k] their sums.
void FilterScalar(const uint8_t* x, const uint8_t* prev, int bpp, size_t from, size_t to, uint8_t* const out[4],
                  uint64_t costs[5]) {
  for (size_t i = from; i < to; ++i) {
    const uint8_t a = x[int64_t(i) - bpp], b = prev[i], c = prev[int64_t(i) - bpp], v = x[i];
    const uint8_t f[4] = {uint8_t(v - a), uint8_t(v - b), uint8_t(v - ((a + b) >> 1)), uint8_t(v - PaethPredictor(a, b, c))};
    costs[0] += ByteCost(v);
    for (int k = 0; k < 4; ++k) {
      out[k][i] = f[k];
      costs[k + 1] += ByteCost(f[k]);
    }
  }
}

#ifdef IE_PNG_ENC_SSE2
// min(v, 256 - v) per byte: the magnitude of v read as a signed byte (128 stays 128).
inline __m128i Cost(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth predictor of eight 16-bit lanes.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  return Select(notA, Select(notB, c, b), a);
}

inline __m128i Paeth(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = Paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  const __m128i hi = Paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
  return _mm_packus_epi16(lo, hi);
}

// The whole blocks of 16 bytes; returns where the scalar tail starts.
size_t FilterSse2(const uint8_t* x, const uint8_t* prev, int bpp, size_t n, uint8_t* const out[4], uint64_t costs[5]) {
  const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i sum[5] = {z, z, z, z, z};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
    // The rounded-up mean of the instruction, less the carry it rounded with.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i f[4] = {_mm_sub_epi8(v, a), _mm_sub_epi8(v, b), _mm_sub_epi8(v, mean), _mm_sub_epi8(v, Paeth(a, b, c))};
    sum[0] = _mm_add_epi64(sum[0], _mm_sad_epu8(Cost(v), z));
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + i), f[k]);
      sum[k + 1] = _mm_add_epi64(sum[k + 1], _mm_sad_epu8(Cost(f[k]), z));
    }
  }
  for (int k = 0; k < 5; ++k) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum[k]);
    costs[k] += lanes[0] + lanes[1];
  }
  return i;
}
#endif

}  // namespace

TRowFilterer::TRowFilterer(size_t rowBytes, int bpp, TRowFilter filter)
    : n_(rowBytes), bpp_(bpp < 1 ? 1 : bpp > 8 ? 8 : bpp), filter_(filter), prev_(kPad + rowBytes + kPad, 0),
      cur_(prev_.size(), 0), trial_(4 * (rowBytes + kPad), 0) {}

void TRowFilterer::Filter(const uint8_t* row, uint8_t* out) {
  uint8_t* x = cur_.data() + kPad;
  std::memcpy(x, row, n_);
  const uint8_t* prev = prev_.data() + kPad;
  if (filter_ == kNone) {
    out[0] = 0;
    std::memcpy(out + 1, x, n_);
  } else {
    uint8_t* const trials[4] = {&trial_[0], &trial_[n_ + kPad], &trial_[2 * (n_ + kPad)], &trial_[3 * (n_ + kPad)]};
    uint64_t costs[5] = {};
    size_t done = 0;
#ifdef IE_PNG_ENC_SSE2
    done = FilterSse2(x, prev, bpp_, n_, trials, costs);
#endif
    FilterScalar(x, prev, bpp_, done, n_, trials, costs);
    int best = filter_;
    if (filter_ == kAdaptive) {
      best = kNone;
      for (int k = kSub; k <= kPaeth; ++k)
        if (costs[k] < costs[best]) best = k;
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == kNone ? x : trials[best - 1], n_);
  }
  std::swap(prev_, cur_);
}

}  // namespace pngencode
