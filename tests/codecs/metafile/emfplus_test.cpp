// Pictures drawn by the extended records inside EMF comments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/stream.h"
#include "tests/codecs/metafile/mf_fixtures.h"

using namespace mffix;

namespace {

constexpr uint32_t kVersion = 0xDBC01002;
constexpr uint32_t kArgbRed = 0xFFFF0000, kArgbBlue = 0xFF0000FF, kArgbGreen = 0xFF00FF00, kArgbBlack = 0xFF000000;
constexpr TRGB kBlack{0, 0, 0};

Bytes I16s(std::initializer_list<int> vs) {
  Bytes d;
  for (int v : vs) Put16(d, uint32_t(v));
  return d;
}

Bytes Utf16(const std::u16string& s) {
  Bytes d;
  for (char16_t c : s) Put16(d, c);
  return d;
}

// A 96 x 96 picture of the records, in a file of the extended records alone.
Bytes OnlyFile(Plus& p, Emf& e) {
  p.End();
  p.Into(e);
  return e.File(2540, 2540);
}

struct Point {
  int x, y;
  TRGB c;
};

void ExpectPoints(Loaded& l, const std::vector<Point>& pts) {
  for (const Point& p : pts) EXPECT_EQ(l.At(p.x, p.y), p.c) << p.x << "," << p.y;
}

}  // namespace

// Shapes with solid and object brushes, a pen, compressed and relative points; classic records
// draw only inside a GetDC section.
TEST(EmfPlus, ShapesOfAnExtendedOnlyPicture) {
  Emf e;
  Plus p;
  p.Header(false);
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbRed, 1}), Plus::Floats({10, 10, 20, 20})}));
  p.SolidBrush(0, kArgbBlue);
  p.Rec(0x400E, 0, Plus::Cat({Plus::Ints({0}), Plus::Floats({50, 10, 30, 30})}));
  p.Pen(1, 4, kArgbGreen);
  p.Rec(0x400D, 0x4000 | 1, Plus::Cat({Plus::Ints({2}), I16s({10, 60, 80, 60})}));
  // Relative steps: (10, 70) (70 needs the two-byte form), then +20 across, then +20 down.
  p.Rec(0x400C, 0x8000 | 0x0800, Plus::Cat({Plus::Ints({kArgbBlack, 3}), Bytes{10, 0x80, 70, 20, 0, 0, 20}}));
  p.Into(e);
  e.Brush(2, kRedRef);  // classic drawing outside a GetDC section: left out
  e.Select(2);
  e.Rectangle(0, 0, 96, 96);
  p.Rec(0x4004, 0, {});
  p.Into(e);
  e.Brush(3, kGreenRef);
  e.Select(3);
  e.NullPen();
  e.Rectangle(85, 85, 95, 95);
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  ExpectPoints(l, {{15, 15, kRed}, {5, 5, kWhite}, {65, 25, kBlue}, {51, 11, kWhite}, {40, 59, kGreen},
                   {40, 66, kWhite}, {27, 75, kBlack}, {12, 88, kWhite}, {90, 90, kGreen}, {80, 80, kWhite}});
}

