// Resample: golden outputs worked out by hand-checked per-pixel arithmetic, size rules, formats,
// alpha planes, undo and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/imageview.h"

namespace {

// Samples in memory order (B, G, R for ie24RGB; words for 16-bit formats), top row first.
void Fill(TIEBitmap& b, int w, int h, TIEPixelFormat f, const std::vector<int>& v) {
  // Writes v in memory order, three samples per pixel for ie24RGB and ieRGB48 and one otherwise;
  // 16-bit formats store each value as two bytes in host order via memcpy, so a 2 x 2 ieRGB48
  // image takes 12 values, 12 bytes per row.
  ASSERT_TRUE(b.Allocate(w, h, f));
  const int per = f == ie24RGB ? 3 : f == ieRGB48 ? 3 : 1;
  const bool wide = f == ie16g || f == ieRGB48;
  ASSERT_EQ(v.size(), size_t(w) * h * per);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < w * per; ++i) {
      const int s = v[size_t(y) * w * per + i];
      if (wide) {
        const uint16_t u = uint16_t(s);
        std::memcpy(row + 2 * i, &u, 2);
      } else {
        row[i] = uint8_t(s);
      }
    }
  }
}

// Reads samples back in the layout Fill writes, so Fill followed by Samples returns the same list;
// formats not named here give one byte per pixel.
std::vector<int> Samples(TIEBitmap& b) {
  const TIEPixelFormat f = b.PixelFormat();
  const int per = f == ie24RGB || f == ieRGB48 ? 3 : 1;
  const bool wide = f == ie16g || f == ieRGB48;
  std::vector<int> out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int i = 0; i < b.Width() * per; ++i) {
      if (f == ie1g) {
        // ie1g packs pixels most significant bit first: pixel 10 is byte 1, shifted right by 7 - 2
        // = 5.
        out.push_back((row[i >> 3] >> (7 - (i & 7))) & 1);
      } else if (wide) {
        uint16_t u;
        std::memcpy(&u, row + 2 * i, 2);
        out.push_back(u);
      } else {
        out.push_back(row[i]);
      }
    }
  }
  return out;
}

std::vector<int> Grey(TIEBitmap& rgb) {  // first byte of each ie24RGB pixel, checking the other two match
  std::vector<int> all = Samples(rgb), g;
  for (size_t i = 0; i < all.size(); i += 3) {
    EXPECT_EQ(all[i], all[i + 1]);
    EXPECT_EQ(all[i], all[i + 2]);
    g.push_back(all[i]);
  }
  return g;
}

void SetBits(TIEBitmap& b, const std::vector<std::vector<int>>& rows) {
  ASSERT_TRUE(b.Allocate(int(rows[0].size()), int(rows.size()), ie1g));
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    // Clearing the whole RowLength first leaves only the listed 1s set, padding included; pixel x
    // sets bit 0x80 >> (x & 7) of byte x >> 3, so x = 2 gives 0x20.
    std::memset(r, 0, size_t(b.RowLength()));
    for (int x = 0; x < b.Width(); ++x)
      if (rows[size_t(y)][size_t(x)]) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

// 6 x 4 ie24RGB with strong contrast in every channel: byte c of pixel (x, y) is
// (37x + 71y + 101c + 13xy) mod 256.
void SourceA(TIEBitmap& b) {
  // Pixel (0, 0) gives 0, 101, 202 and (1, 1) gives 121, 222, 67 (323 wraps to 67); both triples
  // appear in the rfNone list below.
  std::vector<int> v;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) v.push_back((x * 37 + y * 71 + c * 101 + x * y * 13) % 256);
  Fill(b, 6, 4, ie24RGB, v);
}

// Resamples into a freshly made bitmap, so each case gets its own destination.
std::unique_ptr<TIEBitmap> Resampled(TIEBitmap& src, int w, int h, TResampleFilter f) {
  auto out = std::make_unique<TIEBitmap>();
  IEResampleBitmap(src, *out, w, h, f);
  return out;
}

}  // namespace

