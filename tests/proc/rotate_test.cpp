// Flip and Rotate: exact permutations in every pixel format, the shear, inverse-mapping and 1-bit
// routes against values worked out from their arithmetic, alpha planes, undo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imaging/proc/imageproc.h"
#include "imaging/proc/imageview.h"

namespace {

// The native bytes of one pixel (a 0/1 value for ie1g).
std::vector<uint8_t> Px(TIEBitmap& b, int x, int y) {
  // For 1-bit rows the leftmost pixel is the most significant bit, so pixel x sits in byte x >> 3
  // at shift 7 - (x & 7); for x = 10 that is byte 1, shift 5.
  const uint8_t* row = b.Scanline(y);
  if (b.BitCount() == 1) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  // Other formats are compared byte for byte, whatever their layout: 3 bytes a pixel for ie24RGB,
  // 4 for ie32f.
  const int bpp = b.BitCount() / 8;
  return std::vector<uint8_t>(row + x * bpp, row + (x + 1) * bpp);
}

// Random pixels (and alpha), padding bits of 1-bit rows left clear.
void Randomise(TIEBitmap& b, int w, int h, TIEPixelFormat f, uint32_t seed) {
  // ASSERT_TRUE in a void helper only returns from the helper, so the calling test goes on with
  // whatever Allocate left.
  ASSERT_TRUE(b.Allocate(w, h, f));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    // Every byte of the row, padding included, is randomised first; the next step then clears the
    // padding of 1-bit rows.
    for (int64_t i = 0; i < b.RowLength(); ++i) row[i] = uint8_t(rng());
    // Bits from the image width up to the row's end are cleared, so PaddingClear on the result
    // checks that the operation keeps them clear rather than inheriting random bits.
    if (f == ie1g)
      for (int x = w; x < b.RowLength() * 8; ++x) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
  // Entry i holds (i, 2i, 3i) truncated to a byte, so entry 7 is (7, 14, 21), the value the
  // permutation test expects to find unchanged.
  for (int i = 0; i < b.PaletteLength(); ++i) b.SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
  // Alpha bytes come from the same generator after the pixel bytes, so one seed fixes both planes.
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a->Scanline(y)[x] = uint8_t(rng());
}

// Formats that are not 1-bit pass trivially; for 1-bit, any set bit from Width() up to RowLength()
// * 8 fails.
bool PaddingClear(TIEBitmap& b) {
  if (b.BitCount() != 1) return true;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = b.Width(); x < b.RowLength() * 8; ++x)
      if ((b.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1) return false;
  return true;
}

// Flattens row by row, pixel by pixel, byte by byte; a 1-bit image gives one 0 or 1 per pixel, the
// layout of the golden vectors.
std::vector<int> Bytes(TIEBitmap& b) {
  std::vector<int> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (uint8_t c : Px(b, x, y)) v.push_back(c);
  return v;
}

// The inverse of Bytes: sample c of pixel (x, y) is v[(y * w + x) * per + c], with per = 1 for
// ie1g, where any nonzero value sets the bit.
void FromBytes(TIEBitmap& b, int w, int h, TIEPixelFormat f, const std::vector<int>& v) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  const int per = f == ie1g ? 1 : b.BitCount() / 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < per; ++c) {
        const int s = v[size_t((y * w + x) * per + c)];
        if (f == ie1g) {
          // Both branches write the bit, so the result does not depend on what Allocate left in
          // the row.
          if (s) b.Scanline(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
          else b.Scanline(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        } else {
          b.Scanline(y)[x * per + c] = uint8_t(s);
        }
      }
}

}  // namespace

