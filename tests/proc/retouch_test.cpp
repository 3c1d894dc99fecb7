// Crop, canvas and trim in every pixel format; the colour adjustments and the unsharp mask against
// values worked out from their documented formulas (and from the reference tool's outputs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imaging/proc/adjust.h"
#include "imaging/proc/canvas.h"
#include "imaging/proc/unsharp.h"

namespace {

// The native bytes of one pixel (a 0/1 value for ie1g).
std::vector<uint8_t> Px(TIEBitmap& b, int x, int y) {
  const uint8_t* row = b.Scanline(y);
  if (b.BitCount() == 1) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  const int bpp = b.BitCount() / 8;
  return std::vector<uint8_t>(row + x * bpp, row + (x + 1) * bpp);
}

void Randomise(TIEBitmap& b, int w, int h, TIEPixelFormat f, uint32_t seed, bool alpha = true) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLength(); ++i) row[i] = uint8_t(rng());
  }
  for (int i = 0; i < b.PaletteLength(); ++i) b.SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
  if (!alpha) return;
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a->Scanline(y)[x] = uint8_t(rng());
  a->Full = false;
}

// A copy in a temporary file: rows are handed out one at a time and work runs on one thread.
void CopyToFile(TIEBitmap& src, TIEBitmap& file) {
  file.MemoryThreshold = 0;
  ASSERT_TRUE(file.Allocate(src.Width(), src.Height(), src.PixelFormat()));
  ASSERT_EQ(file.Location(), ieFile);
  for (int y = 0; y < src.Height(); ++y) std::memcpy(file.Scanline(y), src.Scanline(y), size_t(src.RowLength()));
  file.Scanline(0);
}

std::vector<uint8_t> AllBytes(TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (uint8_t c : Px(b, x, y)) v.push_back(c);
  return v;
}

TIEBitmap& Gray8(TIEBitmap& b, std::initializer_list<int> values) {
  b.Allocate(int(values.size()), 1, ie8g);
  int x = 0;
  for (int v : values) b.Scanline(0)[x++] = uint8_t(v);
  return b;
}

TRGB Rgb(TIEBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

}  // namespace

TEST(Crop, KeepsTheBoxInEveryFormatWithItsAlpha) {
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32RGB, ieRGB48, ieCMYK, ie32f}) {
    SCOPED_TRACE(IEPixelFormatName(f));
    TIEBitmap src, bmp;
    Randomise(src, 37, 21, f, 7 + f);
    Randomise(bmp, 37, 21, f, 7 + f);
    // Cut to the image: the box reaches past the right edge.
    ASSERT_TRUE(IECropBitmap(bmp, TIEBox{3, 5, 100, 9}));
    ASSERT_EQ(bmp.Width(), 34);
    ASSERT_EQ(bmp.Height(), 9);
    EXPECT_EQ(bmp.PixelFormat(), f);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 34; ++x) {
        ASSERT_EQ(Px(bmp, x, y), Px(src, x + 3, y + 5)) << x << "," << y;
        ASSERT_EQ(bmp.AlphaChannel()->Scanline(y)[x], src.AlphaChannel()->Scanline(y + 5)[x + 3]);
      }
    if (f == ie8p) {
      EXPECT_EQ(bmp.GetPaletteEntry(9), src.GetPaletteEntry(9));
    }
    // A box beside the image cuts nothing.
    EXPECT_FALSE(IECropBitmap(bmp, TIEBox{40, 0, 5, 5}));
    EXPECT_EQ(bmp.Width(), 34);
  }
}