TEST(Resample, Rgb24ReductionGoldenPerFilter) {
  struct Case {
    TResampleFilter filter;
    std::vector<int> expected;  // 4 x 3 pixels, B G R
  };
  // rfTriangle and rfLinear share one list, as do rfBilinear and rfBicubic; rfFastLinear matches
  // neither linear list.
  const Case cases[] = {
      {rfNone, {0, 101, 202, 37, 138, 239, 111, 212, 57, 148, 249, 94, 71, 172, 17, 121, 222, 67,
                221, 66, 167, 15, 116, 217, 142, 243, 88, 205, 50, 151, 75, 176, 21, 138, 239, 84}},
      {rfTriangle, {46, 147, 146, 101, 138, 105, 126, 163, 111, 126, 108, 95, 131, 175, 77, 125, 98, 135,
                    113, 134, 123, 120, 121, 94, 140, 104, 176, 90, 145, 138, 104, 103, 132, 88, 149, 79}},
      {rfHermite, {40, 141, 155, 92, 140, 105, 127, 175, 107, 135, 102, 99, 129, 177, 75, 122, 96, 138,
                   115, 139, 120, 121, 120, 93, 142, 101, 176, 84, 155, 137, 106, 92, 139, 85, 152, 75}},
      {rfBell, {61, 153, 131, 104, 135, 108, 125, 147, 115, 116, 120, 95, 122, 155, 104, 118, 115, 126,
                112, 133, 120, 117, 125, 98, 130, 112, 172, 100, 136, 140, 100, 114, 125, 91, 143, 89}},
      {rfBSpline, {73, 153, 123, 107, 134, 111, 123, 141, 115, 114, 125, 98, 118, 148, 114, 116, 121, 124,
                   112, 132, 118, 115, 127, 100, 125, 119, 166, 104, 130, 140, 100, 120, 121, 93, 139, 95}},
      {rfLanczos3, {6, 159, 166, 112, 138, 82, 140, 153, 127, 103, 113, 81, 143, 194, 63, 124, 83, 140,
                    104, 151, 118, 132, 111, 99, 135, 81, 220, 89, 160, 129, 104, 93, 134, 78, 163, 74}},
      {rfMitchell, {42, 153, 144, 103, 136, 101, 129, 155, 115, 118, 113, 92, 130, 170, 86, 122, 103, 131,
                    111, 137, 120, 121, 121, 96, 135, 102, 186, 93, 145, 138, 102, 104, 129, 86, 149, 81}},
      {rfNearest, {0, 101, 202, 55, 156, 129, 129, 230, 75, 185, 30, 131, 106, 207, 52, 127, 100, 137,
                   112, 149, 122, 133, 106, 79, 213, 58, 159, 71, 172, 145, 95, 68, 169, 81, 182, 27}},
      {rfLinear, {46, 147, 146, 101, 138, 105, 126, 163, 111, 126, 108, 95, 131, 175, 77, 125, 98, 135,
                  113, 134, 123, 120, 121, 94, 140, 104, 176, 90, 145, 138, 104, 103, 132, 88, 149, 79}},
      {rfFastLinear, {57, 158, 131, 122, 138, 111, 123, 160, 133, 81, 182, 155, 134, 171, 80, 134, 107, 122,
                      112, 149, 122, 76, 177, 150, 173, 146, 119, 97, 113, 128, 106, 207, 52, 138, 239, 84}},
      // Reducing both ways, the walk averages areas without interpolating, so both agree.
      {rfBilinear, {31, 132, 169, 85, 143, 95, 131, 189, 98, 142, 115, 109, 125, 184, 71, 115, 88, 147,
                    124, 140, 113, 114, 130, 103, 156, 107, 166, 82, 162, 135, 118, 91, 128, 87, 145, 97}},
      {rfBicubic, {31, 132, 169, 85, 143, 95, 131, 189, 98, 142, 115, 109, 125, 184, 71, 115, 88, 147,
                   124, 140, 113, 114, 130, 103, 156, 107, 166, 82, 162, 135, 118, 91, 128, 87, 145, 97}},
  };
  TIEBitmap src;
  SourceA(src);
  for (const Case& c : cases) {
    // The filter's enum value labels any failing case.
    SCOPED_TRACE(int(c.filter));
    auto out = Resampled(src, 4, 3, c.filter);
    ASSERT_EQ(out->PixelFormat(), ie24RGB);
    ASSERT_EQ(out->Width(), 4);
    ASSERT_EQ(out->Height(), 3);
    EXPECT_EQ(Samples(*out), c.expected);
  }
}

