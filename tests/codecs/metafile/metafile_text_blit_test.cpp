// Text turned by its escapement under every mapping, symbol fonts drawn as the characters they
// show, and the bitmap operations of WMF pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/codecs/metafile/mf_fixtures.h"

using namespace mffix;

// A title turned by a quarter turn reads bottom to top whichever way the y axis points: writers of
// y-up pictures give the escapement a mirrored mapping turns round.
TEST(MetafileText, EscapementFollowsTheMapping) {
  const std::u16string title = u"HHHH";
  struct Case {
    const char* what;
    Bytes file;
    int32_t type;
    bool up;  // ink above the reference point (bottom to top)
  };
  std::vector<Case> cases;
  {
    Wmf w;
    WmfFont(w, -15, 900, "DejaVu Sans");
    w.Select(0);
    w.Rec(0x0102, {1});
    w.Rec(0x0521, {4, 'H' | 'H' << 8, 'H' | 'H' << 8, 100, 100});  // TextOut at (100, 100)
    cases.push_back({"WMF, y down, 90 degrees", w.File(0, 0, 200, 200, 96), ioWMF, true});
  }
  {
    Wmf w;
    w.Rec(0x020B, {200, 0});   // window origin (0, 200)
    w.Rec(0x020C, {-200, 200});  // window extent (200, -200): y up
    WmfFont(w, -15, 2700, "DejaVu Sans");
    w.Select(0);
    w.Rec(0x0102, {1});
    w.Rec(0x0521, {4, 'H' | 'H' << 8, 'H' | 'H' << 8, 100, 100});
    cases.push_back({"WMF, y up, 270 degrees", w.File(0, 0, 200, 200, 96), ioWMF, true});
  }
  auto emf = [&](const char* what, std::vector<std::pair<uint32_t, std::vector<int>>> setup, int height, int esc,
                 int x, int y, bool up) {
    Emf e;
    for (const auto& [type, ints] : setup) e.Rec(type, ints);
    EmfFont(e, 1, height, esc, "DejaVu Sans");
    e.Select(1);
    e.Rec(18, {1});
    EmfTextW(e, x, y, title);
    cases.push_back({what, e.File(5080, 5080), ioEMF, up});
  };
  emf("EMF, text mode, 90 degrees", {}, -15, 900, 96, 96, true);
  emf("EMF, text mode, 270 degrees", {}, -15, 2700, 96, 96, false);
  emf("EMF, low metric, 270 degrees", {{17, {2}}}, -40, 2700, 254, -254, true);
  emf("EMF, twips, 270 degrees", {{17, {6}}}, -225, 2700, 1440, -1440, true);
  emf("EMF, anisotropic y up, 270 degrees", {{17, {8}}, {9, {192, -192}}, {11, {192, 192}}, {10, {0, 192}}}, -15,
      2700, 96, 96, true);
  emf("EMF, isotropic y up, 270 degrees", {{17, {7}}, {9, {192, -192}}, {11, {192, 192}}, {10, {0, 192}}}, -15, 2700,
      96, 96, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    Load(l, c.file, c.type);
    ASSERT_TRUE(l.ok);
    const Ink k = InkOf(*l.io.IEBitmap());
    ASSERT_GT(k.count, 30);
    EXPECT_GT(k.y1 - k.y0, 2 * (k.x1 - k.x0)) << "runs along y";
    if (c.up) {
      EXPECT_LE(k.y1, 100);
      EXPECT_LT(k.y0, 80);
    } else {
      EXPECT_GE(k.y0, 92);
      EXPECT_GT(k.y1, 112);
    }
  }
}

