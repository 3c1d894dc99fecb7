#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/codecs/png/pngfilter.h"

namespace {

// The filters as the PNG format defines them, byte by byte.
void Reference(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n, int bpp) {
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= size_t(bpp) ? dst[i - bpp] : 0, b = prev[i], c = i >= size_t(bpp) ? prev[i - bpp] : 0;
    int p = 0;
    switch (filter) {
      case 1: p = a; break;
      case 2: p = b; break;
      case 3: p = (a + b) / 2; break;
      case 4: {
        const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default: break;
    }
    dst[i] = uint8_t(src[i] + p);
  }
}

}  // namespace

// Every kernel set, filter and pixel size against the definition, on random rows of lengths
// around the vector widths, and on rows of extremes where the Paeth ties and wrap-arounds sit.
TEST(PngUnfilter, KernelsMatchTheDefinition) {
  using pngfilter::TIsa;
  std::mt19937 rng(7);
  const int bpps[] = {1, 2, 3, 4, 6, 8};
  const size_t pixels[] = {1, 2, 3, 5, 7, 16, 17, 33, 100, 1001};
  for (TIsa isa : {TIsa::Scalar, TIsa::Sse2, TIsa::Sse41}) {
    if (!pngfilter::IsaSupported(isa)) continue;
    for (int filter = 0; filter <= 5; ++filter)
      for (int bpp : bpps)
        for (size_t count : pixels)
          for (int pattern = 0; pattern < 3; ++pattern) {
            const size_t n = count * size_t(bpp);
            std::vector<uint8_t> src(n + pngfilter::kRowSlack), prev(n + pngfilter::kRowSlack, 0);
            for (size_t i = 0; i < n; ++i) {
              // 0: anything; 1: only 0 and 255; 2: a zero previous row (the first row of an image).
              src[i] = pattern == 1 ? uint8_t((rng() & 1) * 255) : uint8_t(rng());
              prev[i] = pattern == 2 ? 0 : pattern == 1 ? uint8_t((rng() & 1) * 255) : uint8_t(rng());
            }
            std::vector<uint8_t> want(n), got(n + pngfilter::kRowSlack, 0xAA);
            Reference(filter, src.data(), want.data(), prev.data(), n, bpp);
            pngfilter::UnfilterWith(isa, filter, src.data(), got.data(), prev.data(), n, bpp);
            got.resize(n);
            ASSERT_EQ(got, want) << "isa " << int(isa) << " filter " << filter << " bpp " << bpp << " pixels "
                                 << count << " pattern " << pattern;
          }
  }
  // The dispatching entry runs the best set.
  std::vector<uint8_t> src(64 + pngfilter::kRowSlack, 9), prev(64 + pngfilter::kRowSlack, 200), got(64 + 32),
      want(64);
  pngfilter::Unfilter(4, src.data(), got.data(), prev.data(), 64, 3);
  Reference(4, src.data(), want.data(), prev.data(), 64, 3);
  got.resize(64);
  EXPECT_EQ(got, want);
}