TEST(Resample, GeneralFilterOnLargerNoiseMatchesWorkedChecksums) {
  // Noise from a fixed LCG through the general filter at sizes where the inner columns and rows
  // run the block kernels and the edges the mirrored lists; checksum (FNV-1a over the output
  // bytes) and byte sum worked out from the same arithmetic sample by sample.
  struct Case {
    int w, h;
    TIEPixelFormat f;
    int dw, dh;
    TResampleFilter filter;
    uint32_t fnv;
    int64_t sum;
  };
  const Case cases[] = {
      {37, 23, ie24RGB, 16, 11, rfLanczos3, 0x3ddbde6c, 66983},
      {37, 23, ie24RGB, 53, 41, rfLanczos3, 0x50498edf, 831216},
      {37, 23, ie24RGB, 19, 40, rfMitchell, 0x95c9bc3b, 290166},
      {37, 23, ie8g, 16, 11, rfLanczos3, 0x2f4aa27c, 21991},
      {64, 9, ie24RGB, 9, 64, rfTriangle, 0x9ee731b8, 223005},
      {50, 20, ie24RGB, 13, 7, rfBell, 0x3a491b66, 34369},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh);
    std::vector<int> v;
    // Each case restarts the generator at 7, so the noise depends only on size and format; bits
    // 16-23 of the 31-bit state become the sample.
    uint32_t x = 7;
    const int per = c.f == ie24RGB ? 3 : 1;
    for (int i = 0; i < c.w * c.h * per; ++i) {
      x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
      v.push_back(int((x >> 16) & 255));
    }
    TIEBitmap src;
    Fill(src, c.w, c.h, c.f, v);
    auto out = Resampled(src, c.dw, c.dh, c.filter);
    // 32-bit FNV-1a over the sample values with its standard offset basis and prime, plus a plain
    // sum that shows how far the total moved when the hash fails.
    uint32_t h = 2166136261u;
    int64_t sum = 0;
    for (int s : Samples(*out)) {
      h = (h ^ uint32_t(s)) * 16777619u;
      sum += s;
    }
    EXPECT_EQ(h, c.fnv);
    EXPECT_EQ(sum, c.sum);
  }
}

TEST(Resample, Gray8EnlargementGoldenPerFilter) {
  struct Case {
    TResampleFilter filter;
    std::vector<int> expected;  // 5 x 3
  };
  // rfNone and rfNearest agree here, and rfTriangle, rfHermite and rfLinear share one list.
  const Case cases[] = {
      {rfNone, {0, 0, 90, 90, 180, 0, 0, 90, 90, 180, 50, 50, 171, 171, 36}},
      {rfTriangle, {0, 45, 90, 135, 180, 25, 77, 130, 119, 108, 50, 110, 171, 103, 36}},
      {rfHermite, {0, 45, 90, 135, 180, 25, 77, 130, 119, 108, 50, 110, 171, 103, 36}},
      {rfBell, {36, 61, 102, 127, 139, 51, 77, 114, 119, 110, 72, 101, 132, 107, 66}},
      {rfBSpline, {50, 68, 102, 122, 128, 61, 80, 109, 116, 108, 79, 99, 121, 106, 75}},
      {rfLanczos3, {0, 26, 90, 145, 180, 18, 55, 119, 137, 127, 50, 108, 171, 123, 36}},
      {rfMitchell, {14, 45, 97, 134, 160, 34, 71, 121, 123, 113, 60, 106, 153, 108, 50}},
      {rfNearest, {0, 0, 90, 90, 180, 0, 0, 90, 90, 180, 50, 50, 171, 171, 36}},
      {rfLinear, {0, 45, 90, 135, 180, 25, 77, 130, 119, 108, 50, 110, 171, 103, 36}},
      {rfFastLinear, {0, 53, 107, 161, 180, 33, 98, 131, 95, 84, 50, 122, 144, 63, 36}},
      // The walk samples each step at its end, so enlargements lean towards the next pixel.
      {rfBilinear, {100, 140, 96, 84, 84, 123, 162, 63, 36, 36, 123, 162, 63, 36, 36}},
      {rfBicubic, {108, 145, 100, 78, 84, 149, 172, 60, 14, 25, 142, 167, 67, 23, 36}},
  };
  TIEBitmap src;
  // Source rows 0, 90, 180 and 50, 171, 36. The rfTriangle list matches sampling output column i
  // at source i / 2 and row j at j / 2: column 1 is (0 + 90) / 2 = 45, row 1 column 1 is (0 + 90 +
  // 50 + 171) / 4 = 77.75, kept as 77, and row 2 column 1 is 110.5, kept as 110.
  Fill(src, 3, 2, ie8g, {0, 90, 180, 50, 171, 36});
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filter));
    auto out = Resampled(src, 5, 3, c.filter);
    ASSERT_EQ(out->PixelFormat(), ie8g);
    EXPECT_EQ(Samples(*out), c.expected);
  }
}