TEST(Rotate, QuarterTurnsAndFlipsArePermutationsInEveryFormat) {
  // Source pixel of result pixel (x, y), given the source size.
  using Map = std::function<void(int w, int h, int x, int y, int& sx, int& sy)>;
  // swaps says whether the result's width and height are the source's height and width.
  struct Op {
    const char* name;
    std::function<void(TImageProc&, int mode)> run;
    bool swaps;
    Map map;
  };
  // Each map names the source pixel of a result pixel. For a 5 x 3 source, rotate 90 gives 3 x 5,
  // and result (0, 0) comes from source (4, 0), the top-right corner. The 270 and -90 entries
  // share a map, as do 180, -180 and the two flips in turn.
  const Op ops[] = {
      {"rotate 90", [](TImageProc& p, int m) { p.Rotate(90, m, -1); }, true,
       [](int w, int, int x, int y, int& sx, int& sy) { sx = w - 1 - y, sy = x; }},
      {"rotate 270", [](TImageProc& p, int m) { p.Rotate(270, m, -1); }, true,
       [](int, int h, int x, int y, int& sx, int& sy) { sx = y, sy = h - 1 - x; }},
      {"rotate -90", [](TImageProc& p, int m) { p.Rotate(-90, m, -1); }, true,
       [](int, int h, int x, int y, int& sx, int& sy) { sx = y, sy = h - 1 - x; }},
      {"rotate 180", [](TImageProc& p, int m) { p.Rotate(180, m, -1); }, false,
       [](int w, int h, int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
      {"rotate -180", [](TImageProc& p, int m) { p.Rotate(-180, m, -1); }, false,
       [](int w, int h, int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
      {"flip H", [](TImageProc& p, int) { p.Flip(FlipHorizontal); }, false,
       [](int w, int, int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = y; }},
      {"flip V", [](TImageProc& p, int) { p.Flip(FlipVertical); }, false,
       [](int, int h, int x, int y, int& sx, int& sy) { sx = x, sy = h - 1 - y; }},
      {"flip H then V", [](TImageProc& p, int) { p.Flip(FlipHorizontal), p.Flip(FlipVertical); }, false,
       [](int w, int h, int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
  };
  struct Shape {
    TIEPixelFormat f;
    int w, h;
  };
  // The two 1-bit widths, 11 and 10, end rows part-way through a byte; every other shape is 5 x 3,
  // so a missed width/height swap is visible.
  const Shape shapes[] = {{ie1g, 11, 3}, {ie1g, 10, 2}, {ie8p, 5, 3},    {ie8g, 5, 3},     {ie16g, 5, 3},
                          {ie24RGB, 5, 3}, {ie32f, 5, 3}, {ieCMYK, 5, 3}, {ieRGB48, 5, 3}, {ieCIELab, 5, 3},
                          {ie32RGB, 5, 3}};
  for (const Shape& s : shapes)
    for (const Op& op : ops)
      for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << IEPixelFormatName(s.f) << " " << s.w << "x" << s.h << " " << op.name
                                        << " mode " << mode);
        TIEBitmap src;
        // The seed mixes format and width, so the two 1-bit shapes get different pixels.
        Randomise(src, s.w, s.h, s.f, uint32_t(s.f * 100 + s.w));
        TImageProc proc;
        TIEBitmap bmp;
        // The operation runs on bmp; src is only read afterwards as the reference for every pixel
        // and alpha byte.
        bmp.Assign(src);
        proc.AttachBitmap(&bmp);
        // Rotations get mode 0 or 1 and -1 as the third argument; the flips ignore the mode.
        op.run(proc, mode);
        ASSERT_EQ(bmp.PixelFormat(), s.f);
        ASSERT_EQ(bmp.Width(), op.swaps ? s.h : s.w);
        ASSERT_EQ(bmp.Height(), op.swaps ? s.w : s.h);
        ASSERT_TRUE(bmp.HasAlphaChannel());
        EXPECT_TRUE(PaddingClear(bmp));
        for (int y = 0; y < bmp.Height(); ++y)
          for (int x = 0; x < bmp.Width(); ++x) {
            int sx, sy;
            op.map(s.w, s.h, x, y, sx, sy);
            ASSERT_EQ(Px(bmp, x, y), Px(src, sx, sy)) << x << "," << y;
            // The alpha plane must be moved by exactly the same permutation as the pixels.
            ASSERT_EQ(bmp.AlphaChannel()->Scanline(y)[x], src.AlphaChannel()->Scanline(sy)[sx]) << x << "," << y;
          }
        if (s.f == ie8p) {
          EXPECT_EQ(bmp.GetPaletteEntry(7), (TRGB{7, 14, 21}));
        }
      }
}

TEST(Rotate, HalfTurnTwiceAndFullTurnsGiveTheImageBack) {
  for (TIEPixelFormat f : {ie1g, ie24RGB, ie16g}) {
    SCOPED_TRACE(IEPixelFormatName(f));
    TIEBitmap src, bmp;
    Randomise(src, 7, 4, f, 5);
    bmp.Assign(src);
    TImageProc proc;
    proc.AttachBitmap(&bmp);
    // Two half turns must give back every byte, 1-bit padding included.
    proc.Rotate(180);
    proc.Rotate(180);
    EXPECT_EQ(Bytes(bmp), Bytes(src));
    if (f == ie24RGB) {
      proc.Rotate(360);
      // Neither a full turn nor an angle under a thousandth of a degree may change any byte.
      proc.Rotate(0.0004);  // no whole thousandth of a degree
      EXPECT_EQ(Bytes(bmp), Bytes(src));
    }
  }
}

TEST(Rotate, ShearRouteGolden) {
  // 4 x 3 ie24RGB, byte c of pixel (x, y) = (60x + 90y + 40c) mod 256, white background, blending.
  std::vector<int> v;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) v.push_back((x * 60 + y * 90 + c * 40) % 256);
  struct Case {
    double angle;
    std::vector<int> expected;  // 8 x 4
  };
  const Case cases[] = {
      {20, {255, 255, 255, 255, 255, 255, 170, 195, 220, 182, 221, 10,  255, 255, 255, 255, 255, 255, 255, 255,
            255, 255, 255, 255, 56,  87,  118, 5,   54,  104, 141, 183, 115, 73,  113, 87,  174, 188, 194, 245,
            247, 248, 255, 255, 255, 255, 255, 255, 163, 184, 206, 145, 182, 220, 151, 154, 144, 104, 124, 136,
            158, 182, 206, 235, 241, 247, 255, 255, 255, 255, 255, 255, 255, 255, 255, 176, 215, 23,  255, 0,
            0,   185, 239, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {-20, {255, 255, 255, 116, 150, 184, 66,  92,  120, 20,  81,  142, 185, 220, 255, 247, 255, 54,  255, 255,
             255, 255, 255, 255, 255, 255, 255, 164, 212, 0,   196, 36,  133, 233, 255, 71,  21,  64,  75,  231,
             247, 148, 255, 255, 255, 255, 255, 255, 255, 255, 255, 249, 212, 210, 115, 82,  141, 76,  95,  151,
             167, 187, 206, 238, 241, 245, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
             255, 252, 253, 253, 246, 249, 251, 253, 254, 254, 255, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    TIEBitmap bmp;
    FromBytes(bmp, 4, 3, ie24RGB, v);
    TImageProc proc;
    proc.AttachBitmap(&bmp);
    // Mode 1 with a white background; the uncovered corners of the expected data are the 255 runs.
    proc.Rotate(c.angle, 1, clWhite);
    ASSERT_EQ(bmp.Width(), 8);
    ASSERT_EQ(bmp.Height(), 4);
    EXPECT_EQ(Bytes(bmp), c.expected);
  }
  // Result size of the three shears for a larger image.
  TIEBitmap big(100, 50, ie24RGB);
  TImageProc proc;
  proc.AttachBitmap(&big);
  proc.Rotate(30, 1, clBlack);
  // The turned 100 x 50 rectangle spans 100 cos 30 + 50 sin 30 = 111.6 by 100 sin 30 + 50 cos 30 =
  // 93.3, and the expected sizes are these rounded up.
  EXPECT_EQ(big.Width(), 112);
  EXPECT_EQ(big.Height(), 94);
}

TEST(Rotate, InverseMappingAndOneBitRoutesGolden) {
  TIEBitmap grey;
  FromBytes(grey, 4, 3, ie8g, {0, 50, 100, 150, 80, 130, 180, 230, 160, 210, 4, 54});
  TImageProc proc;
  proc.AttachBitmap(&grey);
  // Mode 0 on an 8-bit gray image. Every expected sample is either a source value or the
  // background 77, never a mix, so no two samples are blended.
  proc.Rotate(30, 0, RGBColor(77, 77, 77));  // grey background of luminance 77
  ASSERT_EQ(grey.Width(), 5);
  ASSERT_EQ(grey.Height(), 5);
  EXPECT_EQ(Bytes(grey), (std::vector<int>{77, 77, 77, 150, 77, 77, 50, 100, 230, 77, 0, 50, 180, 4, 54, 77, 80, 210,
                                           4, 77, 77, 160, 77, 77, 77}));

  // One 0/1 value for each pixel of a 5 x 3 image, row by row.
  const std::vector<int> bits = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0};
  struct Case {
    TColor bg;
    std::vector<int> expected;  // 5 x 5
  };
  // The corner pixel (0, 0) shows which bit the background colour becomes: 1 for white, 0 for
  // (255, 0, 255).
  const Case cases[] = {
      {clWhite, {1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1}},
      {RGBColor(255, 0, 255), {0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    FromBytes(b, 5, 3, ie1g, bits);
    // The same TImageProc is attached to a fresh bitmap for each case.
    proc.AttachBitmap(&b);
    proc.Rotate(45, 1, c.bg);
    ASSERT_EQ(b.PixelFormat(), ie1g);
    ASSERT_EQ(b.Width(), 5);
    EXPECT_EQ(Bytes(b), c.expected);
    EXPECT_TRUE(PaddingClear(b));
  }
}

TEST(Rotate, RoutesTurnTheSameWayAndAlphaFollows) {
  // A bright block in the top-right quadrant of a dark 40 x 30 image, turned 30 degrees
  // counter-clockwise, lands up and to the left of where it was relative to the centre.
  auto make = [](TIEBitmap& b, TIEPixelFormat f) {
    // Built in ie24RGB and then converted, so every route starts from the same picture.
    ASSERT_TRUE(b.Allocate(40, 30, ie24RGB));
    b.Fill(clBlack);
    for (int y = 5; y < 10; ++y)
      for (int x = 28; x < 33; ++x) b.SetPixelRGB(x, y, TRGB{255, 255, 255});
    b.AlphaChannel()->Fill(255);
    b.ConvertPixelFormat(f);
  };
  struct Route {
    TIEPixelFormat f;
    int mode;
  };
  // Modes 1, 0 and 2 on ie24RGB and mode 1 on ie32RGB, all expected to turn the same way.
  for (Route r : {Route{ie24RGB, 1}, Route{ie24RGB, 0}, Route{ie32RGB, 1}, Route{ie24RGB, 2}}) {
    SCOPED_TRACE(testing::Message() << IEPixelFormatName(r.f) << " mode " << r.mode);
    TIEBitmap b;
    make(b, r.f);
    TImageProc proc;
    proc.AttachBitmap(&b);
    proc.Rotate(30, r.mode, clBlack);
    // Centroid of the green channel: each pixel's coordinates are weighted by its brightness, so
    // black background adds nothing.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const double v = b.GetPixelRGB(x, y).g;
        sx += v * x, sy += v * y, n += v;
      }
    ASSERT_GT(n, 0);
    // Block centre (30, 7) is (10.5, -7.5) from the centre; turned: (5.34, -11.75).
    EXPECT_NEAR(sx / n - (b.Width() - 1) / 2.0, 5.34, 1.5);
    // With y pointing down, a counter-clockwise turn by a maps the offset (dx, dy) to (dx cos a +
    // dy sin a, -dx sin a + dy cos a), which gives the expected centre.
    EXPECT_NEAR(sy / n - (b.Height() - 1) / 2.0, -11.75, 1.5);
    ASSERT_TRUE(b.HasAlphaChannel());
    TIEBitmap* a = b.AlphaChannel();
    ASSERT_EQ(a->Width(), b.Width());
    ASSERT_EQ(a->Height(), b.Height());
    EXPECT_EQ(a->Scanline(0)[0], 0);  // corners are uncovered: transparent
    // The centre of the result comes from the image and stays fully opaque.
    EXPECT_EQ(a->Scanline(b.Height() / 2)[b.Width() / 2], 255);
  }
}

TEST(Rotate, AnyAngleKeepsTheFormatAndAnAlphaPlaneOfTheSameSize) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  for (TIEPixelFormat f : formats)
    for (double angle : {30.0, -45.0, 100.5, 0.0004, -719.9})
      for (int mode : {0, 1, 2})
        for (int w : {1, 9}) {
          SCOPED_TRACE(testing::Message() << IEPixelFormatName(f) << " " << angle << " mode " << mode << " w " << w);
          TIEBitmap b;
          Randomise(b, w, 5, f, 3);
          TImageProc proc;
          proc.AttachBitmap(&b);
          proc.Rotate(angle, mode, clWhite);
          EXPECT_EQ(b.PixelFormat(), f);
          ASSERT_FALSE(b.IsEmpty());
          ASSERT_TRUE(b.HasAlphaChannel());
          EXPECT_EQ(b.AlphaChannel()->Width(), b.Width());
          EXPECT_EQ(b.AlphaChannel()->Height(), b.Height());
          EXPECT_TRUE(PaddingClear(b));
        }
}

TEST(Rotate, UndoCaptionsAndNoOps) {
  TImageView view;
  ASSERT_TRUE(view.IEBitmap()->Allocate(4, 2, ie24RGB));
  // A zero angle adds no undo entry.
  view.Proc().Rotate(0);
  EXPECT_EQ(view.UndoCount(), 0);
  view.Proc().Rotate(90);
  // The caption prints the angle with two decimals.
  EXPECT_EQ(view.UndoCaption(), "Rotate 90.00");
  EXPECT_EQ(view.IEBitmap()->Width(), 2);
  view.Proc().Flip(FlipVertical);
  EXPECT_EQ(view.UndoCaption(), "Flip V");
  view.Proc().Flip(FlipHorizontal);
  EXPECT_EQ(view.UndoCaption(), "Flip H");

  // Rotating and flipping an empty bitmap must leave it empty.
  TIEBitmap empty;
  TImageProc proc;
  proc.AttachBitmap(&empty);
  proc.Rotate(45);
  proc.Flip(FlipHorizontal);
  EXPECT_TRUE(empty.IsEmpty());
}
