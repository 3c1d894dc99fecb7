/*
 * Tests TImageProc's colour reduction, ordered black-and-white dithering and 1-bit promotion on
 * small synthetic bitmaps. Helpers build flat or gradient 24-bit images and read back single bits,
 * raw rows or the set of distinct colours. Most tests attach a bitmap to a TImageProc, run one
 * operation and compare the result with exact pixel values. One test goes through TImageView
 * instead, to check undo entries, change notifications and progress reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "imaging/core/dither.h"
#include "imaging/proc/imageview.h"

namespace {

void FillRGB(TIEBitmap& b, int w, int h, TRGB c) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(b.Scanline(y) + 3 * x, &c, 3);
}

// Deterministic gradient with many distinct colours; the uint8_t casts wrap each channel modulo
// 256, e.g. x=10, y=2 gives bytes 52, 17, 5.
void Photo(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = uint8_t(x * 5 + y);
      p[1] = uint8_t(y * 7 + x / 3);
      p[2] = uint8_t((x * y) >> 2);
    }
}

// 1-bit rows pack eight pixels per byte, most significant bit first: x=10 reads byte 1 with mask
// 0x20.
bool Bit(TIEBitmap& b, int x, int y) { return b.Scanline(y)[x >> 3] & (0x80 >> (x & 7)); }

// Whole rows byte for byte, so equal results mean equal pixel data in the same layout, including
// for 1-bit images.
std::vector<uint8_t> Pixels(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.RowLength());
  return out;
}

// Packs the three bytes into one key, so the set's size is the number of distinct colours; only
// meaningful for 24-bit bitmaps.
std::set<uint32_t> Colors(TIEBitmap& b) {
  std::set<uint32_t> s;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = b.Scanline(y) + 3 * x;
      s.insert(p[0] | (p[1] << 8) | (p[2] << 16));
    }
  return s;
}

}  // namespace

TEST(ColorReduce, ReduceColorsLimitsTheColourCount) {
  for (int n : {4, 16, 100, 256}) {
    TIEBitmap b;
    Photo(b, 120, 90);
    TImageProc proc;
    proc.AttachBitmap(&b);
    proc.ReduceColors(n, false);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_LE(int(Colors(b).size()), n) << n;
  }
}

TEST(ColorReduce, ReduceColorsKeepsImagesThatAlreadyFit) {
  TIEBitmap b;
  Photo(b, 64, 48);
  std::vector<uint8_t> before = Pixels(b);
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.ReduceColors(65536, false);  // above the quantizer's range
  EXPECT_EQ(Pixels(b), before);

  TIEBitmap ten(10, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) std::memset(ten.Scanline(y) + 3 * x, 20 * x, 3);
  ten.Scanline(1)[0] = 7;  // one non-gray pixel so the exact list applies
  before = Pixels(ten);
  proc.AttachBitmap(&ten);
  proc.ReduceColors(16, false);
  EXPECT_EQ(Pixels(ten), before);
}

// With 16 colours the expected grays match flooring to a multiple of 16: 40 becomes 32 and 255
// becomes 240.
TEST(ColorReduce, ReduceColorsOnGrayUsesTheRamp) {
  TIEBitmap b(256, 2, ie24RGB);
  for (int x = 0; x < 256; ++x) std::memset(b.Scanline(0) + 3 * x, x, 3), std::memset(b.Scanline(1) + 3 * x, 255 - x, 3);
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.ReduceColors(16, false);
  EXPECT_EQ(b.Scanline(0)[3 * 255], 240) << "white";
  EXPECT_EQ(b.Scanline(0)[0], 0) << "black";
  EXPECT_EQ(b.Scanline(0)[3 * 40 + 2], 32);
}

// Even with a count above the quantizer's range, the palette image is expanded, and its one
// indexed pixel keeps its palette colour.
TEST(ColorReduce, PaletteImagesBecomeTrueColour) {
  TIEBitmap b(2, 1, ie8p);
  b.SetPaletteEntry(1, TRGB{1, 2, 3});
  b.Scanline(0)[0] = 1;
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.ReduceColors(65536, false);
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{1, 2, 3}));
}

TEST(ColorReduce, OrderedBlackWhiteThresholds) {
  struct Case {
    TRGB color;
    int whiteCount;  // of the 64 matrix cells
  } cases[] = {
      {{255, 255, 255}, 64},
      {{0, 0, 0}, 0},
      {{251, 251, 251}, 64},  // near white: always white
      {{250, 250, 250}, 62},  // level 62: black where the matrix holds 62 or 63
      {{128, 128, 128}, 32},  // level 32
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    FillRGB(b, 8, 8, c.color);
    TImageProc proc;
    proc.AttachBitmap(&b);
    proc.OrderedBlackWhite();
    ASSERT_EQ(b.PixelFormat(), ie1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) white += Bit(b, x, y);
    EXPECT_EQ(white, c.whiteCount) << int(c.color.r);
  }
  TIEBitmap b;
  FillRGB(b, 8, 8, TRGB{250, 250, 250});
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.OrderedBlackWhite();
  // A pixel is white exactly where the matrix entry, indexed [x][y], is below the level 62.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Bit(b, x, y), IEOrderedDither8x8[x][y] < 62) << x << "," << y;
}

// Asking for two colours must give the same 1-bit rows as calling the dither directly on an
// identical image.
TEST(ColorReduce, TwoColoursMeansOrderedBlackWhite) {
  TIEBitmap a, b;
  Photo(a, 37, 21);
  Photo(b, 37, 21);
  TImageProc pa, pb;
  pa.AttachBitmap(&a);
  pb.AttachBitmap(&b);
  pa.ReduceColors(2, false);
  pb.OrderedBlackWhite();
  ASSERT_EQ(a.PixelFormat(), ie1g);
  EXPECT_EQ(Pixels(a), Pixels(b));
}

// 0xA5 is 10100101 and the top three bits of 0xE0 are 111, giving row 0; in row 1, 0x20 sets bit 2
// of byte 1, which is pixel 10.
TEST(ColorReduce, PromoteTo24BitExpandsOnlyOneBitImages) {
  TIEBitmap b(11, 2, ie1g);  // a partial last byte
  b.Scanline(0)[0] = 0xA5;
  b.Scanline(0)[1] = 0xE0;
  b.Scanline(1)[0] = 0x00;
  b.Scanline(1)[1] = 0x20;
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.PromoteTo24Bit();
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  const char* row0 = "10100101111";
  const char* row1 = "00000000001";
  for (int x = 0; x < 11; ++x) {
    EXPECT_EQ(b.GetPixelRGB(x, 0).g, row0[x] == '1' ? 255 : 0) << x;
    EXPECT_EQ(b.GetPixelRGB(x, 1).r, row1[x] == '1' ? 255 : 0) << x;
  }
}

TEST(ColorReduce, ViewGetsUndoRepaintAndProgress) {
  TImageView view;
  Photo(*view.IEBitmap(), 40, 30);
  const std::vector<uint8_t> original = Pixels(*view.IEBitmap());
  int changes = 0;
  view.OnChange = [&] { ++changes; };
  std::vector<int> progress;
  view.Proc().OnProgress = [&](TImageProc*, int pc) { progress.push_back(pc); };

  view.Proc().ReduceColors(8, false);
  EXPECT_EQ(view.UndoCount(), 1);
  EXPECT_EQ(changes, 1);
  // One report per row of the 30-row image, rising to 98 rather than 100.
  ASSERT_EQ(progress.size(), 30u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 98);  // trunc(100 * 30 / 30.5)
  ASSERT_TRUE(view.Undo());
  EXPECT_EQ(Pixels(*view.IEBitmap()), original);

  // No change, no undo entry: PromoteTo24Bit of a true-colour image.
  changes = 0;
  view.Proc().PromoteTo24Bit();
  EXPECT_EQ(view.UndoCount(), 0);
  EXPECT_EQ(changes, 0);

  // Two real changes notify twice, yet the undo count stays at one and its caption names the
  // latest operation.
  view.Proc().OrderedBlackWhite();
  view.Proc().PromoteTo24Bit();
  EXPECT_EQ(view.UndoCount(), 1);
  EXPECT_EQ(view.UndoCaption(), "Promote to 24 bit");
  EXPECT_EQ(changes, 2);
}

// Nine pixels wide, so the 1-bit image has a partial last byte; the alpha value at (8, 1) must
// survive both conversions.
TEST(ColorReduce, AlphaSurvivesFormatChanges) {
  TIEBitmap b;
  FillRGB(b, 9, 2, TRGB{255, 255, 255});
  b.AlphaChannel()->Scanline(1)[8] = 17;
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.OrderedBlackWhite();
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Scanline(1)[8], 17);
  proc.PromoteTo24Bit();
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Scanline(1)[8], 17);
  EXPECT_EQ(b.GetPixelRGB(8, 1), (TRGB{255, 255, 255}));
}

// A bitmap never allocated stays undefined through all three operations, with no exception.
TEST(ColorReduce, EmptyImagesAreLeftAlone) {
  TIEBitmap b;
  TImageProc proc;
  proc.AttachBitmap(&b);
  proc.ReduceColors(16, false);
  proc.OrderedBlackWhite();
  proc.PromoteTo24Bit();
  EXPECT_EQ(b.PixelFormat(), ieUndefined);
}