TEST(Resample, WalkInterpolatesOnlyAlongTheEnlargedAxis) {
  TIEBitmap tall, wide;
  // tall grows from 3 to 5 columns while shrinking from 4 to 2 rows, and wide does the reverse, so
  // each case has one enlarged and one reduced axis.
  Fill(tall, 3, 4, ie8g, {0, 70, 140, 45, 144, 243, 90, 218, 90, 135, 36, 193});
  Fill(wide, 4, 2, ie8g, {0, 70, 140, 210, 45, 144, 243, 86});
  struct Case {
    TIEBitmap* src;
    int w, h;
    TResampleFilter filter;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {&tall, 5, 2, rfBilinear, {73, 113, 175, 192, 192, 121, 128, 139, 142, 142}},
      {&tall, 5, 2, rfBicubic, {61, 116, 177, 199, 192, 119, 129, 139, 143, 142}},
      {&wide, 2, 5, rfBilinear, {59, 171, 83, 167, 95, 165, 94, 164, 94, 164}},
      {&wide, 2, 5, rfBicubic, {59, 171, 83, 167, 98, 164, 100, 163, 94, 164}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filter));
    auto out = Resampled(*c.src, c.w, c.h, c.filter);
    EXPECT_EQ(Samples(*out), c.expected);
  }
}

TEST(Resample, SixteenBitSamplesKeepTheirRange) {
  TIEBitmap g16, rgb48;
  Fill(g16, 3, 2, ie16g, {1000, 65535, 30000, 0, 40000, 65000});
  // Every result stays within 0 to 65535, and the samples that land on source positions, such as
  // 1000, 65535, 0 and 65000, come through unchanged.
  auto out = Resampled(g16, 5, 3, rfLanczos3);
  ASSERT_EQ(out->PixelFormat(), ie16g);
  EXPECT_EQ(Samples(*out), (std::vector<int>{1000, 29117, 65535, 57499, 30000, 637, 23340, 56286, 57470, 42677, 0,
                                            13169, 40000, 57421, 65000}));
  // As in the 8-bit case, the bicubic walk samples each step at its end, so even the first output
  // differs from the source corner.
  out = Resampled(g16, 5, 3, rfBicubic);
  EXPECT_EQ(Samples(*out), (std::vector<int>{28546, 50761, 53911, 52434, 53333, 18590, 41732, 62918, 65446, 65268,
                                            20400, 43373, 61280, 65357, 65000}));

  Fill(rgb48, 2, 2, ieRGB48, {1000, 2000, 65535, 60000, 0, 30000, 5, 40000, 0, 65535, 65535, 65535});
  // A 2 x 2 to 3 x 3 bilinear enlargement keeps ieRGB48 and its 16-bit samples.
  out = Resampled(rgb48, 3, 3, rfBilinear);
  ASSERT_EQ(out->PixelFormat(), ieRGB48);
  EXPECT_EQ(Samples(*out),
            (std::vector<int>{42572, 38238, 43075, 63690, 43690, 53690, 63690, 43690, 53690, 43692, 57023, 43690,
                              65535, 65535, 65535, 65535, 65535, 65535, 43692, 57023, 43690, 65535, 65535, 65535,
                              65535, 65535, 65535}));
}

TEST(Resample, BilinearTakesNoColourFromMoreTransparentNeighbours) {
  TIEBitmap src;
  // Pixel (1, 1) holds bytes 10, 20, 30; without alpha only the bottom-right four outputs copy it
  // exactly.
  Fill(src, 2, 2, ie24RGB, {0, 0, 255, 255, 0, 0, 0, 255, 0, 10, 20, 30});
  auto plain = Resampled(src, 3, 3, rfBilinear);
  EXPECT_EQ(Samples(*plain), (std::vector<int>{61, 66, 42, 92, 13, 20, 92, 13, 20, 7, 98, 20, 10, 20, 30, 10, 20, 30,
                                              7, 98, 20, 10, 20, 30, 10, 20, 30}));
  // Every sample has the half-opaque bottom-right pixel among its neighbours, and it is the last
  // of them that is more opaque than another.
  Fill(*src.AlphaChannel(), 2, 2, ie8g, {255, 0, 0, 128});
  auto ruled = Resampled(src, 3, 3, rfBilinear);
  std::vector<int> expected;
  // All nine outputs repeat 10, 20, 30, so no colour survives from the fully opaque top-left
  // pixel.
  for (int i = 0; i < 9; ++i) expected.insert(expected.end(), {10, 20, 30});
  EXPECT_EQ(Samples(*ruled), expected);
}

