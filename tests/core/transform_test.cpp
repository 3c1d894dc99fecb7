/*
 * Tests orientation, quarter-turn and flip transforms on TIEBitmap in three ways. A 3 x 2 gray
 * grid is checked against results written out by hand. Every pixel format from ie1g to ie32RGB,
 * and then three storage setups, are checked pixel by pixel through Source's mapping. A palette
 * and the Full flag must survive a quarter turn. Gray and ToGrid convert between nested vectors
 * and 8-bit gray bitmaps. Scramble gives each byte and alpha sample a position-dependent value, so
 * any misplaced pixel shows up in ExpectOriented's comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"

namespace {

using Grid = std::vector<std::vector<int>>;

// Width comes from the first row, so the grid must be non-empty and all its rows must have the
// same length.
void Gray(TIEBitmap& b, const Grid& g) {
  b.Allocate(int(g[0].size()), int(g.size()), ie8g);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.Scanline(y)[x] = uint8_t(g[size_t(y)][size_t(x)]);
}

// Reads one byte per pixel, so the result only means something for 8-bit formats such as ie8g.
Grid ToGrid(TIEBitmap& b) {
  Grid g(size_t(b.Height()), std::vector<int>(size_t(b.Width())));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) g[size_t(y)][size_t(x)] = b.Scanline(y)[x];
  return g;
}

// The bytes (or the bit) of one pixel.
std::vector<uint8_t> Pixel(TIEBitmap& b, int x, int y) {
  const uint8_t* r = b.Scanline(y);
  // One-bit rows are read most significant bit first. For x = 10 that is byte 1, shifted right by
  // 7 - 2 = 5.
  if (b.BitCount() == 1) return {uint8_t((r[x >> 3] >> (7 - (x & 7))) & 1)};
  // Outside the 1-bit case, the bit count is taken to be a whole number of bytes.
  const int n = b.BitCount() / 8;
  return std::vector<uint8_t>(r + x * n, r + (x + 1) * n);
}

// Where display pixel (x, y) comes from in the stored image (w x h), per orientation 1..8.
std::pair<int, int> Source(int orientation, int x, int y, int w, int h) {
  // Orientations 5 to 8 exchange the axes. For a stored 3 x 2 image under orientation 6, display
  // (0,0) maps to stored (0,1), whose value is 4, and display (1,0) maps to stored (0,0), whose
  // value is 1. This matches the first row {4, 1} of expected[6].
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

// Fills every byte of every row from a hash of its position, alpha plane included.
void Scramble(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    // RowLength may cover padding past the last pixel, and those bytes are filled too. Mixing y, i
    // and i >> 3 keeps neighbouring bytes and rows apart.
    for (int64_t i = 0; i < b.RowLength(); ++i) r[i] = uint8_t((y * 131 + i * 29) ^ (i >> 3) ^ (y << 2));
  }
  // The alpha values x * 7 + y * 3 wrap modulo 256. ExpectOriented later requires the result to
  // still have this plane.
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x) a->Scanline(y)[x] = uint8_t(x * 7 + y * 3);
}

void ExpectOriented(TIEBitmap& before, TIEBitmap& after, int orientation, const std::string& what) {
  const int w = before.Width(), h = before.Height();
  const bool swaps = orientation >= 5;
  ASSERT_EQ(after.Width(), swaps ? h : w) << what;
  ASSERT_EQ(after.Height(), swaps ? w : h) << what;
  ASSERT_EQ(after.PixelFormat(), before.PixelFormat()) << what;
  ASSERT_TRUE(after.HasAlphaChannel()) << what;
  int bad = 0;
  // Both loops stop after three mismatches, which keeps a broken transform from flooding the
  // output.
  for (int y = 0; y < after.Height() && bad < 3; ++y)
    for (int x = 0; x < after.Width() && bad < 3; ++x) {
      auto [sx, sy] = Source(orientation, x, y, w, h);
      if (Pixel(after, x, y) != Pixel(before, sx, sy)) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y;
        ++bad;
      }
      // Alpha is compared as one byte per pixel at the same source position as the colour.
      if (after.AlphaChannel()->Scanline(y)[x] != before.AlphaChannel()->Scanline(sy)[sx]) {
        ADD_FAILURE() << what << ": alpha " << x << "," << y;
        ++bad;
      }
    }
}

}  // namespace

TEST(Transform, OrientationsOfASmallImage) {
  const Grid stored = {{1, 2, 3}, {4, 5, 6}};
  // Entry 0 is unused, so each entry's index is its orientation number.
  const Grid expected[9] = {
      {},
      {{1, 2, 3}, {4, 5, 6}},
      {{3, 2, 1}, {6, 5, 4}},
      {{6, 5, 4}, {3, 2, 1}},
      {{4, 5, 6}, {1, 2, 3}},
      {{1, 4}, {2, 5}, {3, 6}},
      {{4, 1}, {5, 2}, {6, 3}},  // turned clockwise
      {{6, 3}, {5, 2}, {4, 1}},
      {{3, 6}, {2, 5}, {1, 4}},  // turned counter-clockwise
  };
  for (int o = 1; o <= 8; ++o) {
    TIEBitmap b;
    Gray(b, stored);
    IEApplyOrientation(b, o);
    EXPECT_EQ(ToGrid(b), expected[o]) << "orientation " << o;
  }
  // These are orientations for 0 to 3 counter-clockwise quarter turns. The modulo expression
  // normalises negative counts: q = -1 gives ((-1) + 4) % 4 = 3, which is orientation 6, a
  // clockwise turn. q = 4 gives 0, which is orientation 1.
  const int quarterToOrientation[4] = {1, 8, 3, 6};
  for (int q = -1; q <= 4; ++q) {
    TIEBitmap b;
    Gray(b, stored);
    IERotateQuarters(b, q);
    EXPECT_EQ(ToGrid(b), expected[quarterToOrientation[((q % 4) + 4) % 4]]) << "quarter turns " << q;
  }
  TIEBitmap v;
  Gray(v, stored);
  // A vertical flip must equal orientation 4.
  IEFlipBitmap(v, FlipVertical);
  EXPECT_EQ(ToGrid(v), expected[4]);
}

// Every format, odd sizes that cross the tiles of the turn, with the alpha plane.
TEST(Transform, EveryFormatAndOrientationIsAnExactPermutation) {
  // Walks the format enum as consecutive integers from ie1g to ie32RGB.
  for (int f = ie1g; f <= ie32RGB; ++f) {
    for (int o = 2; o <= 8; ++o) {
      TIEBitmap before(131, 70, TIEPixelFormat(f));
      Scramble(before);
      TIEBitmap after;
      // The transform works on a copy, so before stays untouched as the reference.
      after.Assign(before);
      IEApplyOrientation(after, o);
      ExpectOriented(before, after, o, std::string(IEPixelFormatName(TIEPixelFormat(f))) + " o" + std::to_string(o));
    }
  }
}

// Each setup runs on the empty target before Assign, so the copied pixels land in that storage
// kind or row order.
TEST(Transform, StorageKindsAndOriginMark) {
  struct Case {
    const char* what;
    std::function<void(TIEBitmap&)> setup;
  } cases[] = {
      {"file", [](TIEBitmap& b) { b.MemoryThreshold = 0; }},
      {"legacy", [](TIEBitmap& b) { b.SetLocation(ieTBitmap); }},
      {"bottom-up origin", [](TIEBitmap& b) { b.BottomUpOrigin = true; }},
  };
  for (const auto& c : cases) {
    for (TIEPixelFormat f : {ie1g, ie24RGB}) {
      for (int o = 2; o <= 8; ++o) {
        TIEBitmap before(13, 9, f);
        Scramble(before);
        TIEBitmap after;
        c.setup(after);
        after.Assign(before);
        IEApplyOrientation(after, o);
        ExpectOriented(before, after, o, std::string(c.what) + " " + IEPixelFormatName(f) + " o" + std::to_string(o));
      }
    }
  }
}

TEST(Transform, KeepsPaletteAndFlags) {
  // Palette entry 200 lies beyond the first few, and PaletteUsed is 201. A turn that rebuilt or
  // shrank the palette would fail the checks below.
  TIEBitmap b(5, 3, ie8p);
  b.SetPaletteEntry(200, TRGB{1, 2, 3});
  b.PaletteUsed = 201;
  b.Full = true;
  IERotateQuarters(b, 1);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.GetPaletteEntry(200), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.PaletteUsed, 201);
  EXPECT_TRUE(b.Full);
}