// World transforms (set, multiplied either side, translated, scaled, rotated), page units,
// save/restore and containers all land the same red rectangle where they should.
TEST(EmfPlus, TransformsPagesAndContainers) {
  auto xf = [](float a, float b, float c, float d, float e, float f) { return Plus::Floats({a, b, c, d, e, f}); };
  const struct {
    const char* what;
    std::vector<std::pair<uint16_t, std::pair<uint16_t, Bytes>>> setup;
    float w, h;
    Point in, out;
  } cases[] = {
      {"page in millimetres", {{0x4030, {6, Plus::Floats({1})}}}, 10, 10, {35, 35, kRed}, {40, 40, kWhite}},
      {"translate, then scale (each before the last)",
       {{0x402D, {0, Plus::Floats({30, 40})}}, {0x402E, {0, Plus::Floats({2, 2})}}}, 10, 10, {45, 55, kRed},
       {55, 45, kWhite}},
      {"rotated a quarter, then moved after it",
       {{0x402F, {0, Plus::Floats({90})}}, {0x402D, {0x2000, Plus::Floats({50, 0})}}}, 40, 10, {45, 30, kRed},
       {30, 5, kWhite}},
      {"saved and restored",
       {{0x4025, {0, Plus::Ints({7})}}, {0x402D, {0, Plus::Floats({60, 60})}}, {0x4026, {0, Plus::Ints({7})}}}, 10,
       10, {5, 5, kRed}, {65, 65, kWhite}},
      {"container maps its source onto its destination",
       {{0x4027, {2, Plus::Cat({Plus::Floats({20, 20, 40, 40, 0, 0, 10, 10}), Plus::Ints({3})})}}}, 10, 10,
       {50, 50, kRed}, {10, 10, kWhite}},
      {"set, then multiplied before",
       {{0x402A, {0, xf(3, 0, 0, 3, 0, 0)}}, {0x402C, {0, xf(1, 0, 0, 1, 5, 5)}}}, 10, 10, {40, 40, kRed},
       {10, 10, kWhite}},
      {"container ended", {{0x4028, {0, Plus::Ints({4})}}, {0x402D, {0, Plus::Floats({60, 60})}}, {0x4029, {0, Plus::Ints({4})}}},
       10, 10, {5, 5, kRed}, {65, 65, kWhite}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Emf e;
    Plus p;
    p.Header(false);
    for (const auto& [type, fd] : c.setup) p.Rec(type, fd.first, fd.second);
    p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbRed, 1}), Plus::Floats({0, 0, c.w, c.h})}));
    Loaded l;
    Load(l, OnlyFile(p, e), ioEMF);
    ASSERT_TRUE(l.ok);
    ExpectPoints(l, {c.in, c.out});
  }
}

// Clip rectangles replaced and excluded, a region of two rectangles moved, a reset, and a translucent
// fill.
TEST(EmfPlus, ClippingAndTranslucency) {
  Emf e;
  Plus p;
  p.Header(false);
  auto fillAll = [&](uint32_t argb) {
    p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({argb, 1}), Plus::Floats({0, 0, 96, 96})}));
  };
  p.Rec(0x4032, 0 << 8, Plus::Floats({0, 0, 48, 96}));
  fillAll(kArgbRed);
  p.Rec(0x4032, 4 << 8, Plus::Floats({0, 0, 24, 96}));
  fillAll(kArgbBlue);
  // Region: the union of two rectangles, replacing the clip.
  p.Object(4, 5, Plus::Cat({Plus::Ints({kVersion, 3, 2, 0x10000000}), Plus::Floats({60, 0, 10, 10}),
                            Plus::Ints({0x10000000}), Plus::Floats({80, 0, 10, 10})}));
  p.Rec(0x4034, 0 << 8 | 5, {});
  fillAll(kArgbGreen);
  // The region moved down by ten: only its moved part takes the black.
  p.Rec(0x4035, 0, Plus::Floats({0, 10}));
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbBlack, 1}), Plus::Floats({0, 0, 96, 15})}));
  p.Rec(0x4031, 0, {});
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({0x80000000, 1}), Plus::Floats({0, 90, 96, 6})}));
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  ExpectPoints(l, {{10, 50, kRed}, {30, 50, kBlue}, {70, 50, kWhite}, {65, 5, kGreen}, {75, 5, kWhite},
                   {85, 5, kGreen}, {50, 20, kWhite}, {65, 12, kBlack}, {85, 14, kBlack}, {75, 12, kWhite},
                   {10, 12, kRed}});
  const TRGB gray = l.At(50, 93);
  EXPECT_NEAR(gray.r, 127, 2);
  EXPECT_EQ(gray.r, gray.g);
}