TEST(Resample, OneBitSourcesBecomeGrey) {
  TIEBitmap bits;
  SetBits(bits, {{1, 0, 1, 1, 0}, {0, 0, 1, 0, 1}, {1, 1, 0, 0, 0}});
  struct Case {
    int w, h;
    TResampleFilter filter;
    std::vector<int> grey;
  };
  const Case cases[] = {
      {3, 2, rfLanczos3, {19, 169, 146, 204, 64, 41}},
      // One axis enlarging: both axes interpolate the 0/255 values.
      {7, 2, rfFastLinear, {255, 72, 109, 255, 255, 109, 0, 127, 127, 127, 109, 18, 72, 127}},
      {7, 2, rfBicubic, {255, 72, 109, 255, 255, 109, 0, 127, 127, 127, 109, 18, 72, 127}},
      // Both reducing: window means.
      {3, 2, rfBilinear, {63, 127, 127, 0, 85, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filter));
    auto out = Resampled(bits, c.w, c.h, c.filter);
    ASSERT_EQ(out->PixelFormat(), ie24RGB);
    // Grey checks that each output pixel has three equal bytes before comparing the single level.
    EXPECT_EQ(Grey(*out), c.grey);
  }
}

TEST(Resample, ProjectionsLetOneDecisivePixelWin) {
  // Windows of x(i) = trunc(1.5 i): columns [0,0] [0,1] [1,3] [3,4] (column 5 unused); rows of
  // y(j) = trunc(4/3 j): [0,0] [0,1] [1,2]. One decisive pixel at (4, 2); a near miss at (1, 0).
  auto image = [](int base, int hitValue, int nearMiss[3]) {
    std::vector<int> v(6 * 4 * 3, base);
    for (int c = 0; c < 3; ++c) {
      v[size_t(2 * 6 + 4) * 3 + c] = hitValue;
      v[size_t(0 * 6 + 1) * 3 + c] = nearMiss[c];
    }
    return v;
  };
  int notDark[3] = {127, 127, 128}, notLight[3] = {129, 129, 128};
  TIEBitmap white, black;
  Fill(white, 6, 4, ie24RGB, image(255, 0, notDark));
  Fill(black, 6, 4, ie24RGB, image(0, 255, notLight));
  auto bw = Resampled(white, 4, 3, rfProjectBW);
  ASSERT_EQ(bw->PixelFormat(), ie1g);
  // Only output (3, 2), the last sample, covers column 4 and row 2, so only it turns dark; the
  // near miss falls in the windows of outputs (1, 0), (2, 0), (1, 1) and (2, 1) yet leaves them at
  // 1.
  EXPECT_EQ(Samples(*bw), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  auto wb = Resampled(black, 4, 3, rfProjectWB);
  EXPECT_EQ(Samples(*wb), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  // 1-bit sources are read bit by bit: windows [0,0] [0,2] both ways, column 3 unused.
  TIEBitmap bits;
  SetBits(bits, {{1, 1, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}});
  auto pb = Resampled(bits, 2, 2, rfProjectBW);
  ASSERT_EQ(pb->PixelFormat(), ie1g);
  // The clear bit at (2, 1) lies in the [0,2] window both ways of output (1, 1); the clear bit at
  // (3, 3) sits in the unused column and row and changes nothing.
  EXPECT_EQ(Samples(*pb), (std::vector<int>{1, 1, 1, 0}));
  SetBits(bits, {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}});
  auto pw = Resampled(bits, 2, 2, rfProjectWB);
  EXPECT_EQ(Samples(*pw), (std::vector<int>{0, 0, 0, 1}));
}

TEST(Resample, FastLinearReductionWindowsOverlapAndSkipTheLastColumn) {
  TIEBitmap src;
  std::vector<int> v;
  for (int x = 0; x < 10; ++x) v.insert(v.end(), {x * 20, x * 20, x * 20});
  Fill(src, 10, 1, ie24RGB, v);
  // The windows average (0 + 20 + 40) / 3 = 20, then (40 + 60 + 80) / 3 = 60 and so on; the last
  // holds only column 8, giving 160.
  auto out = Resampled(src, 5, 1, rfFastLinear);
  // Windows 0-2, 2-4, 4-6, 6-8, 8-8.
  EXPECT_EQ(Grey(*out), (std::vector<int>{20, 60, 100, 140, 160}));
  src.Scanline(0)[27] = 7;  // column 9 is never read
  // Byte 27 is the first byte of column 9 (9 x 3), so an unchanged result shows no window includes
  // that column.
  out = Resampled(src, 5, 1, rfFastLinear);
  EXPECT_EQ(Grey(*out), (std::vector<int>{20, 60, 100, 140, 160}));
}

TEST(Resample, NearestGivesAHalfwayCentreToTheLowerIndex) {
  // 2 -> 3 columns: the middle centre falls at 0.5 exactly.
  TIEBitmap src;
  Fill(src, 2, 1, ie8g, {10, 200});
  // With centre-to-centre mapping, (i + 0.5) * 2 / 3 - 0.5 gives -0.17, 0.5 and 1.17, so output 1
  // goes down to source 0 and takes 10.
  auto out = Resampled(src, 3, 1, rfNearest);
  EXPECT_EQ(Samples(*out), (std::vector<int>{10, 10, 200}));
}

TEST(Resample, StrongReductionsStayNearTheSourceColours) {
  // Far beyond a 1/512 scale every kernel weight rounds to zero; the result must not go black.
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell, rfBSpline}) {
    SCOPED_TRACE(int(f));
    // 3000 to 2 columns is a 1500-fold reduction; RGBColor(200, 100, 50) lies in memory as 50,
    // 100, 200, which each output has to repeat exactly.
    TIEBitmap src(3000, 2, ie24RGB);
    src.Fill(RGBColor(200, 100, 50));
    auto out = Resampled(src, 2, 1, f);
    EXPECT_EQ(Samples(*out), (std::vector<int>{50, 100, 200, 50, 100, 200}));
  }
}

