/*
 * Checks TIEBitmap::ConvertPixelFormat against hand-worked byte results on one-row images. It then
 * covers the two black-and-white methods, palette building, keeping alpha and file storage, and
 * leaving the image unchanged when storage for the new format can't be had. MakeFormatAllowed's
 * choice from an allowed set, FillColor's agreement with conversion, and the use of the
 * IEGlobalSettings luminance weights come last. Tests that change global settings hold a
 * GlobalsGuard while they run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"
#include "tests/core/globals_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs 16-bit samples in host byte order, the order the bitmap stores them in; on a little-endian
// machine Words({0x1234}) gives 34 12.
Bytes Words(std::initializer_list<uint16_t> ws) {
  Bytes b(ws.size() * 2);
  std::memcpy(b.data(), ws.begin(), b.size());
  return b;
}

// The same for 32-bit floats, used as ie32f samples.
Bytes Floats(std::initializer_list<float> fs) {
  Bytes b(fs.size() * 4);
  std::memcpy(b.data(), fs.begin(), b.size());
  return b;
}

// Copies only the first n bytes of row 0, so row padding never enters the comparison.
Bytes FirstRow(TIEBitmap& b, size_t n) { return Bytes(b.Scanline(0), b.Scanline(0) + n); }

}  // namespace

TEST(BitmapConvert, ConversionRules) {
  GlobalsGuard guard;
  IEGlobalSettings().CmykColorManagement = false;  // the plain formula
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    TIEPixelFormat from;
    int width;
    Bytes pixels;
    TIEPixelFormat to;
    Bytes expected;
    // A range of 0 to 0 leaves gray sources unscaled: a 16-bit value then gives its high byte,
    // 0x12F4 becoming 0x12.
    double grayLow = 0, grayHigh = 0;
  } cases[] = {
      {"1g white, black", ie1g, 2, {0x80}, ie24RGB, {255, 255, 255, 0, 0, 0}},
      {"1g to palette", ie1g, 3, {0xA0}, ie8p, {1, 0, 1}},
      {"palette entry", ie8p, 2, {5, 6}, ie24RGB, {1, 2, 3, 0, 0, 0}},
      {"gray", ie8g, 1, {0x40}, ie24RGB, {0x40, 0x40, 0x40}},
      {"gray range", ie8g, 4, {100, 10, 200, 150}, ie24RGB, {127, 127, 127, 0, 0, 0, 255, 255, 255, 255, 255, 255}, 50.9, 150.2},
      {"gray 16 high byte", ie16g, 1, Words({0x12F4}), ie24RGB, {0x12, 0x12, 0x12}},
      {"gray 16 range", ie16g, 1, Words({0x1800}), ie24RGB, {127, 127, 127}, 0x1000, 0x2000},
      {"float", ie32f, 5, Floats({0.5f, 1.5f, -1.0f, nan, 1.0f}), ie24RGB,
       {127, 127, 127, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
      {"cmyk plain", ieCMYK, 2, {255, 128, 0, 255, 255, 255, 255, 128}, ie24RGB, {0, 128, 255, 128, 128, 128}},
      {"rgb48", ieRGB48, 1, Words({0xFF00, 0x8000, 0x0000}), ie24RGB, {0x00, 0x80, 0xFF}},
      {"32RGB drops the fourth byte", ie32RGB, 1, {1, 2, 3, 4}, ie24RGB, {1, 2, 3}},
      {"luminance", ie24RGB, 1, {50, 100, 200}, ie8g, {117}},
      {"16-bit luminance", ie24RGB, 2, {50, 100, 200, 255, 255, 255}, ie16g, Words({30184, 65535})},
      {"float luminance", ie24RGB, 1, {255, 255, 255}, ie32f, Floats({1.0f})},
      {"rgb48 widened", ie24RGB, 1, {0x00, 0x80, 0xFF}, ieRGB48, Words({0xFFFF, 0x8080, 0x0000})},
      {"32RGB opaque fourth byte", ie24RGB, 1, {1, 2, 3}, ie32RGB, {1, 2, 3, 255}},
      {"lab white", ie24RGB, 1, {255, 255, 255}, ieCIELab, {255, 0, 0}},
      {"lab black", ieCIELab, 1, {0, 0, 0}, ie24RGB, {0, 0, 0}},
      // Any other pair goes through ie24RGB.
      {"palette to gray", ie8p, 1, {5}, ie8g, {(3 * 21 + 2 * 71 + 1 * 8) / 100}},
      {"1g to 16g", ie1g, 1, {0x80}, ie16g, Words({65535})},
      {"cmyk to gray", ieCMYK, 1, {255, 128, 0, 255}, ie8g, {(255 * 21 + 128 * 71) / 100}},
      {"rgb48 to 32RGB", ieRGB48, 1, Words({0xFF00, 0x8000, 0x0000}), ie32RGB, {0x00, 0x80, 0xFF, 255}},
  };
  // 0xA0 is bits 1010, so three 1-bit pixels become palette indices 1, 0, 1. 24-bit rows hold
  // blue, green, red while ieRGB48 holds red, green, blue, so words FF00 8000 0000 become bytes 00
  // 80 FF, and widening multiplies by 257 (0x80 to 0x8080). Luminance weighs red 21, green 71,
  // blue 8 out of 100: bytes 50 100 200 give (200*21 + 100*71 + 50*8) / 100 = 117.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap b(c.width, 1, c.from);
    std::memcpy(b.Scanline(0), c.pixels.data(), c.pixels.size());
    // Entry 5 is set for every case, though only palette sources read it; entry 6 stays black.
    b.SetPaletteEntry(5, TRGB{1, 2, 3});
    b.GrayRangeLow = c.grayLow;
    b.GrayRangeHigh = c.grayHigh;
    // With range 0x1000 to 0x2000, 0x1800 sits halfway and gives 127, that is 255/2 rounded down;
    // floats round down as well, 0.5 giving 127, and clamp, with 1.5 at 255 and -1 and NaN at 0.
    b.ConvertPixelFormat(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to);
    ASSERT_EQ(b.Width(), c.width);
    EXPECT_EQ(FirstRow(b, c.expected.size()), c.expected);
    // A gray source's range is used up by the conversion and reset to 0; other sources keep the
    // range they were given.
    EXPECT_EQ(b.GrayRangeLow, (c.from == ie8g || c.from == ie16g) ? 0 : c.grayLow);
  }
}

TEST(BitmapConvert, OneBitPaletteIsBlackThenWhite) {
  TIEBitmap b(1, 1, ie1g);
  // A single pixel is enough, since only the palette that conversion builds is checked.
  b.ConvertPixelFormat(ie8p);
  EXPECT_EQ(b.GetPaletteEntry(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPaletteEntry(1), (TRGB{255, 255, 255}));
}

TEST(BitmapConvert, BlackAndWhiteMethods) {
  // Ordered dither: gray 128 gives level 32, white where the first column of T is below it.
  TIEBitmap dither(8, 2, ie24RGB);
  dither.Fill(RGBColor(128, 128, 128));
  dither.BlackAndWhiteMethod = 0;
  // Bits pack high bit first: white at columns 0, 2, 4, 6 of row 0 gives 10101010, and white at
  // columns 1, 3, 5, 7 of row 1 gives 01010101.
  dither.ConvertPixelFormat(ie1g);
  EXPECT_EQ(dither.Scanline(0)[0], 0xAA);  // T[x][0] = 0 48 12 60 3 51 15 63
  EXPECT_EQ(dither.Scanline(1)[0], 0x55);  // T[x][1] = 32 16 44 28 35 19 47 31

  // Threshold at the luminance of the average colour (here 100).
  TIEBitmap threshold(4, 1, ie24RGB);
  const uint8_t grays[4] = {10, 200, 100, 90};
  for (int x = 0; x < 4; ++x) std::memset(threshold.Scanline(0) + 3 * x, grays[x], 3);
  threshold.BlackAndWhiteMethod = 1;
  threshold.ConvertPixelFormat(ie1g);
  // The average luminance is (10+200+100+90)/4 = 100; 200 and 100 are at or above it and turn
  // white, giving bits 0110 in the high nibble, 0x60, so a pixel equal to the threshold counts as
  // white.
  EXPECT_EQ(threshold.Scanline(0)[0], 0x60);
}

TEST(BitmapConvert, PaletteConversionRoundTripsFewColours) {
  TIEBitmap b(5, 3, ie24RGB);
  b.Fill(clWhite);
  b.SetPixelRGB(2, 1, TRGB{0, 0, 0});
  // Two colours fit a palette exactly, so converting back must give the same pixels.
  b.ConvertPixelFormat(ie8p);
  ASSERT_EQ(b.PixelFormat(), ie8p);
  b.ConvertPixelFormat(ie24RGB);
  EXPECT_EQ(b.GetPixelRGB(2, 1), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPixelRGB(4, 2), (TRGB{255, 255, 255}));
}

TEST(BitmapConvert, ConversionKeepsAlphaAndWorksInFileStorage) {
  TIEBitmap b;
  // A threshold of 0 forces file storage, and both conversions must keep the bitmap there.
  b.MemoryThreshold = 0;
  ASSERT_TRUE(b.Allocate(3, 4, ie24RGB));
  ASSERT_EQ(b.Location(), ieFile);
  for (int y = 0; y < 4; ++y) b.SetPixelRGB(1, y, TRGB{uint8_t(y), 0, 0});
  b.AlphaChannel()->Scanline(3)[2] = 42;
  // Widening multiplies each byte by 257 and narrowing takes the high byte, so the detour through
  // ieRGB48 returns every byte unchanged.
  b.ConvertPixelFormat(ieRGB48);
  b.ConvertPixelFormat(ie24RGB);
  EXPECT_EQ(b.Location(), ieFile);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(b.GetPixelRGB(1, y), (TRGB{uint8_t(y), 0, 0}));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Scanline(3)[2], 42);
}

TEST(BitmapConvert, FailedConversionKeepsTheImage) {
  GlobalsGuard guard;
  TIEBitmap b(100, 100, ie8g);
  b.Fill(77);
  // The ie24RGB buffer needs 300 bytes per row, 30000 in all, far over the 1000-byte block limit,
  // and file fallback is off, so no storage for the new format can be obtained and the old pixels
  // must stay.
  IEGlobalSettings().MaxMemoryBlock = 1000;
  IEGlobalSettings().FileFallback = false;
  b.ConvertPixelFormat(ie24RGB);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.Scanline(99)[99], 77);
}

TEST(BitmapConvert, MakeFormatAllowedFollowsThePreferenceRows) {
  struct Case {
    TIEPixelFormat current;
    TIEPixelFormatSet allowed;
    TIEPixelFormat expected;
  } cases[] = {
      {ie1g, {ie24RGB, ie16g}, ie16g},
      {ie8p, {ieCIELab, ieRGB48}, ieRGB48},
      {ie8g, {ie24RGB, ie32f}, ie32f},
      {ie16g, {ie24RGB, ie8g}, ie8g},
      {ie24RGB, {ie8g, ie8p}, ie8p},
      {ie32f, {ie24RGB, ieCIELab}, ie24RGB},
      {ieCMYK, {ie8g, ieCIELab}, ieCIELab},
      {ieRGB48, {ie16g, ieCMYK}, ieCMYK},
      {ieCIELab, {ie8g, ieRGB48}, ieRGB48},
      {ie32RGB, {ie8g, ieRGB48}, ieRGB48},
      {ie24RGB, {ie1g, ie32RGB}, ie32RGB},  // none in the row: the highest format of the set
      {ie8p, {ie1g, ie16g}, ie16g},
      {ie24RGB, {}, ie24RGB},  // an empty set allows everything
      {ie8g, {ie8g, ie1g}, ie8g},
  };
  // The expected format comes from a fixed preference order per current format: from ie1g, ie16g
  // beats ie24RGB, and a set holding the current format keeps it, as the last case shows.
  for (const auto& c : cases) {
    TIEBitmap b(2, 2, c.current);
    EXPECT_TRUE(b.MakeFormatAllowed(c.allowed)) << IEPixelFormatName(c.current);
    EXPECT_EQ(b.PixelFormat(), c.expected) << IEPixelFormatName(c.current);
  }
  TIEBitmap b(2, 2, ie24RGB);
  // With false as the second argument the call returns false and converts nothing, even though
  // ie8g could be reached from ie24RGB.
  EXPECT_FALSE(b.MakeFormatAllowed({ie8g}, false));
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
}

TEST(BitmapConvert, FillColorSpeaksEachFormat) {
  GlobalsGuard guard;
  IEGlobalSettings().CmykColorManagement = false;
  const TColor orange = RGBColor(255, 128, 0);
  TIEBitmap p(2, 1, ie8p);
  // TRGB lists blue, green, red, so entry 1 is red 250, green 120, blue 10, far nearer the orange
  // than black is.
  p.SetPaletteEntry(0, TRGB{0, 0, 0});
  p.SetPaletteEntry(1, TRGB{10, 120, 250});
  p.FillColor(orange);
  EXPECT_EQ(p.Scanline(0)[1], 1);  // the nearest entry
  for (TIEPixelFormat f : {ie1g, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ie32RGB}) {
    TIEBitmap b(3, 2, f);
    b.FillColor(orange);
    const TRGB got = b.GetPixelRGB(2, 1);
    TIEBitmap ref(1, 1, ie24RGB);
    ref.Fill(orange);
    ref.ConvertPixelFormat(f);
    // Filling directly must land on the same colour as filling ie24RGB and converting, so each
    // format's fill agrees with ConvertPixelFormat.
    EXPECT_EQ(got, ref.GetPixelRGB(0, 0)) << IEPixelFormatName(f);
  }
}

// Grey levels, black-and-white thresholds and fills all weigh the channels by the library-wide
// weights: with all the weight on red, green counts as black and red as white.
TEST(BitmapConvert, LuminanceFollowsTheLibraryWeights) {
  GlobalsGuard guard;
  TIEGlobalSettings& gs = IEGlobalSettings();
  // With all the weight on red, pure red has luminance 255 and pure green 0.
  gs.LumaWeightR = 100;
  gs.LumaWeightG = 0;
  gs.LumaWeightB = 0;
  // Left half pure green, right half pure red.
  auto twoHalves = [](TIEBitmap& b) {
    ASSERT_TRUE(b.Allocate(8, 2, ie24RGB));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) b.SetPixelRGB(x, y, x < 4 ? TRGB{0, 255, 0} : TRGB{0, 0, 255});
  };
  TIEBitmap b;
  twoHalves(b);
  b.BlackAndWhiteMethod = 1;  // threshold at the average's luminance
  b.ConvertPixelFormat(ie1g);
  // The average colour's luminance is about 127 at these weights; the four green columns fall
  // below it and go black, the four red ones go white, giving bits 00001111.
  EXPECT_EQ(b.Scanline(0)[0], 0x0F);
  EXPECT_EQ(b.Scanline(1)[0], 0x0F);
  TIEBitmap g;
  twoHalves(g);
  g.ConvertPixelFormat(ie8g);
  EXPECT_EQ(g.Scanline(0)[0], 0);
  EXPECT_EQ(g.Scanline(0)[7], 255);
  TIEBitmap fill;
  ASSERT_TRUE(fill.Allocate(8, 1, ie1g));
  fill.FillColor(RGBColor(255, 0, 0));  // red: white at these weights, black at the usual ones
  EXPECT_EQ(fill.Scanline(0)[0], 0xFF);
}