// Path objects: lines closed, Bezier curves, compressed points with run-length coded types; filled
// and stroked.
TEST(EmfPlus, PathsFilledAndStroked) {
  Emf e;
  Plus p;
  p.Header(false);
  p.Object(3, 0, Plus::Cat({Plus::Ints({kVersion, 4, 0}), Plus::Floats({10, 10, 50, 10, 50, 50, 10, 50}),
                            Bytes{0, 1, 1, 0x81}}));
  p.Rec(0x4014, 0x8000 | 0, Plus::Ints({kArgbRed}));
  p.Object(3, 1, Plus::Cat({Plus::Ints({kVersion, 3, 0x4000 | 0x1000}), I16s({60, 10, 90, 10, 60, 40}),
                            Bytes{0, 0x41, 1, 0x41, 0x81, 0x41}}));
  p.Pen(2, 2, kArgbBlue);
  p.Rec(0x4015, 1, Plus::Ints({2}));
  p.Object(3, 3, Plus::Cat({Plus::Ints({kVersion, 4, 0}), Plus::Floats({10, 60, 10, 90, 50, 90, 50, 60}),
                            Bytes{0, 3, 3, 0x83}}));
  p.Rec(0x4014, 0x8000 | 3, Plus::Ints({kArgbGreen}));
  // A two-pixel pen ending in an arrow anchor.
  p.Object(2, 4, Plus::Cat({Plus::Ints({kVersion, 0, 0x04, 0}), Plus::Floats({2}), Plus::Ints({0x14, kVersion, 0, kArgbBlack})}));
  p.Rec(0x400D, 4, Plus::Cat({Plus::Ints({2}), Plus::Floats({20, 93, 80, 93})}));
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  ExpectPoints(l, {{30, 30, kRed}, {55, 30, kWhite}, {75, 10, kBlue}, {60, 25, kBlue}, {67, 17, kWhite},
                   {30, 75, kGreen}, {30, 86, kWhite}, {12, 80, kWhite}, {40, 93, kBlack}, {40, 89, kWhite},
                   {74, 90, kBlack}, {74, 95, kBlack}, {86, 93, kWhite}});
}

// Bitmap objects: raw pixels with alpha stretched into a rectangle, and a PNG sent in two pieces
// drawn mirrored through three points.
TEST(EmfPlus, ImagesRawAndCompressed) {
  TImageIO png;
  png.IEBitmap()->Allocate(2, 1, ie24RGB);
  png.IEBitmap()->SetPixelRGB(0, 0, kRed);
  png.IEBitmap()->SetPixelRGB(1, 0, kBlue);
  TIEMemoryStream ms;
  png.SaveToStream(ms, ioPNG);
  const Bytes pngBytes = ms.Bytes();
  ASSERT_GT(pngBytes.size(), 8u);

  Emf e;
  Plus p;
  p.Header(false);
  // 2 x 2 ARGB: red, blue / green, transparent.
  p.Object(5, 0, Plus::Cat({Plus::Ints({kVersion, 1, 2, 2, 8, 0x0026200A, 0}),
                            Plus::Ints({kArgbRed, kArgbBlue, kArgbGreen, 0x00000000})}));
  p.Rec(0x401A, 0, Plus::Cat({Plus::Ints({0xFFFFFFFF, 2}), Plus::Floats({0, 0, 2, 2, 0, 0, 48, 48})}));
  Bytes object = Plus::Cat({Plus::Ints({kVersion, 1, 2, 1, 0, 0x00022009, 1}), pngBytes});
  object.resize((object.size() + 7) / 8 * 8, 0);  // pieces of whole words
  const size_t half = object.size() / 2;
  p.Rec(0x4008, 0x8000 | 5 << 8 | 1,
        Plus::Cat({Plus::Ints({uint32_t(object.size())}), Bytes(object.begin(), object.begin() + long(half))}));
  p.Rec(0x4008, 5 << 8 | 1, Bytes(object.begin() + long(half), object.end()));
  p.Rec(0x401B, 1, Plus::Cat({Plus::Ints({0xFFFFFFFF, 2}), Plus::Floats({0, 0, 2, 1}), Plus::Ints({3}),
                              Plus::Floats({96, 48, 48, 48, 96, 96})}));
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  ExpectPoints(l, {{12, 12, kRed}, {36, 12, kBlue}, {12, 36, kGreen}, {36, 36, kWhite}, {60, 70, kBlue},
                   {90, 70, kRed}});
}