TEST(Canvas, ColourIsExactAndTheImageKeepsItsPixels) {
  struct Case {
    TIEPixelFormat format;
    TColor color;
    TIEPixelFormat becomes;
  } cases[] = {
      {ie24RGB, RGBColor(12, 34, 56), ie24RGB}, {ie32RGB, RGBColor(12, 34, 56), ie32RGB},
      {ieRGB48, RGBColor(12, 34, 56), ieRGB48}, {ie8g, RGBColor(77, 77, 77), ie8g},
      {ie8g, RGBColor(255, 0, 0), ie24RGB},     {ie16g, RGBColor(9, 9, 9), ie16g},
      {ie16g, RGBColor(0, 0, 255), ieRGB48},    {ie1g, clWhite, ie1g},
      {ie1g, RGBColor(0, 128, 0), ie24RGB},     {ie8p, RGBColor(15, 10, 5), ie8p},  // entry 5 of the palette
      {ie8p, RGBColor(1, 1, 1), ie24RGB},       {ieCMYK, clBlack, ie24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IEPixelFormatName(c.format)) + " to " + IEPixelFormatName(c.becomes));
    TIEBitmap src, bmp;
    Randomise(src, 20, 70, c.format, 3);
    Randomise(bmp, 20, 70, c.format, 3);
    const uint16_t deep = c.format == ie16g ? reinterpret_cast<uint16_t*>(src.Scanline(10))[4] : 0;
    // Wider and shorter than the image: a border left and right, rows cut top and bottom.
    ASSERT_TRUE(IEPlaceOnCanvas(bmp, 27, 50, 4, -6, c.color));
    ASSERT_EQ(bmp.PixelFormat(), c.becomes);
    ASSERT_EQ(bmp.Width(), 27);
    ASSERT_EQ(bmp.Height(), 50);
    const TRGB want = TColor2TRGB(c.color);
    for (int y = 0; y < 50; ++y) {
      for (int x : {0, 3, 24, 26}) ASSERT_EQ(Rgb(bmp, x, y), want) << x << "," << y;
      for (int x = 4; x < 24; ++x) {
        ASSERT_EQ(Rgb(bmp, x, y), Rgb(src, x - 4, y + 6)) << x << "," << y;
        ASSERT_EQ(bmp.AlphaChannel()->Scanline(y)[x], src.AlphaChannel()->Scanline(y + 6)[x - 4]);
      }
      EXPECT_EQ(bmp.AlphaChannel()->Scanline(y)[0], 255);
    }
    if (c.format == ie16g && c.becomes == ieRGB48) {
      EXPECT_EQ(reinterpret_cast<uint16_t*>(bmp.Scanline(4))[3 * 8 + 2], deep);
    }
  }
}

TEST(Canvas, FileBackedImagesComposeAlike) {
  TIEBitmap mem, file;
  Randomise(mem, 31, 17, ie24RGB, 11, false);
  CopyToFile(mem, file);
  ASSERT_TRUE(IEPlaceOnCanvas(mem, 40, 30, 5, 6, RGBColor(1, 2, 3)));
  ASSERT_TRUE(IEPlaceOnCanvas(file, 40, 30, 5, 6, RGBColor(1, 2, 3)));
  EXPECT_EQ(AllBytes(mem), AllBytes(file));
}

TEST(Trim, FindsTheBoxInsideAUniformBorder) {
  // Border (100, 100, 100); a lone pixel at (5, 5) differs by the case's channel steps, a white one
  // at (15, 15) always. With 5% the root mean square may reach 12.75 levels: a step of 22 in one
  // channel (12.7) belongs to the border, 23 (13.3) does not; 13 in all three (13) does not.
  struct Case {
    int dr, dg, db;
    double tolerance;
    TIEBox box;
  } cases[] = {
      {22, 0, 0, 5, {15, 15, 1, 1}},  {23, 0, 0, 5, {5, 5, 11, 11}},  {12, 12, 12, 5, {15, 15, 1, 1}},
      {13, 13, 13, 5, {5, 5, 11, 11}}, {1, 0, 0, 0, {5, 5, 11, 11}},   {0, 0, 0, 0, {15, 15, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dr) + "," + std::to_string(c.dg) + "," + std::to_string(c.db));
    for (TIEPixelFormat f : {ie24RGB, ieRGB48}) {
      TIEBitmap b(20, 20, ie24RGB);
      b.Fill(RGBColor(100, 100, 100));
      b.SetPixelRGB(5, 5, TRGB{uint8_t(100 + c.db), uint8_t(100 + c.dg), uint8_t(100 + c.dr)});
      b.SetPixelRGB(15, 15, TRGB{255, 255, 255});
      b.ConvertPixelFormat(f);
      EXPECT_EQ(IETrimBox(b, c.tolerance), c.box);
    }
  }
  // All border: nothing to keep.
  TIEBitmap flat(9, 9, ie8g);
  flat.Fill(40);
  EXPECT_TRUE(IETrimBox(flat, 0).Empty());
  // A transparent border matches whatever colour its pixels hold.
  TIEBitmap logo;
  Randomise(logo, 30, 20, ie24RGB, 5);
  TIEBitmap& a = *logo.AlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) a.Scanline(y)[x] = x >= 4 && x < 25 && y >= 2 && y < 19 ? 255 : 0;
  EXPECT_EQ(IETrimBox(logo, 0), (TIEBox{4, 2, 21, 17}));
}