// Symbol fonts draw what their codes stand for, at the byte value or at the private-use code, through
// a face that has it: the same pixels as that character asked for by its own code.
TEST(MetafileText, SymbolFontsShowTheirCharacters) {
  const struct {
    const char* face;
    std::u16string text;
    const char* refFace;
    std::u16string ref;
  } cases[] = {
      {"Wingdings", u"\"", "Symbola", u"\u2702"},
      {"Wingdings", u"\uF022", "Symbola", u"\u2702"},
      {"Wingdings", u"J", "Symbola", u"\u263A"},
      {"Wingdings 2", u"!", "Symbola", u"\U0001F58A"},
      {"Wingdings 3", u"p", "Symbola", u"\u25B2"},
      {"Webdings", u"!", "Symbola", u"\U0001F577"},
      {"Symbol", u"a", "Times New Roman", u"\u03B1"},
      {"Symbol", u"\uF0B3", "Times New Roman", u"\u2265"},
      {"Symbol", u"\u00E6", "Symbola", u"\u239B"},  // a sign the common face lacks
  };
  auto draw = [](const char* face, int charset, const std::u16string& text) {
    Emf e;
    EmfFont(e, 1, -40, 0, face, charset);
    e.Select(1);
    e.Rec(18, {1});
    e.Rec(22, {24});  // baseline alignment: the faces' ascents do not matter
    EmfTextW(e, 20, 60, text);
    return e.File(2540, 2540);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    Loaded got, want;
    Load(got, draw(c.face, 2, c.text), ioEMF);
    Load(want, draw(c.refFace, 0, c.ref), ioEMF);
    ASSERT_TRUE(got.ok && want.ok);
    TIEBitmap &a = *got.io.IEBitmap(), &b = *want.io.IEBitmap();
    ASSERT_GT(InkOf(b).count, 20);
    int differ = 0;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x) differ += !(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y));
    EXPECT_EQ(differ, 0);
  }
}

namespace {

// A device-dependent bitmap: type, size, bytes per row, one plane, depth, rows top-down.
Bytes Bitmap16(int w, int h, int bpp, const Bytes& rows) {
  Bytes d;
  const int stride = (w * bpp + 15) / 16 * 2;
  for (int v : {0, w, h, stride}) Put16(d, uint32_t(v));
  d.push_back(1);
  d.push_back(uint8_t(bpp));
  d.insert(d.end(), rows.begin(), rows.end());
  return d;
}

}  // namespace

// The blits of WMF pictures: old device-dependent and device-independent bitmaps, copied or stretched
// (from part of the source too), and the forms without a bitmap that paint with the brush or the
// destination alone.
TEST(MetafileRead, WmfBlitsWithAndWithoutBitmaps) {
  const uint32_t kSrcCopy = 0x00CC0020;
  auto lo = [](uint32_t rop) { return int(rop & 0xFFFF); };
  auto hi = [](uint32_t rop) { return int(rop >> 16); };
  const TRGB kBlack{0, 0, 0}, kCyan{255, 255, 0};
  {
    Wmf w;
    // BitBlt of a 2 x 2 24-bit bitmap at (10, 10), no stretching.
    const Bytes bgr = {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};  // rows padded to 8 bytes
    w.Rec(0x0922, {lo(kSrcCopy), hi(kSrcCopy), 0, 0, 2, 2, 10, 10}, Bitmap16(2, 2, 24, bgr));
    // StretchBlt of a one-bit 2 x 2 checker onto (50, 50)-(100, 100): 0 bits take the text colour.
    w.Colour(0x0209, kRedRef);
    w.Colour(0x0201, kBlueRef);
    w.Rec(0x0B23, {lo(kSrcCopy), hi(kSrcCopy), 2, 2, 0, 0, 50, 50, 50, 50}, Bitmap16(2, 2, 1, {0x40, 0, 0x80, 0}));
    // DibBitBlt of a DIB's lower right pixel at (30, 10).
    const Bytes dib = Dib(2, 2, {kRed, kBlue, kGreen, kWhite});
    w.Rec(0x0940, {lo(kSrcCopy), hi(kSrcCopy), 1, 1, 1, 1, 10, 30}, dib);
    // DibStretchBlt of the DIB's right column onto (0, 50)-(40, 90).
    w.Rec(0x0B41, {lo(kSrcCopy), hi(kSrcCopy), 2, 1, 0, 1, 40, 40, 50, 0}, dib);
    Loaded l;
    Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    const struct {
      int x, y;
      TRGB c;
    } expect[] = {{10, 10, kRed},  {11, 10, kBlue},  {10, 11, kBlack}, {11, 11, kBlue},  {12, 12, kWhite},
                  {60, 60, kRed},  {90, 60, kBlue},  {60, 90, kBlue},  {90, 90, kRed},  {30, 10, kWhite},
                  {31, 10, kWhite}, {20, 60, kBlue}, {20, 80, kWhite}, {45, 60, kWhite}};
    for (const auto& e : expect) EXPECT_EQ(l.At(e.x, e.y), e.c) << e.x << "," << e.y;
  }
  {
    Wmf w;
    w.Brush(kRedRef);
    w.Select(0);
    w.Rec(0x0922, {lo(0x00F00021), hi(0x00F00021), 0, 0, 0, 50, 50, 0, 0});                 // PATCOPY
    w.Rec(0x0940, {lo(0x00000042), hi(0x00000042), 0, 0, 0, 50, 50, 0, 50});                 // BLACKNESS
    w.Rec(0x0B23, {lo(0x00FF0062), hi(0x00FF0062), 0, 0, 0, 0, 0, 10, 10, 10, 60});         // WHITENESS
    w.Rec(0x0B41, {lo(0x00550009), hi(0x00550009), 0, 0, 0, 0, 0, 20, 20, 0, 0});           // DSTINVERT
    w.Rec(0x0922, {lo(kSrcCopy), hi(kSrcCopy), 0, 0, 0, 10, 10, 25, 25});                    // needs a source
    Loaded l;
    Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(30, 40), kRed);
    EXPECT_EQ(l.At(27, 27), kRed);
    EXPECT_EQ(l.At(10, 10), kCyan);
    EXPECT_EQ(l.At(90, 40), kBlack);
    EXPECT_EQ(l.At(65, 15), kWhite);
    EXPECT_EQ(l.At(50, 80), kWhite);
  }
}

