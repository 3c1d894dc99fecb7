/*
 * Checks colour quantization end to end. A TIEQuantizer is built over a bitmap, a wanted colour
 * count and a caller-owned palette array that it fills, and is then asked which palette index
 * answers a colour. Small hand-built images pin the exact-list, gray-ramp and source-palette
 * routes. A fixed synthetic test card drives the neural and box-split routes through golden
 * palettes and FNV-1a digests of every answer. The fixture resets the global quantizer settings
 * after each test, because several tests force a route through IEGlobalSettings() and later tests
 * rely on the automatic choice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

using TMethod = TIEQuantizer::TMethod;

// Packs red into bits 16-23, green into 8-15 and blue into 0-7, so r = 1, g = 2, b = 3 gives
// 0x010203, the same layout the cube loop below builds as (r << 16) | (g << 8) | b.
uint32_t Pack(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// A colourful test card: far more than 256 colours, fixed for every run.
TIEBitmap* Pattern(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // Bytes 2, 1 and 0 come from three different formulas so no channel copies another; at (1,
      // 1) they are 6, 1 and (255 - 3 + 5 + 1024) % 256 = 1.
      p[2] = uint8_t((x * 4 + y * 2) % 256);
      p[1] = uint8_t((x * y) % 256);
      // The + 1024 keeps the left operand of % non-negative while 3x stays at or below 1279 + 5y,
      // which holds for every width used here.
      p[0] = uint8_t((255 - x * 3 + y * 5 + 1024) % 256);
    }
  }
  return &b;
}

uint64_t Fnv(uint64_t h, uint32_t v) {
  // One FNV-1a step per byte of v, lowest byte first: XOR the byte in, then multiply by the 64-bit
  // FNV prime, so a digest changes with the order of values as well as their content.
  for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

// Digest of the palette and of the answer for every pixel, in row order.
struct Digest {
  // Both digests start from the 64-bit FNV offset basis; palette and answers are hashed apart so a
  // failing golden shows whether the palette or the lookup moved.
  uint64_t palette = 1469598103934665603ull, indexes = 1469598103934665603ull;
};
// Resizes pal to exactly colors entries, builds the quantizer over img, records the route it took,
// then hashes the whole palette followed by ColorIndex for each pixel in row order. Pixels are
// read three bytes at a time, so img has to be ie24RGB; an answer of -1 would hash as 0xFFFFFFFF.
Digest Quantize(TIEBitmap& img, int colors, std::vector<TRGB>& pal, TMethod& method) {
  pal.assign(size_t(colors), TRGB{});
  TIEQuantizer q(img, colors, 0, pal.data());
  method = q.Method();
  Digest d;
  for (const TRGB& c : pal) d.palette = Fnv(d.palette, Pack(c));
  for (int y = 0; y < img.Height(); ++y) {
    const uint8_t* p = img.Scanline(y);
    for (int x = 0; x < img.Width(); ++x, p += 3) d.indexes = Fnv(d.indexes, uint32_t(q.ColorIndex(TRGB{p[0], p[1], p[2]})));
  }
  return d;
}

class QuantizerSettings : public ::testing::Test {
 protected:
  // Restores -1 on both settings after each fixture test so a route forced with QuantizerChoice
  // cannot reach later tests; -1 is the automatic choice that MethodFollowsColourCountAndChoice
  // exercises.
  void TearDown() override {
    IEGlobalSettings().QuantizerChoice = -1;
    IEGlobalSettings().QuantizerSampling = -1;
  }
};

}  // namespace

TEST(Quantizer, ExactListKeepsOrderOfFirstAppearance) {
  const TRGB seq[] = {{9, 9, 200}, {0, 0, 0}, {9, 9, 200}, {255, 255, 255}, {1, 2, 3}, {0, 0, 0}};
  TIEBitmap b(3, 2, ie24RGB);
  // Pixel i goes to row i / 3, column i % 3, copying three bytes of the TRGB, so the six entries
  // fill the 3 x 2 image in reading order.
  for (int i = 0; i < 6; ++i) std::memcpy(b.Scanline(i / 3) + (i % 3) * 3, &seq[i], 3);
  // The 7-filled palette shows which entries the quantizer writes: six pixels with four distinct
  // colours may overwrite only slots 0-3.
  std::vector<TRGB> pal(16, TRGB{7, 7, 7});
  TIEQuantizer q(b, 16, 0, pal.data());
  ASSERT_EQ(q.Method(), TMethod::Exact);
  EXPECT_EQ(q.PaletteCount(), 4);
  const TRGB expected[] = {{9, 9, 200}, {0, 0, 0}, {255, 255, 255}, {1, 2, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pal[size_t(i)], expected[i]) << i;
    // Each answer is the colour's position in the first-appearance list; the repeated {9, 9, 200}
    // and {0, 0, 0} take no new slots.
    EXPECT_EQ(q.ColorIndex(expected[i]), i);
  }
  EXPECT_EQ(pal[4], (TRGB{7, 7, 7})) << "entries past the list keep the caller's values";
  // A colour missing from the exact list answers -1, unlike the source-palette route, which
  // answers the palette length.
  EXPECT_EQ(q.ColorIndex(TRGB{5, 5, 5}), -1);
}

TEST(Quantizer, GraySourcesGetAnEvenRamp) {
  // A gray 24-bit image with more levels than asked, and an 8-bit gray image.
  TIEBitmap rgb(256, 1, ie24RGB), gray(256, 1, ie8g);
  for (int x = 0; x < 256; ++x) {
    // Every x sets all three bytes to x, so the 24-bit row holds 256 gray levels, more than the 16
    // asked for, and still has to take the gray route.
    std::memset(rgb.Scanline(0) + 3 * x, x, 3);
    gray.Scanline(0)[x] = uint8_t(x);
  }
  for (TIEBitmap* b : {&rgb, &gray}) {
    std::vector<TRGB> pal(16);
    TIEQuantizer q(*b, 16, 0, pal.data());
    EXPECT_TRUE(q.IsGray());
    // Entry i is 16 i, the step being 256 / 16; the answers follow level / 16 truncated, so 15
    // maps to index 0 although 16 is nearer.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pal[size_t(i)], (TRGB{uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)}));
    EXPECT_EQ(q.ColorIndex(TRGB{255, 255, 255}), 15);
    EXPECT_EQ(q.ColorIndex(TRGB{15, 15, 15}), 0);
    EXPECT_EQ(q.ColorIndex(TRGB{16, 16, 16}), 1);
  }
  std::vector<TRGB> pal(3);
  // Three levels show how the step is rounded: the entries sit 85 apart instead of being spread to
  // reach 255.
  TIEQuantizer q3(rgb, 3, 0, pal.data());
  EXPECT_EQ(pal[1].r, 85);  // 256 / 3, truncated
  EXPECT_EQ(pal[2].r, 170);
}

TEST(Quantizer, PaletteSourceKeepsItsPalette) {
  TIEBitmap b(2, 1, ie8p);
  b.SetPaletteEntry(0, TRGB{10, 20, 30});
  b.SetPaletteEntry(1, TRGB{40, 50, 60});
  // Entry 2 duplicates entry 0, so the lookup has to prefer the lower index.
  b.SetPaletteEntry(2, TRGB{10, 20, 30});
  std::vector<TRGB> pal(4);
  // An ie8p source takes the source-palette route, and its entries are copied into pal by index.
  TIEQuantizer q(b, 4, 0, pal.data());
  EXPECT_EQ(q.Method(), TMethod::SourcePalette);
  EXPECT_EQ(pal[1], (TRGB{40, 50, 60}));
  EXPECT_EQ(q.ColorIndex(TRGB{10, 20, 30}), 0) << "first identical entry";
  EXPECT_EQ(q.ColorIndex(TRGB{1, 1, 1}), 256) << "absent colour answers the palette length";
}

TEST_F(QuantizerSettings, MethodFollowsColourCountAndChoice) {
  TIEBitmap img;
  Pattern(img, 40, 30);
  // Under the automatic choice (-1), 128 colours gives Neural and 127 gives BoxSplit; choice 0
  // forces Neural and choice 1 forces BoxSplit whatever the count.
  struct Case {
    int choice, colors;
    TMethod method;
  } cases[] = {
      {-1, 128, TMethod::Neural}, {-1, 127, TMethod::BoxSplit}, {0, 16, TMethod::Neural}, {1, 256, TMethod::BoxSplit},
  };
  for (const Case& c : cases) {
    // The choice is set before each construction, and TearDown puts it back after the whole loop.
    IEGlobalSettings().QuantizerChoice = c.choice;
    std::vector<TRGB> pal(static_cast<size_t>(c.colors));
    TIEQuantizer q(img, c.colors, 0, pal.data());
    EXPECT_EQ(q.Method(), c.method) << c.choice << " " << c.colors;
  }
}

// Golden palettes: any change to the learning, the splitting or the searches shows here. The
// values were cross-checked against an independent transcription of the rules.
TEST_F(QuantizerSettings, NeuralNetworkGolden) {
  TIEBitmap img;
  Pattern(img, 61, 47);  // 2867 pixels: sampling factor 2
  std::vector<TRGB> pal;
  TMethod method;
  // With the automatic choice, 256 colours takes the neural route; the three spot-checked entries
  // locate a failure before the whole-palette digest does.
  Digest d = Quantize(img, 256, pal, method);
  ASSERT_EQ(method, TMethod::Neural);
  EXPECT_EQ(pal[0], (TRGB{92, 227, 83}));
  EXPECT_EQ(pal[1], (TRGB{94, 223, 81}));
  EXPECT_EQ(pal[255], (TRGB{45, 179, 133}));
  EXPECT_EQ(d.palette, 5656227508927060770ull);
  EXPECT_EQ(d.indexes, 16626939604456947621ull);
}

TEST_F(QuantizerSettings, NeuralAnswersEqualTheGreenIndexedWalk) {
  // Many networks (sizes, images) and every colour of a coarse cube plus random ones; ties between
  // neurons at equal distance are common on the cube's grid.
  uint32_t seed = 12345;
  // A fixed 32-bit LCG keeps the random colours identical on every run; next() >> 8 keeps the top
  // 24 bits as a packed colour.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int colors : {16, 128, 256, 300}) {
    TIEBitmap img;
    // Widths 42, 42, 44 and 46 (40 + colors % 7) give each network a slightly different training
    // image, and 300 checks a network larger than 256 entries.
    Pattern(img, 40 + colors % 7, 30);
    IEGlobalSettings().QuantizerChoice = 0;
    std::vector<TRGB> pal(static_cast<size_t>(colors));
    TIEQuantizer q(img, colors, 0, pal.data());
    ASSERT_EQ(q.Method(), TMethod::Neural);
    // Red and blue every 17 (16 values, 0 to 255) and green every 5 (52 values) make 13312 evenly
    // spaced colours whose ties ColorIndex has to break exactly as WalkColorIndex does.
    for (uint32_t r = 0; r < 256; r += 17)
      for (uint32_t g = 0; g < 256; g += 5)
        for (uint32_t b = 0; b < 256; b += 17) {
          uint32_t c = (r << 16) | (g << 8) | b;
          ASSERT_EQ(q.ColorIndex(c), q.WalkColorIndex(c)) << colors << " " << std::hex << c;
        }
    for (int i = 0; i < 20000; ++i) {
      uint32_t c = next() >> 8;
      ASSERT_EQ(q.ColorIndex(c), q.WalkColorIndex(c)) << colors << " " << std::hex << c;
    }
  }
}

TEST_F(QuantizerSettings, NeuralNetworkOnImagesSmallerThanItsStep) {
  // 143 pixels: every sampling step wraps around the image more than once.
  TIEBitmap img;
  // 13 x 11 = 143 pixels; choice 0 forces the neural route for 100 colours, below its automatic
  // threshold.
  Pattern(img, 13, 11);
  IEGlobalSettings().QuantizerChoice = 0;
  std::vector<TRGB> pal;
  TMethod method;
  Digest d = Quantize(img, 100, pal, method);
  ASSERT_EQ(method, TMethod::Neural);
  EXPECT_EQ(d.palette, 12040397770310552562ull);
  EXPECT_EQ(d.indexes, 17734198769985232818ull);
}

TEST_F(QuantizerSettings, BoxSplitGolden) {
  TIEBitmap img;
  Pattern(img, 61, 47);
  std::vector<TRGB> pal;
  TMethod method;
  // 16 colours under the automatic choice falls below 128 and takes the box-split route.
  Digest d = Quantize(img, 16, pal, method);
  ASSERT_EQ(method, TMethod::BoxSplit);
  EXPECT_EQ(pal[0], (TRGB{48, 40, 48}));
  EXPECT_EQ(pal[15], (TRGB{144, 48, 208}));
  EXPECT_EQ(d.palette, 10095793267418947691ull);
  EXPECT_EQ(d.indexes, 15742395943696158476ull);
}

TEST_F(QuantizerSettings, BoxSplitPaletteStaysOnTheFiveBitGrid) {
  // Byte 0 runs 255 down to 192, byte 1 runs 192 to 255 and byte 2 stays 255, a narrow range where
  // any rounding off the grid would show.
  TIEBitmap img(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = img.Scanline(y) + 3 * x;
      p[0] = uint8_t(255 - x);
      p[1] = uint8_t(192 + (y & 63));
      p[2] = 255;
    }
  for (int colors : {4, 16, 64, 100}) {
    IEGlobalSettings().QuantizerChoice = 1;
    std::vector<TRGB> pal(static_cast<size_t>(colors));
    TIEQuantizer q(img, colors, 0, pal.data());
    ASSERT_EQ(q.Method(), TMethod::BoxSplit);
    // The box split may return fewer entries than asked, so only the first PaletteCount entries
    // are checked.
    ASSERT_LE(q.PaletteCount(), colors);
    for (int i = 0; i < q.PaletteCount(); ++i)
      for (uint8_t v : {pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b}) {
        // Multiples of 8 no higher than 248 are exactly the values with only the top five bits
        // set.
        EXPECT_LE(v, 248);
        EXPECT_EQ(v % 8, 0);
      }
  }
}

TEST_F(QuantizerSettings, MapRowAnswersLikeColorIndex) {
  TIEBitmap img, gray(50, 3, ie24RGB), few(50, 3, ie24RGB);
  Pattern(img, 50, 30);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 50; ++x) {
      // The gray rows hold 0 to 245 in steps of 5 with all three bytes equal, so 16 colours takes
      // the gray route.
      std::memset(gray.Scanline(y) + 3 * x, x * 5, 3);
      std::memset(few.Scanline(y) + 3 * x, (x / 7) * 30, 3);
      // The few rows hold eight levels (x / 7) * 30 with byte 0 replaced by the row number, at
      // most 24 distinct colours, so 64 colours keeps the exact route.
      few.Scanline(y)[3 * x] = uint8_t(y);
    }
  struct Case {
    TIEBitmap* img;
    int colors;
    TMethod method;
  } cases[] = {{&img, 256, TMethod::Neural},
               {&img, 16, TMethod::BoxSplit},
               {&gray, 16, TMethod::Gray},
               {&few, 64, TMethod::Exact}};
  for (const Case& c : cases) {
    std::vector<TRGB> pal(static_cast<size_t>(c.colors));
    TIEQuantizer q(*c.img, c.colors, 0, pal.data());
    ASSERT_EQ(q.Method(), c.method);
    std::vector<uint8_t> row(static_cast<size_t>(c.img->Width()));
    for (int y = 0; y < c.img->Height(); ++y) {
      const uint8_t* p = c.img->Scanline(y);
      // MapRow writes one byte per pixel for a whole scanline; each byte has to equal ColorIndex
      // for the same three bytes, on all four routes.
      q.MapRow(p, c.img->Width(), row.data());
      for (int x = 0; x < c.img->Width(); ++x)
        ASSERT_EQ(row[size_t(x)], q.ColorIndex(TRGB{p[3 * x], p[3 * x + 1], p[3 * x + 2]})) << x << "," << y;
    }
  }
}

TEST(Quantizer, CoreConversionToPaletteUsesIt) {
  TIEBitmap b(4, 1, ie24RGB);
  const TRGB colors[] = {{1, 2, 3}, {200, 100, 50}, {1, 2, 3}, {0, 0, 255}};
  // Four three-byte TRGB values fill the 4 x 1 row exactly.
  std::memcpy(b.Scanline(0), colors, sizeof colors);
  // Converting to ie8p goes through the quantizer: three distinct colours take slots in
  // first-appearance order, so the repeated {1, 2, 3} reuses index 0.
  b.ConvertPixelFormat(ie8p);
  ASSERT_EQ(b.PixelFormat(), ie8p);
  const uint8_t expected[] = {0, 1, 0, 2};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(b.Scanline(0)[x], expected[x]);
    EXPECT_EQ(b.GetPaletteEntry(expected[x]), colors[x]);
  }
}