// A linear gradient across the picture, and a hatch whose transparent gaps show what lies below.
TEST(EmfPlus, GradientAndHatchBrushes) {
  Emf e;
  Plus p;
  p.Header(false);
  p.Object(1, 0, Plus::Cat({Plus::Ints({kVersion, 4, 0, 4}), Plus::Floats({0, 0, 96, 96}),
                            Plus::Ints({kArgbRed, kArgbBlue, 0, 0})}));
  p.Rec(0x400A, 0, Plus::Cat({Plus::Ints({0, 1}), Plus::Floats({0, 0, 96, 48})}));
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbBlue, 1}), Plus::Floats({0, 48, 96, 48})}));
  p.Object(1, 1, Plus::Ints({kVersion, 1, 0, kArgbRed, 0x00FFFFFF}));  // horizontal lines, clear gaps
  p.Rec(0x400A, 0, Plus::Cat({Plus::Ints({1, 1}), Plus::Floats({0, 48, 96, 48})}));
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  const TRGB left = l.At(1, 20), mid = l.At(48, 20), right = l.At(94, 20);
  EXPECT_GT(left.r, 240);
  EXPECT_LT(left.b, 15);
  EXPECT_GT(right.b, 240);
  EXPECT_LT(right.r, 15);
  EXPECT_NEAR(mid.r, 128, 6);
  EXPECT_NEAR(mid.b, 128, 6);
  int red = 0, blue = 0;
  for (int y = 48; y < 96; ++y) (l.At(50, y) == kRed ? red : blue) += l.At(50, y) == kRed || l.At(50, y) == kBlue;
  EXPECT_GT(red, 3);
  EXPECT_GT(blue, 30);
}

