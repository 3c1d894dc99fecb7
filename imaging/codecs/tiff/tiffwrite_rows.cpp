// The TIFF writer's rows: each page row as stored in the file, before compression.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define IE_TIFF_SSE2 1
#include <emmintrin.h>
#endif

#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/swaprb.h"
#include "imaging/proc/quantizer.h"

namespace {

// Horizontal differencing: each sample minus the same sample of the pixel before (modulo 2^bits).
// From the end of the row backwards, so every sample still holds its own value when the sample
// after it is differenced; sixteen at a time where SSE2 is there (a block reads its left
// neighbours before it changes).
void Difference8(uint8_t* row, int64_t width, int samples) {
  int64_t i = width * samples;
#ifdef IE_TIFF_SSE2
  while (i - 16 >= samples) {
    i -= 16;
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - samples));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_sub_epi8(cur, left));
  }
#endif
  for (--i; i >= samples; --i) row[i] = uint8_t(row[i] - row[i - samples]);
}

void Difference16(uint8_t* row, int64_t width, int samples) {
  for (int64_t i = width * samples - 1; i >= samples; --i) {
    const uint16_t a = uint16_t(row[2 * i] | (row[2 * i + 1] << 8));
    const uint16_t b = uint16_t(row[2 * (i - samples)] | (row[2 * (i - samples) + 1] << 8));
    const uint16_t d = uint16_t(a - b);
    row[2 * i] = uint8_t(d);
    row[2 * i + 1] = uint8_t(d >> 8);
  }
}

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

int64_t TTIFFWriterContext::RowBytes() const {
  return (int64_t(work_->Width()) * Bits * Samples + 7) / 8;
}

void TTIFFWriterContext::MakeRow(int y, uint8_t* out) {
  const int w = work_->Width();
  const uint8_t* in = work_->Scanline(y);
  const int64_t bytes = RowBytes();
  switch (Layout) {
    case TLayout::Bilevel: {
      std::memcpy(out, in, size_t(bytes));
      if (Invert)
        for (int64_t i = 0; i < bytes; ++i) out[i] = uint8_t(~out[i]);
      if (w % 8) out[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));  // no stray bits past the width
      break;
    }
    case TLayout::Gray8:
    case TLayout::Index8:
      std::memcpy(out, in, size_t(w));
      break;
    case TLayout::PaletteGray8:
      for (int x = 0; x < w; ++x) out[x] = grayOfIndex_[in[x]];
      break;
    case TLayout::Gray16:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, in + 2 * x, 2);
        PutLE16(out + 2 * x, v);
      }
      break;
    case TLayout::Indexed: {
      scratch_.resize(size_t(w));
      quantizer_->MapRow(in, w, scratch_.data());
      const uint8_t* idx = scratch_.data();
      if (Bits == 8) {
        std::memcpy(out, idx, size_t(w));
      } else if (Bits == 16) {
        for (int x = 0; x < w; ++x) PutLE16(out + 2 * x, uint16_t(idx[x] * 257));
      } else {
        std::memset(out, 0, size_t(bytes));
        const unsigned mask = (1u << Bits) - 1;
        int64_t bit = 0;
        for (int x = 0; x < w; ++x, bit += Bits) {
          // Most significant bit first; a sample may straddle two bytes.
          const unsigned v = idx[x] & mask;
          const int64_t byte = bit >> 3;
          const int shift = 16 - int(bit & 7) - Bits;
          const unsigned word = v << shift;
          out[byte] |= uint8_t(word >> 8);
          if (byte + 1 < bytes) out[byte + 1] |= uint8_t(word);
        }
      }
      break;
    }
    case TLayout::RGB:
      IESwapRedBlue(in, w, out);
      break;
    case TLayout::RGBA: {
      for (int x = 0; x < w; ++x, in += 3) {
        out[4 * x] = in[2];
        out[4 * x + 1] = in[1];
        out[4 * x + 2] = in[0];
      }
      const uint8_t* a = alpha_->Scanline(y);
      for (int x = 0; x < w; ++x) out[4 * x + 3] = a[x];
      break;
    }
    case TLayout::CMYKFromRGB: {
      const TIEBGRToCMYKRowConverter toCMYK =
          IEGlobalSettings().BGRToCMYK ? IEGlobalSettings().BGRToCMYK : IEDefaultBGRToCMYK;
      toCMYK(in, out, w);
      for (int64_t i = 0; i < 4 * int64_t(w); ++i) out[i] = uint8_t(~out[i]);  // stored as 255 - ink
      break;
    }
    case TLayout::CMYK:
      for (int64_t i = 0; i < 4 * int64_t(w); ++i) out[i] = uint8_t(~in[i]);
      break;
    case TLayout::Lab:
      std::memcpy(out, in, size_t(3) * size_t(w));
      break;
    case TLayout::RGB48:
      for (int64_t i = 0; i < 3 * int64_t(w); ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        PutLE16(out + 2 * i, v);
      }
      break;
    case TLayout::Jpeg:
      break;
  }
  if (Predictor == 2) {
    if (Bits == 8) Difference8(out, w, Samples);
    else if (Bits == 16) Difference16(out, w, Samples);
  }
}