// A chart exported by an office suite from chart.svg beside it, as EMF (with its extended
// comments) and WMF: bars and ellipse where the drawing has them, the y-axis title upright
// (reading bottom to top), the Wingdings line drawn as pictographs.
TEST(MetafileRead, ExportedChartsPlay) {
  struct Box {
    int x0, y0, x1, y1;
  };
  auto box = [](TIEBitmap& b, auto pred) {
    Box k{b.Width(), b.Height(), -1, -1};
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (pred(b.GetPixelRGB(x, y)))
          k.x0 = std::min(k.x0, x), k.y0 = std::min(k.y0, y), k.x1 = std::max(k.x1, x), k.y1 = std::max(k.y1, y);
    return k;
  };
  for (const char* name : {"chart.emf", "chart.wmf"}) {
    SCOPED_TRACE(name);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile((testutil::SourceDir() / "tests/fixtures/metafile" / name).string()));
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_NEAR(b.Width(), 372, 1);
    EXPECT_NEAR(b.Height(), 272, 1);
    const Box red = box(b, [](TRGB p) { return p.r > 180 && p.g < 80 && p.b < 80; });
    const Box blue = box(b, [](TRGB p) { return p.b > 180 && p.r < 80; });
    const Box green = box(b, [](TRGB p) { return p.g > 140 && p.r < 80 && p.b < 100; });
    const struct {
      Box got, want;
    } shapes[] = {{red, {106, 126, 145, 225}}, {blue, {186, 76, 225, 225}}, {green, {266, 86, 325, 125}}};
    for (const auto& s : shapes) {
      EXPECT_NEAR(s.got.x0, s.want.x0, 2);
      EXPECT_NEAR(s.got.y0, s.want.y0, 2);
      EXPECT_NEAR(s.got.x1, s.want.x1, 2);
      EXPECT_NEAR(s.got.y1, s.want.y1, 2);
    }
    // The title: a column left of the frame, its letters' tops to the left (the text reads
    // upwards), so its last letter ("s", short) ends the column at the top on the right side.
    Box col{b.Width(), b.Height(), -1, -1};
    int ink = 0;
    for (int y = 60; y < 200; ++y)
      for (int x = 0; x < 50; ++x)
        if (const TRGB p = b.GetPixelRGB(x, y); p.r + p.g + p.b < 300) {
          col.x0 = std::min(col.x0, x), col.y0 = std::min(col.y0, y), col.x1 = std::max(col.x1, x), col.y1 = std::max(col.y1, y);
          ++ink;
        }
    ASSERT_GT(ink, 100);
    EXPECT_GT(col.y1 - col.y0, 3 * (col.x1 - col.x0));
    // "V" at the bottom spans the column's full height of a capital; the top end holds "s".
    int bottomLeft = 0, topLeft = 0;
    for (int x = col.x0; x < col.x0 + 4; ++x) {
      for (int y = col.y1 - 10; y <= col.y1; ++y) bottomLeft += b.GetPixelRGB(x, y).r < 100;
      for (int y = col.y0; y < col.y0 + 10; ++y) topLeft += b.GetPixelRGB(x, y).r < 100;
    }
    EXPECT_GT(bottomLeft, 0);
    EXPECT_EQ(topLeft, 0);
  }
}