// Strings laid out in their rectangle by the string format, glyph runs at their positions; glyph
// numbers of the writer's own font are left out.
TEST(EmfPlus, StringsAndGlyphRuns) {
  auto font = [](Plus& p) {
    p.Object(6, 0, Plus::Cat({Plus::Ints({kVersion}), Plus::Floats({24}), Plus::Ints({2, 0, 0, 11}),
                              Utf16(u"DejaVu Sans")}));
  };
  for (bool centred : {false, true}) {
    SCOPED_TRACE(centred ? "centred" : "near");
    Emf e;
    Plus p;
    p.Header(false);
    font(p);
    if (centred) p.Object(7, 1, Plus::Ints({kVersion, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    p.Rec(0x401C, 0x8000 | 0, Plus::Cat({Plus::Ints({kArgbBlack, centred ? 1u : 0xFFFFFFFFu, 2}),
                                          Plus::Floats({0, 0, 96, 48}), Utf16(u"HH")}));
    Loaded l;
    Load(l, OnlyFile(p, e), ioEMF);
    ASSERT_TRUE(l.ok);
    const Ink k = InkOf(*l.io.IEBitmap());
    ASSERT_GT(k.count, 40);
    EXPECT_LT(k.y1, 48);
    if (centred) {
      EXPECT_NEAR((k.x0 + k.x1) / 2.0, 48, 3);
      EXPECT_NEAR((k.y0 + k.y1) / 2.0, 24, 4);
    } else {
      EXPECT_GE(k.x0, 2);
      EXPECT_LE(k.x0, 8);
      EXPECT_LT(k.y0, 12);
    }
  }
  // A line too long for its rectangle, not wrapped: cut at the rectangle unless let out.
  for (uint32_t flags : {0x1000u, 0x5000u}) {
    Emf e;
    Plus p;
    p.Header(false);
    font(p);
    p.Object(7, 1, Plus::Ints({kVersion, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    p.Rec(0x401C, 0x8000 | 0, Plus::Cat({Plus::Ints({kArgbBlack, 1, 8}), Plus::Floats({0, 0, 40, 48}),
                                          Utf16(u"HHHHHHHH")}));
    Loaded l;
    Load(l, OnlyFile(p, e), ioEMF);
    ASSERT_TRUE(l.ok);
    const Ink k = InkOf(*l.io.IEBitmap());
    if (flags & 0x4000) EXPECT_GT(k.x1, 60);
    else EXPECT_LT(k.x1, 40);
    EXPECT_GT(k.count, 40);
  }
  for (uint32_t options : {1u, 0u}) {
    Emf e;
    Plus p;
    p.Header(false);
    font(p);
    p.Rec(0x4036, 0x8000 | 0, Plus::Cat({Plus::Ints({kArgbBlack, options, 0, 2}), Utf16(u"HH"),
                                          Plus::Floats({10, 80, 60, 80})}));
    Loaded l;
    Load(l, OnlyFile(p, e), ioEMF);
    ASSERT_TRUE(l.ok);
    const Ink k = InkOf(*l.io.IEBitmap());
    if (options == 0) {
      EXPECT_EQ(k.count, 0);
      continue;
    }
    EXPECT_GE(k.x0, 9);
    EXPECT_LE(k.x0, 13);
    EXPECT_GE(k.x1, 65);
    EXPECT_LE(k.y1, 81);
    int between = 0;
    for (int y = 50; y < 96; ++y)
      for (int x = 35; x < 55; ++x) between += !(l.At(x, y) == kWhite);
    EXPECT_EQ(between, 0);
  }
}

// Dual pictures keep their classic drawing; the extended records stand in only when the classic
// ones draw nothing.
TEST(EmfPlus, DualPicturesKeepTheirClassicDrawing) {
  for (bool classic : {true, false}) {
    Emf e;
    Plus p;
    p.Header(true);
    p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbBlue, 1}), Plus::Floats({0, 0, 96, 96})}));
    p.Into(e);
    if (classic) {
      e.Brush(1, kRedRef);
      e.Select(1);
      e.NullPen();
      e.Rectangle(0, 0, 96, 96);
    }
    Loaded l;
    Load(l, OnlyFile(p, e), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(50, 50), classic ? kRed : kBlue);
  }
}

// Damaged extended records are passed over; what follows them still draws.
TEST(EmfPlus, DamagedRecordsPassedOver) {
  Emf e;
  Plus p;
  p.Header(false);
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbRed, 1000000000}), Plus::Floats({0, 0, 96, 96})}));
  p.Rec(0x400C, 0x8000 | 0x0800, Plus::Cat({Plus::Ints({kArgbRed, 1000000}), Bytes{0x81}}));
  p.Object(3, 0, Plus::Ints({kVersion, 0x7FFFFFFF, 0}));
  p.Rec(0x4014, 0x8000, Plus::Ints({kArgbRed}));
  p.Object(5, 1, Plus::Ints({kVersion, 1, 60000, 60000, 240000, 0x0026200A, 0}));
  p.Rec(0x401A, 1, Plus::Cat({Plus::Ints({0, 2}), Plus::Floats({0, 0, 60000, 60000, 0, 0, 96, 96})}));
  Bytes deep = Plus::Ints({kVersion, 3000});
  for (int i = 0; i < 3000; ++i) Put32(deep, 2);
  p.Object(4, 2, deep);
  p.Rec(0x4034, 2, {});
  p.Rec(0x4008, 0x8000 | 5 << 8 | 3, Plus::Ints({0xFFFFFFFF, 1, 2, 3}));
  p.Object(6, 200, Plus::Ints({kVersion}));
  p.Rec(0x401C, 0x8000, Plus::Cat({Plus::Ints({kArgbRed, 0, 0x7FFFFFFF}), Plus::Floats({0, 0, 96, 96})}));
  p.Rec(0x4036, 0x8000, Plus::Ints({kArgbRed, 1, 1, 0x7FFFFFFF}));
  p.Rec(0x4027, 0, Plus::Cat({Plus::Floats({0, 0, 1e30f, 1e30f, 0, 0, 0, 0}), Plus::Ints({1})}));
  p.Rec(0x4029, 0, Plus::Ints({1}));
  p.Rec(0x400A, 0x8000, Plus::Cat({Plus::Ints({kArgbGreen, 1}), Plus::Floats({40, 40, 10, 10})}));
  p.Into(e);
  // A record claiming more bytes than its comment holds ends the comment.
  Bytes cut;
  Put16(cut, 0x400A);
  Put16(cut, 0x8000);
  Put32(cut, 4096);
  Put32(cut, 4084);
  e.Rec(70, {int(4 + cut.size()), 0x2B464D45}, cut);
  Loaded l;
  Load(l, OnlyFile(p, e), ioEMF);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.At(45, 45), kGreen);
  EXPECT_EQ(l.At(20, 20), kWhite);
}