TEST(Adjust, FormulasMatchTheReferenceValues) {
  // Values the reference tool gives for the same operation (brightness-contrast, modulate,
  // gamma, auto-level, Rec. 709 gray), to within one level.
  struct Case {
    const char* name;
    TIEColorAdjust adjust;
    std::vector<int> in, out;
  };
  auto make = [](auto set) {
    TIEColorAdjust a;
    set(a);
    return a;
  };
  const Case cases[] = {
      {"brightness 20", make([](TIEColorAdjust& a) { a.Brightness = 20; }), {0, 32, 64, 128, 192, 224, 255},
       {51, 83, 115, 179, 243, 255, 255}},
      {"contrast 30", make([](TIEColorAdjust& a) { a.Contrast = 30; }), {0, 32, 64, 128, 192, 224, 255},
       {0, 0, 23, 128, 232, 255, 255}},
      {"contrast -40", make([](TIEColorAdjust& a) { a.Contrast = -40; }), {0, 32, 64, 128, 192, 224, 255},
       {62, 78, 95, 127, 160, 176, 192}},
      {"brightness 25 contrast 50", make([](TIEColorAdjust& a) { a.Brightness = 25, a.Contrast = 50; }),
       {0, 32, 64, 128, 192}, {0, 5, 83, 237, 255}},
      {"gamma 2.2", make([](TIEColorAdjust& a) { a.Gamma = 2.2; }), {0, 10, 100, 200, 255}, {0, 58, 167, 229, 255}},
      {"auto levels", make([](TIEColorAdjust& a) { a.AutoLevels = true; }), {50, 60, 125, 200}, {0, 17, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TIEPixelFormat f : {ie8g, ie24RGB, ie16g, ieRGB48}) {
      SCOPED_TRACE(IEPixelFormatName(f));
      TIEBitmap b(int(c.in.size()), 1, ie24RGB);
      for (size_t x = 0; x < c.in.size(); ++x) {
        const uint8_t v = uint8_t(c.in[x]);
        b.SetPixelRGB(int(x), 0, TRGB{v, v, v});
      }
      b.ConvertPixelFormat(f);
      ASSERT_TRUE(IEAdjustColors(b, c.adjust));
      EXPECT_EQ(b.PixelFormat(), f);
      for (size_t x = 0; x < c.in.size(); ++x) EXPECT_NEAR(Rgb(b, int(x), 0).r, c.out[x], 1) << c.in[x];
    }
  }

  // Colour steps on (128, 64, 200) and (50, 60, 70).
  struct Colour {
    const char* name;
    TIEColorAdjust adjust;
    TColor want[2];
  };
  const Colour colours[] = {
      {"saturation 60", make([](TIEColorAdjust& a) { a.Saturation = 60; }), {RGBColor(125, 23, 240), RGBColor(44, 60, 76)}},
      {"saturation -100", make([](TIEColorAdjust& a) { a.Saturation = -100; }), {RGBColor(132, 132, 132), RGBColor(60, 60, 60)}},
      {"grayscale", make([](TIEColorAdjust& a) { a.Tone = TIEColorTone::Grayscale; }), {RGBColor(87, 87, 87), RGBColor(59, 59, 59)}},
      {"sepia", make([](TIEColorAdjust& a) { a.Tone = TIEColorTone::Sepia; }), {RGBColor(137, 122, 95), RGBColor(79, 70, 55)}},
      {"auto levels linked", make([](TIEColorAdjust& a) { a.AutoLevels = true; }), {RGBColor(132, 23, 255), RGBColor(0, 17, 34)}},
      {"auto levels per channel",
       make([](TIEColorAdjust& a) { a.AutoLevels = a.AutoLevelsPerChannel = true; }),
       {RGBColor(255, 255, 255), RGBColor(0, 0, 0)}},
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.name);
    for (TIEPixelFormat f : {ie24RGB, ie32RGB, ieRGB48}) {
      TIEBitmap b(2, 1, ie24RGB);
      b.SetPixelRGB(0, 0, TColor2TRGB(RGBColor(128, 64, 200)));
      b.SetPixelRGB(1, 0, TColor2TRGB(RGBColor(50, 60, 70)));
      b.ConvertPixelFormat(f);
      TIEBitmap* alpha = b.AlphaChannel();
      alpha->Scanline(0)[0] = 7;
      ASSERT_TRUE(IEAdjustColors(b, c.adjust));
      for (int x = 0; x < 2; ++x) {
        const TRGB got = Rgb(b, x, 0), want = TColor2TRGB(c.want[x]);
        EXPECT_NEAR(got.r, want.r, 1) << x;
        EXPECT_NEAR(got.g, want.g, 1) << x;
        EXPECT_NEAR(got.b, want.b, 1) << x;
      }
      EXPECT_EQ(alpha->Scanline(0)[0], 7);
    }
  }

  // Sepia gives a gray image colour, keeping 16-bit samples deep.
  TIEBitmap deep;
  Gray8(deep, {0, 128, 255}).ConvertPixelFormat(ie16g);
  TIEColorAdjust sepia;
  sepia.Tone = TIEColorTone::Sepia;
  ASSERT_TRUE(IEAdjustColors(deep, sepia));
  EXPECT_EQ(deep.PixelFormat(), ieRGB48);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Scanline(0))[3 * 2 + 2], uint16_t(std::lround(0.937 * 65535)));
}

