#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <zlib.h>

#include "imaging/codecs/png/pngadler.h"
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
  // Two Paeth rows together give the two rows one after the other.
  for (TIsa isa : {TIsa::Scalar, TIsa::Sse2, TIsa::Sse41}) {
    if (!pngfilter::IsaSupported(isa)) continue;
    for (int bpp : bpps)
      for (size_t count : pixels) {
        const size_t n = count * size_t(bpp), size = n + pngfilter::kRowSlack;
        std::vector<uint8_t> srcA(size), srcB(size), prev(size), gotA(size), gotB(size), wantA(n), wantB(n);
        for (size_t i = 0; i < n; ++i) {
          srcA[i] = uint8_t(rng());
          srcB[i] = uint8_t(rng());
          prev[i] = uint8_t(rng());
        }
        Reference(4, srcA.data(), wantA.data(), prev.data(), n, bpp);
        Reference(4, srcB.data(), wantB.data(), wantA.data(), n, bpp);
        pngfilter::UnfilterPaethPairWith(isa, srcA.data(), srcB.data(), gotA.data(), gotB.data(), prev.data(), n, bpp);
        gotA.resize(n);
        gotB.resize(n);
        ASSERT_EQ(gotA, wantA) << "pair, isa " << int(isa) << " bpp " << bpp << " pixels " << count;
        ASSERT_EQ(gotB, wantB) << "pair, isa " << int(isa) << " bpp " << bpp << " pixels " << count;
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

// The vectorised Adler-32 against zlib's, across run lengths where its sums are reduced, on data
// of all 0xFF (the largest sums) and random data, from a fresh and from a running value.
TEST(PngAdler, MatchesZlib) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(3 * 5552 + 100);
  for (int fill = 0; fill < 2; ++fill) {
    for (auto& b : data) b = fill ? uint8_t(rng()) : 0xFF;
    for (size_t n : {0, 1, 31, 32, 33, 64, 5551, 5552, 5553, 5552 + 32, 2 * 5552 + 17, 3 * 5552 + 100})
      for (uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u}) {
        const uint32_t want = uint32_t(adler32(start, data.data(), uInt(n)));
        EXPECT_EQ(pngadler::Update(start, data.data(), n), want) << n << " fill " << fill;
        EXPECT_EQ(pngadler::UpdateScalar(start, data.data(), n), want) << n;
      }
  }
}