// A real dual picture (a diagram with text, fills and arrowheads) drawn by its extended records
// alone, once its header says so, looks like its classic drawing.
TEST(EmfPlus, RealPictureDrawnByItsExtendedRecords) {
  const std::string path = (testutil::CorpusDir() / "emf" / "EA-test-file-102.emf").string();
  TImageIO classic;
  ASSERT_TRUE(classic.LoadFile(path));
  std::ifstream in(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool flipped = false;
  for (size_t pos = 0; pos + 20 <= data.size() && !flipped;) {
    const uint32_t type = data[pos] | data[pos + 1] << 8;
    const uint32_t size = uint32_t(data[pos + 4] | data[pos + 5] << 8 | data[pos + 6] << 16) | uint32_t(data[pos + 7]) << 24;
    if (type == 70 && std::memcmp(&data[pos + 12], "EMF+", 4) == 0 && data[pos + 16] == 0x01 && data[pos + 17] == 0x40) {
      data[pos + 18] &= uint8_t(~1);  // the header's dual flag
      flipped = true;
    }
    if (size < 8) break;
    pos += size;
  }
  ASSERT_TRUE(flipped);
  Loaded extended;
  Load(extended, data, ioEMF);
  ASSERT_TRUE(extended.ok);
  TIEBitmap &a = *classic.IEBitmap(), &b = *extended.io.IEBitmap();
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  // Averages over cells of 16 x 16 pixels: line weights and glyph details differ, layout does not.
  double sum = 0;
  int cells = 0, darkA = 0, darkB = 0;
  for (int cy = 0; cy + 16 <= a.Height(); cy += 16)
    for (int cx = 0; cx + 16 <= a.Width(); cx += 16) {
      double ma = 0, mb = 0;
      for (int y = cy; y < cy + 16; ++y)
        for (int x = cx; x < cx + 16; ++x) {
          const TRGB pa = a.GetPixelRGB(x, y), pb = b.GetPixelRGB(x, y);
          ma += pa.r + pa.g + pa.b, mb += pb.r + pb.g + pb.b;
          darkA += pa.r + pa.g + pa.b < 200, darkB += pb.r + pb.g + pb.b < 200;
        }
      sum += std::fabs(ma - mb) / (16 * 16 * 3);
      ++cells;
    }
  EXPECT_LT(sum / cells, 7);
  EXPECT_GT(darkB, darkA / 2);
  EXPECT_LT(darkB, darkA * 2);
}

// Strings in a symbol family show the characters its codes stand for, laid out by their widths.
TEST(EmfPlus, SymbolFamiliesShowTheirCharacters) {
  auto draw = [](const std::u16string& family, const std::u16string& text) {
    Emf e;
    Plus p;
    p.Header(false);
    p.Object(6, 0, Plus::Cat({Plus::Ints({kVersion}), Plus::Floats({30}), Plus::Ints({2, 0, 0, uint32_t(family.size())}),
                              Utf16(family)}));
    p.Object(7, 1, Plus::Ints({kVersion, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // centred
    p.Rec(0x401C, 0x8000 | 0, Plus::Cat({Plus::Ints({kArgbBlack, 1, uint32_t(text.size())}),
                                          Plus::Floats({0, 0, 96, 96}), Utf16(text)}));
    p.End();
    p.Into(e);
    return e.File(2540, 2540);
  };
  const struct {
    std::u16string family, text, ref;
  } cases[] = {{u"Wingdings", u"J\"", u"\u263A\u2702"}, {u"Wingdings", u"\uF04A", u"\u263A"}, {u"Symbol", u"a", u"\u03B1"}};
  for (const auto& c : cases) {
    Loaded got, want;
    Load(got, draw(c.family, c.text), ioEMF);
    Load(want, draw(u"Symbola", c.ref), ioEMF);
    ASSERT_TRUE(got.ok && want.ok);
    TIEBitmap &a = *got.io.IEBitmap(), &b = *want.io.IEBitmap();
    ASSERT_GT(InkOf(b).count, 30);
    int differ = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) differ += !(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y));
    EXPECT_EQ(differ, 0);
  }
}