TEST(Resample, SizeRules) {
  struct Case {
    int32_t w, h;
    bool fit;
    int ew, eh;  // 0: unchanged image
  };
  // On the 200 x 100 image, -1 with height 50 gives width 50 x 200 / 100 = 100, and -1 with height
  // 1 gives width 2. Fitting scales by the smaller ratio: min(50/200, 50/100) = 1/4 for 50 x 50
  // and min(1000/200, 300/100) = 3 for 1000 x 300, so fitting also enlarges.
  const Case cases[] = {
      {0, 50, false, 200, 50},     // 0 keeps the width
      {-1, 50, false, 100, 50},    // -1 keeps the aspect ratio from the other value
      {-200, 30, false, 200, 30},  // other negatives are absolute values
      {50, -1, false, 50, 25},
      {-1, 0, false, 0, 0},        // aspect ratio of the kept height: the same image
      {-1, -1, false, 0, 0},       // nothing to go by
      {-5, -7, false, 0, 0},
      {200, 100, false, 0, 0},     // the current size
      {0, 0, false, 0, 0},
      {1, 0, false, 1, 100},
      {-1, 1, false, 2, 1},
      {50, 50, true, 50, 25},      // fitted into the box, proportions kept
      {1000, 300, true, 600, 300},
      {0, 50, true, 200, 50},      // fitting needs two positive sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "," << c.h << (c.fit ? " fit" : ""));
    // A fresh view for each case keeps the undo counts independent.
    TImageView view;
    ASSERT_TRUE(view.IEBitmap()->Allocate(200, 100, ie24RGB));
    view.IEBitmap()->Fill(clWhite);
    view.Proc().Resample(c.w, c.h, rfTriangle, c.fit);
    if (c.ew == 0) {
      EXPECT_EQ(view.IEBitmap()->Width(), 200);
      EXPECT_EQ(view.IEBitmap()->Height(), 100);
      // Requests that keep the size must also record no undo step.
      EXPECT_EQ(view.UndoCount(), 0);
    } else {
      EXPECT_EQ(view.IEBitmap()->Width(), c.ew);
      EXPECT_EQ(view.IEBitmap()->Height(), c.eh);
    }
  }
}

TEST(Resample, UndoRestoresAndProgressStaysOnTheCallingThread) {
  TImageView view;
  TIEBitmap* bmp = view.IEBitmap();
  ASSERT_TRUE(bmp->Allocate(300, 200, ie24RGB));
  // Each of the 900 bytes per row is x * 7 + y cut to a byte, so Undo has to restore every byte,
  // not just the size.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 900; ++x) bmp->Scanline(y)[x] = uint8_t(x * 7 + y);
  const std::vector<int> before = Samples(*bmp);
  std::vector<int> percents;
  const auto caller = std::this_thread::get_id();
  bool otherThread = false;
  // Progress reports have to arrive on the calling thread, never decrease, and end between 99 and
  // 100 percent.
  view.Proc().OnProgress = [&](TImageProc*, int p) {
    percents.push_back(p);
    otherThread |= std::this_thread::get_id() != caller;
  };
  int changes = 0;
  view.OnChange = [&] { ++changes; };
  view.Proc().Resample(150, 100, rfLanczos3);
  EXPECT_EQ(bmp->Width(), 150);
  EXPECT_EQ(changes, 1);
  // The undo caption records the requested width and height.
  EXPECT_EQ(view.UndoCaption(), "Resample 150, 100");
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(percents.empty());
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
  EXPECT_GE(percents.back(), 99);
  EXPECT_LE(percents.back(), 100);
  ASSERT_TRUE(view.Undo());
  EXPECT_EQ(Samples(*view.IEBitmap()), before);
}