TEST(Unsharp, SharpensEdgesAloneAndEveryWorkerAgrees) {
  // A flat image has nothing to sharpen; a step gets its overshoot on both sides.
  TIEBitmap flat(80, 80, ie24RGB);
  flat.Fill(RGBColor(90, 90, 90));
  ASSERT_TRUE(IEUnsharpMask(flat, 1.5, 1.0, 0));
  EXPECT_EQ(Rgb(flat, 40, 40), (TRGB{90, 90, 90}));

  TIEBitmap step(80, 80, ie8g);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) step.Scanline(y)[x] = x < 40 ? 60 : 180;
  ASSERT_TRUE(IEUnsharpMask(step, 1.0, 1.0, 0));
  EXPECT_LT(step.Scanline(70)[39], 60);
  EXPECT_GT(step.Scanline(70)[40], 180);
  EXPECT_EQ(step.Scanline(70)[10], 60);
  EXPECT_EQ(step.Scanline(0)[79], 180);
  // A threshold above the step's difference from the blur leaves it.
  TIEBitmap soft(80, 80, ie8g);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) soft.Scanline(y)[x] = x < 40 ? 100 : 104;
  ASSERT_TRUE(IEUnsharpMask(soft, 3.0, 1.0, 3));
  for (int x = 0; x < 80; ++x) ASSERT_EQ(soft.Scanline(40)[x], x < 40 ? 100 : 104);

  // Bands of rows on several workers (memory) and one worker (file) give the same bytes; the rows
  // where bands meet are blurred from their originals.
  for (TIEPixelFormat f : {ie24RGB, ie32RGB, ieRGB48, ie16g}) {
    SCOPED_TRACE(IEPixelFormatName(f));
    TIEBitmap mem, file;
    Randomise(mem, 53, 131, f, 21, false);
    CopyToFile(mem, file);
    ASSERT_TRUE(IEUnsharpMask(mem, 0.8, 2.0, 2));
    ASSERT_TRUE(IEUnsharpMask(file, 0.8, 2.0, 2));
    EXPECT_EQ(AllBytes(mem), AllBytes(file));
  }
}