TEST(Resample, FileBackedSourceGivesTheSameResult) {
  // A file-backed source is read by one worker; memory sources are split across workers.
  TIEBitmap mem;
  SourceA(mem);
  TIEBitmap file;
  // A threshold of 0 puts the pixels in file storage, which the next assertion confirms; the rows
  // are then copied byte for byte so both sources hold the same image.
  file.MemoryThreshold = 0;
  ASSERT_TRUE(file.Allocate(mem.Width(), mem.Height(), mem.PixelFormat()));
  ASSERT_EQ(file.Location(), ieFile);
  for (int y = 0; y < mem.Height(); ++y) std::memcpy(file.Scanline(y), mem.Scanline(y), size_t(mem.RowLength()));
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfProjectBW, rfNone}) {
    SCOPED_TRACE(int(f));
    // 9 x 7 enlarges both axes of the 6 x 4 source; the five filters cover the general, fast,
    // walk, projection and picking routes.
    auto a = Resampled(mem, 9, 7, f), b = Resampled(file, 9, 7, f);
    EXPECT_EQ(Samples(*a), Samples(*b));
  }
}

TEST(Resample, PixelFormatsOfTheResult) {
  // ie8p keeps palette and indices with picking and becomes colour otherwise.
  TIEBitmap pal(4, 2, ie8p);
  pal.SetPaletteEntry(3, TRGB{1, 2, 3});
  pal.SetPaletteEntry(9, TRGB{200, 100, 50});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) pal.Scanline(y)[x] = x < 2 ? 3 : 9;
  // 4 x 2 to 8 x 4 with rfNone doubles each pixel, so output column 7 comes from source column 3
  // (index 9) and output column 3 from source column 1 (index 3).
  auto picked = Resampled(pal, 8, 4, rfNone);
  ASSERT_EQ(picked->PixelFormat(), ie8p);
  EXPECT_EQ(picked->GetPaletteEntry(9), (TRGB{200, 100, 50}));
  EXPECT_EQ(picked->Scanline(3)[7], 9);
  EXPECT_EQ(picked->Scanline(0)[3], 3);
  pal.Fill(9);
  // Any other filter turns ie8p into ie24RGB; the uniform index 9 makes every output pixel exactly
  // entry 9's bytes.
  auto filtered = Resampled(pal, 2, 1, rfTriangle);
  ASSERT_EQ(filtered->PixelFormat(), ie24RGB);
  EXPECT_EQ(Samples(*filtered), (std::vector<int>{200, 100, 50, 200, 100, 50}));

  // Formats without a route of their own come back as ie24RGB, the walk falling back too.
  TIEBitmap cmyk(4, 4, ieCMYK);
  cmyk.Fill(0xFFFFFFFF);  // no ink: white
  for (TResampleFilter f : {rfLanczos3, rfBilinear, rfFastLinear}) {
    auto out = Resampled(cmyk, 2, 2, f);
    ASSERT_EQ(out->PixelFormat(), ie24RGB);
    const TRGB c = out->GetPixelRGB(1, 1);
    EXPECT_GE(std::min({c.r, c.g, c.b}), 240);
  }
  TIEBitmap flt(3, 3, ie32f);
  flt.FillFloat(1.0f);
  // ie32f keeps its format only with rfNone; rfMitchell turns it into ie24RGB.
  EXPECT_EQ(Resampled(flt, 6, 6, rfMitchell)->PixelFormat(), ie24RGB);
  EXPECT_EQ(Resampled(flt, 6, 6, rfNone)->PixelFormat(), ie32f);

  // A single pixel fills the whole result.
  TIEBitmap one(1, 1, ie24RGB);
  one.Fill(RGBColor(9, 8, 7));
  // The single source pixel has to reach all 15 outputs unchanged; RGBColor(9, 8, 7) reads back as
  // 7, 8, 9 in memory order.
  auto big = Resampled(one, 5, 3, rfLanczos3);
  std::vector<int> expected;
  for (int i = 0; i < 15; ++i) expected.insert(expected.end(), {7, 8, 9});
  EXPECT_EQ(Samples(*big), expected);
}

TEST(Resample, EveryFormatAndFilterGivesTheRuledFormatAndSize) {
  // Degenerate and lopsided sizes too: single rows and columns, one pixel, strong reductions.
  struct Sizes {
    int w, h, dw, dh;
  };
  const Sizes sizes[] = {{1, 1, 7, 3}, {5, 1, 1, 4}, {9, 7, 2, 2}, {3, 40, 17, 5}, {64, 3, 1, 1}};
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  for (TIEPixelFormat f : formats)
    for (int fi = rfNone; fi <= rfProjectWB; ++fi)
      for (const Sizes& z : sizes) {
        const TResampleFilter filter = TResampleFilter(fi);
        SCOPED_TRACE(testing::Message() << IEPixelFormatName(f) << " filter " << fi << " " << z.w << "x" << z.h
                                        << " -> " << z.dw << "x" << z.dh);
        TIEBitmap src(z.w, z.h, f);
        src.Fill(0x00808080);
        src.AlphaChannel()->Fill(200);
        auto out = Resampled(src, z.dw, z.dh, filter);
        const bool projection = filter == rfProjectBW || filter == rfProjectWB;
        const bool walk = filter == rfBilinear || filter == rfBicubic;
        // rfNone keeps the source format. Otherwise ie8g and ie16g keep theirs even under
        // projections, since that branch comes first. The walk keeps ieRGB48, projections give
        // ie1g, and everything else, ie8p included, gives ie24RGB.
        TIEPixelFormat expected = ie24RGB;
        if (filter == rfNone) expected = f;
        else if (f == ie8g || f == ie16g) expected = f;
        else if (walk && f == ieRGB48) expected = f;
        else if (projection) expected = ie1g;
        EXPECT_EQ(out->PixelFormat(), expected);
        EXPECT_EQ(out->Width(), z.dw);
        EXPECT_EQ(out->Height(), z.dh);
        // The alpha plane filled with 200 has to come out present and sized like the result for
        // every format, filter and size.
        ASSERT_TRUE(out->HasAlphaChannel());
        EXPECT_EQ(out->AlphaChannel()->Width(), z.dw);
        EXPECT_EQ(out->AlphaChannel()->Height(), z.dh);
      }
}

TEST(Resample, AlphaPlaneIsResampledWithTheSameFilter) {
  TIEBitmap src;
  SourceA(src);
  TIEBitmap alpha;
  Fill(alpha, 6, 4, ie8g, {0, 10, 20, 30, 40, 50, 255, 0, 255, 0, 255, 0, 9, 9, 9, 99, 99, 99, 5, 250, 5, 250, 5, 250});
  // AssignImage puts the 6 x 4 test plane into the source's alpha channel; its rows hold a ramp,
  // alternating 255 and 0, and repeated values.
  src.AlphaChannel()->AssignImage(alpha);
  for (TResampleFilter f : {rfNone, rfLanczos3, rfFastLinear, rfBilinear, rfBicubic}) {
    SCOPED_TRACE(int(f));
    auto out = Resampled(src, 4, 3, f);
    ASSERT_TRUE(out->HasAlphaChannel());
    ASSERT_EQ(out->AlphaChannel()->Width(), 4);
    ASSERT_EQ(out->AlphaChannel()->Height(), 3);
    auto plane = Resampled(alpha, 4, 3, f);
    // The alpha result has to equal the plane resampled alone as an ie8g image with the same
    // filter.
    EXPECT_EQ(Samples(*out->AlphaChannel()), Samples(*plane));
    // Full is false for this mixed plane and, below, true once every alpha sample is 255 before a
    // Lanczos enlargement.
    EXPECT_FALSE(out->AlphaChannel()->Full);
  }
  src.AlphaChannel()->Fill(255);
  auto opaque = Resampled(src, 9, 9, rfLanczos3);
  EXPECT_TRUE(opaque->AlphaChannel()->Full);
}

TEST(Resample, DpiHookResamplesInPlace) {
  // The global ResampleBitmap hook has to be installed and resample its argument in place, with
  // the same result as IEResampleBitmap into a separate bitmap.
  ASSERT_NE(IEGlobalSettings().ResampleBitmap, nullptr);
  TIEBitmap b;
  SourceA(b);
  auto expected = Resampled(b, 4, 3, rfLanczos3);
  IEGlobalSettings().ResampleBitmap(b, 4, 3, rfLanczos3);
  EXPECT_EQ(Samples(b), Samples(*expected));
}
