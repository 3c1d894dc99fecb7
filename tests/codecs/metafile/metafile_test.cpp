#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/codecs/metafile/mf_fixtures.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

using namespace mffix;

// Every corpus picture plays into a picture of the size its header gives, with something drawn.
TEST(MetafileRead, CorpusPicturesPlay) {
  const std::map<std::string, std::pair<int, int>> sizes = {
      {"formula1.wmf", {222, 41}},    {"fjftest.wmf", {794, 1123}},     {"p0000001.wmf", {320, 119}},
      {"drawing.emf", {110, 110}},    {"test-065.emf", {96, 96}},      {"test_mm_twips_ref.emf", {1122, 794}},
      {"EA-test-file-001.emf", {613, 685}}};
  int checked = 0;
  for (const char* folder : {"wmf", "emf"}) {
    for (const auto& f : CorpusFiles(folder)) {
      const std::string name = f.filename().string();
      TImageIO io;
      ASSERT_TRUE(io.LoadFile(f.string())) << name;
      TIEBitmap& b = *io.IEBitmap();
      EXPECT_EQ(b.PixelFormat(), ie24RGB) << name;
      EXPECT_EQ(io.Params.Width, b.Width()) << name;
      EXPECT_EQ(io.Params.Height, b.Height()) << name;
      if (name == "test-157.emf") {
        // A frame of 3.2 x 4.1 metres: drawn within the pixel budget, at a lower resolution.
        EXPECT_LE(int64_t(b.Width()) * b.Height(), int64_t(1) << 24);
        EXPECT_LT(io.Params.DpiX, 96);
      } else {
        EXPECT_EQ(io.Params.DpiX, 96) << name;
      }
      EXPECT_GT(NonWhite(b), 0) << name;
      if (auto s = sizes.find(name); s != sizes.end()) {
        EXPECT_EQ(b.Width(), s->second.first) << name;
        EXPECT_EQ(b.Height(), s->second.second) << name;
        ++checked;
      }
      // A params read gives the same size without drawing.
      TImageIO params;
      params.ReadFileParams(f.string());
      EXPECT_EQ(params.Params.FileType, folder == std::string("wmf") ? ioWMF : ioEMF) << name;
      EXPECT_EQ(params.Params.Width, b.Width()) << name;
      EXPECT_EQ(params.Params.Height, b.Height()) << name;
    }
  }
  EXPECT_EQ(checked, int(sizes.size()));
}

// Clip art against the reference renderer, loosely: both drawings cropped to what they cover and
// averaged down to 24 x 24 cells (renderers differ in placement, size and smoothing).
TEST(MetafileRead, ClipArtLooksLikeReference) {
  if (!HaveTool("wmf2gd") || !HaveTool("pngtopam")) GTEST_SKIP() << "wmf2gd or netpbm missing";
  TempDir tmp;
  auto cells = [](const RefImage& im) {
    int x0 = im.width, y0 = im.height, x1 = -1, y1 = -1;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        const uint8_t* p = &im.pixels[size_t((y * im.width + x) * im.channels)];
        if (p[0] < 250 || p[1] < 250 || p[2] < 250) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    std::vector<double> c(24 * 24 * 3, 0), n(24 * 24, 0);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const int cx = (x - x0) * 24 / (x1 - x0 + 1), cy = (y - y0) * 24 / (y1 - y0 + 1);
        const uint8_t* p = &im.pixels[size_t((y * im.width + x) * im.channels)];
        for (int k = 0; k < 3; ++k) c[size_t((cy * 24 + cx) * 3 + k)] += p[k];
        n[size_t(cy * 24 + cx)] += 1;
      }
    for (size_t i = 0; i < n.size(); ++i)
      for (int k = 0; k < 3; ++k) c[i * 3 + size_t(k)] /= std::max(1.0, n[i]);
    return c;
  };
  for (const char* name : {"ant.wmf", "arrow01.wmf", "sample2.wmf", "test.wmf"}) {
    const fs::path f = CorpusDir() / "wmf" / name;
    const std::string png = tmp.file(std::string(name) + ".png");
    RefImage ref;
    ASSERT_EQ(testutil::Run("wmf2gd -o " + Shell(png) + " " + Shell(f.string()) + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(png), ref));
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string()));
    const std::vector<double> a = cells(ToRGB(*io.IEBitmap())), b = cells(ref);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
    EXPECT_LT(sum / double(a.size()), 12) << name;
  }
}

// Shapes, object-table slots (a new object takes the lowest free one), window mapping.
TEST(MetafileRead, WmfShapesObjectsAndWindow) {
  Wmf w;
  w.Pen(0, 5);            // slot 0: no outline
  w.Brush(kRedRef);       // slot 1
  w.Select(0);
  w.Select(1);
  w.Rectangle(10, 10, 50, 50);
  w.Delete(0);
  w.Brush(kBlueRef);      // slot 0 again
  w.Select(0);
  w.Rectangle(60, 10, 90, 50);
  w.Brush(kGreenRef);     // slot 2
  w.Select(2);
  w.Rec(0x0418, {100, 50, 60, 10});  // ellipse (10, 60)-(50, 100)
  w.Rec(0x020C, {200, 200});         // window extent: half scale from here on
  w.Select(1);
  w.Rectangle(120, 120, 180, 180);
  Loaded l;
  Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.io.IEBitmap()->Width(), 100);
  ASSERT_EQ(l.io.IEBitmap()->Height(), 100);
  EXPECT_EQ(l.io.Params.DpiX, 96);
  const struct {
    int x, y;
    TRGB c;
  } expect[] = {{10, 10, kRed}, {49, 49, kRed}, {50, 50, kWhite}, {9, 30, kWhite}, {75, 30, kBlue},
                {30, 80, kGreen}, {11, 61, kWhite}, {75, 75, kRed}, {59, 75, kWhite}, {90, 75, kWhite}};
  for (const auto& e : expect) EXPECT_EQ(l.At(e.x, e.y), e.c) << e.x << "," << e.y;
}

// A self-crossing polygon with both fill rules, and a clip that SaveDC/RestoreDC take back.
TEST(MetafileRead, WmfFillRulesAndClipping) {
  for (int mode : {1, 2}) {
    Wmf w;
    w.Pen(0, 5);
    w.Brush(kRedRef);
    w.Select(0);
    w.Select(1);
    w.Rec(0x0106, {mode});
    // Pentagram around (50, 50): its centre is inside twice.
    w.Rec(0x0324, {5, 50, 5, 76, 90, 8, 30, 92, 30, 24, 90});
    Loaded l;
    Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(50, 50), mode == 1 ? kWhite : kRed) << "fill mode " << mode;
    EXPECT_EQ(l.At(50, 15), kRed);
  }
  Wmf w;
  w.Pen(0, 5);
  w.Brush(kRedRef);
  w.Brush(kBlueRef);
  w.Select(0);
  w.Select(1);
  w.Rec(0x001E, {});                 // SaveDC
  w.Rec(0x0416, {100, 50, 0, 0});    // IntersectClipRect (0, 0)-(50, 100)
  w.Rectangle(0, 0, 100, 100);
  w.Rec(0x0127, {-1});               // RestoreDC
  w.Select(2);
  w.Rectangle(0, 0, 100, 20);
  Loaded l;
  Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.At(25, 50), kRed);
  EXPECT_EQ(l.At(75, 50), kWhite);
  EXPECT_EQ(l.At(75, 10), kBlue);
}

// Bitmaps stretched from device-independent bitmaps; source rows of a bottom-up DIB count from
// its bottom.
TEST(MetafileRead, WmfStretchedBitmaps) {
  const Bytes dib = Dib(2, 2, {kRed, kBlue, kGreen, kWhite});
  for (bool topHalf : {false, true}) {
    Wmf w;
    // rop SRCCOPY, DIB colours, source h, w, y, x, destination h, w, y, x
    if (topHalf) w.Rec(0x0F43, {0x0020, 0x00CC, 0, 1, 2, 1, 0, 100, 100, 0, 0}, dib);
    else w.Rec(0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 100, 100, 0, 0}, dib);
    Loaded l;
    Load(l, w.File(0, 0, 100, 100, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(20, 20), kRed) << topHalf;
    EXPECT_EQ(l.At(80, 20), kBlue) << topHalf;
    EXPECT_EQ(l.At(20, 80), topHalf ? kRed : kGreen) << topHalf;
    EXPECT_EQ(l.At(80, 80), topHalf ? kBlue : kWhite) << topHalf;
  }
}

// Text is drawn from its reference point by the alignment: below it (top), above it (baseline).
TEST(MetafileRead, WmfTextPlacedByAlignment) {
  for (int align : {0, 24}) {
    Wmf w;
    Bytes font(18 + 32, 0);
    font[0] = uint8_t(-40 & 0xFF), font[1] = 0xFF;  // height -40
    font[8] = 144, font[9] = 1;                      // weight 400
    const char face[] = "DejaVu Sans";
    std::memcpy(&font[18], face, sizeof(face));
    w.Rec(0x02FB, {}, font);
    w.Select(0);
    w.Rec(0x0102, {1});  // transparent background
    w.Rec(0x012E, {align});
    const Bytes text = {'H', 'H'};
    w.Rec(0x0A32, {50, 10, 2, 0}, text);  // ExtTextOut at (10, 50)
    Loaded l;
    Load(l, w.File(0, 0, 200, 100, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    int above = 0, below = 0, left = 0;
    TIEBitmap& b = *l.io.IEBitmap();
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        if (b.GetPixelRGB(x, y).g > 128) continue;
        (y < 50 ? above : below)++;
        if (x < 8) ++left;
      }
    EXPECT_EQ(left, 0);
    if (align == 0) {
      EXPECT_EQ(above, 0);
      EXPECT_GT(below, 100);
    } else {
      EXPECT_GT(above, 100);
      EXPECT_EQ(below, 0);
    }
  }
}

// Mapping modes, window and viewport extents and world transforms all land the same square.
TEST(MetafileRead, EmfMappingModes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::vector<int>>> setup;
    int l, t, r, b;
  };
  const float two = 2, ten = 10, zero = 0;
  auto bits = [](float f) {
    int v;
    std::memcpy(&v, &f, 4);
    return v;
  };
  const Case cases[] = {
      {"text", {}, 48, 48, 96, 96},
      {"lometric, y up", {{17, {2}}}, 127, -127, 254, -254},
      {"anisotropic", {{17, {8}}, {9, {200, 200}}, {11, {96, 96}}}, 100, 100, 200, 200},
      {"isotropic keeps the smaller scale", {{17, {7}}, {9, {100, 200}}, {11, {96, 96}}}, 100, 100, 200, 200},
      {"world transform", {{35, {bits(two), bits(zero), bits(zero), bits(two), bits(ten), bits(ten)}}}, 19, 19, 43, 43},
      {"window origin", {{10, {-48, -48}}}, 0, 0, 48, 48},
  };
  for (const Case& c : cases) {
    Emf e;
    for (const auto& [type, ints] : c.setup) e.Rec(type, ints);
    e.Brush(1, kRedRef);
    e.Select(1);
    e.NullPen();
    e.Rectangle(c.l, c.t, c.r, c.b);
    Loaded l;
    Load(l, e.File(2540, 2540), ioEMF);
    ASSERT_TRUE(l.ok) << c.name;
    ASSERT_EQ(l.io.IEBitmap()->Width(), 96) << c.name;
    EXPECT_EQ(l.At(70, 70), kRed) << c.name;
    EXPECT_EQ(l.At(40, 40), kWhite) << c.name;
  }
}

// Paths filled, regions as clips, hatched brushes over what lies below.
TEST(MetafileRead, EmfPathsRegionsAndHatches) {
  {
    Emf e;
    e.Brush(1, kRedRef);
    e.Select(1);
    e.NullPen();
    e.Rec(59, {});                // BeginPath
    e.Rec(27, {10, 10});          // MoveTo
    e.Rec(54, {90, 10});          // LineTo
    e.Rec(54, {50, 90});
    e.Rec(61, {});                // CloseFigure
    e.Rec(60, {});                // EndPath
    e.Rec(62, {0, 0, 96, 96});    // FillPath
    Loaded l;
    Load(l, e.File(2540, 2540), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(50, 30), kRed);
    EXPECT_EQ(l.At(15, 80), kWhite);
  }
  {
    Emf e;
    // Region data: header (32 bytes) and one rectangle (0, 0)-(48, 96), selected as the clip.
    e.Rec(75, {48, 5, 32, 1, 1, 16, 0, 0, 48, 96, 0, 0, 48, 96});
    e.Brush(1, kBlueRef);
    e.Select(1);
    e.NullPen();
    e.Rectangle(0, 0, 96, 96);
    e.Rec(75, {0, 5});             // back to no clip
    e.Rec(18, {1});                // transparent background
    e.Brush(2, kRedRef, 2, 0);     // horizontal hatch
    e.Select(2);
    e.Rectangle(0, 0, 96, 96);
    Loaded l;
    Load(l, e.File(2540, 2540), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(20, 8), kRed);    // hatch line
    EXPECT_EQ(l.At(20, 9), kBlue);   // gap: the blue below shows
    EXPECT_EQ(l.At(70, 8), kRed);
    EXPECT_EQ(l.At(70, 9), kWhite);  // the blue stayed inside the clip
  }
  {
    Emf e;
    // StretchDIBits of a 1 x 2 DIB (red over blue) onto the whole picture.
    const Bytes dib = Dib(1, 2, {kRed, kBlue});
    const int offBmi = 80, offBits = 80 + 40;
    e.Rec(81, {0, 0, 96, 96, 0, 0, 0, 0, 1, 2, offBmi, 40, offBits, int(dib.size() - 40), 0, 0x00CC0020, 96, 96},
          dib);
    Loaded l;
    Load(l, e.File(2540, 2540), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(50, 20), kRed);
    EXPECT_EQ(l.At(50, 70), kBlue);
  }
}

// Broken and hostile pictures: refused, or played without what does not fit.
TEST(MetafileRead, BrokenPicturesHandled) {
  {
    Emf e;
    e.Brush(1, kRedRef);
    e.Rec(37, {100000});                          // object index outside the table
    e.Rec(3, {0, 0, 96, 96, 1000000, 10, 10});    // polygon claiming a million points
    e.Rec(8, {0, 0, 96, 96, 2, 3, 1000, 1000});   // poly-polygon with counts beyond its points
    e.Select(1);
    e.Rectangle(10, 10, 20, 20);
    Loaded l;
    Load(l, e.File(2540, 2540, 2), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.At(15, 15), kRed);
    EXPECT_EQ(l.At(50, 50), kWhite);
  }
  {
    // A frame of ten by ten metres is drawn within the limits.
    Emf e;
    e.Rectangle(0, 0, 10, 10);
    Loaded l;
    Load(l, e.File(1000000, 1000000), ioEMF);
    ASSERT_TRUE(l.ok);
    EXPECT_LE(l.io.IEBitmap()->Width(), 8192);
    EXPECT_LE(int64_t(l.io.IEBitmap()->Width()) * l.io.IEBitmap()->Height(), int64_t(1) << 24);
  }
  Emf cut;
  cut.Rectangle(0, 0, 10, 10);
  Bytes cutFile = cut.File(2540, 2540);
  cutFile.resize(88 + 12);  // inside the rectangle record
  Wmf wcut;
  wcut.Rectangle(0, 0, 10, 10);
  Bytes wcutFile = wcut.File(0, 0, 100, 100, 96);
  wcutFile.resize(wcutFile.size() - 10);
  Bytes noHeader = cut.File(2540, 2540);
  noHeader[40] = 0;  // signature
  Wmf emptyWindow;
  emptyWindow.Rec(0x020C, {0, 0});
  const std::pair<Bytes, int32_t> refused[] = {
      {cutFile, ioEMF}, {wcutFile, ioWMF}, {noHeader, ioEMF}, {Bytes(40, 0), ioWMF}, {emptyWindow.File(0, 0, 0, 0, 0), ioWMF}};
  for (const auto& [bytes, code] : refused) {
    Loaded l;
    l.io.IEBitmap()->Allocate(3, 3, ie24RGB);
    Load(l, bytes, code);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.io.IEBitmap()->Width(), 3);
  }
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("emf_", 0) != 0 && name.rfind("wmf_", 0) != 0) continue;
    TImageIO io;
    io.LoadFile(f.string());
  }
}

// Without a placeable header or a window, the drawing's own extent in pixels is the picture.
TEST(MetafileRead, WmfWithoutWindowMeasured) {
  Wmf w;
  w.Pen(0, 5);
  w.Brush(kRedRef);
  w.Select(0);
  w.Select(1);
  w.Rectangle(20, 10, 140, 70);
  Loaded l;
  Load(l, w.File(0, 0, 0, 0, 0), ioWMF);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.io.IEBitmap()->Width(), 120);
  EXPECT_EQ(l.io.IEBitmap()->Height(), 60);
  EXPECT_EQ(l.At(0, 0), kRed);
  EXPECT_EQ(l.At(119, 59), kRed);
}

namespace {

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

// A wide pen inks every pixel within half its width of the line, and nothing further: round joins
// and ends along an arc of segments shorter than the pen is wide, a turn back on itself, and a
// closed outline joined at every corner.
TEST(MetafileRead, WidePenCoversItsReach) {
  constexpr int kWidth = 15;
  std::vector<std::pair<int, int>> arc;
  for (int i = 0; i <= 40; ++i) {
    const double a = 3.0 * i / 40;
    arc.push_back({int(std::lround(60 + 35 * std::cos(a))), int(std::lround(55 - 35 * std::sin(a)))});
  }
  const struct {
    const char* what;
    uint16_t record;  // polyline or polygon
    std::vector<std::pair<int, int>> pts;
  } cases[] = {
      {"arc of short segments", 0x0325, arc},
      {"turn back on itself", 0x0325, {{15, 100}, {100, 100}, {30, 104}, {34, 20}}},
      {"closed outline", 0x0324, {{20, 20}, {100, 30}, {60, 110}, {50, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Wmf w;
    w.Pen(kRedRef, 0, kWidth);  // slot 0
    w.Brush(0, 1);              // slot 1: hollow
    w.Select(0);
    w.Select(1);
    std::vector<int> words = {int(c.pts.size())};
    for (auto [x, y] : c.pts) words.insert(words.end(), {x, y});
    w.Rec(c.record, words);
    Loaded l;
    Load(l, w.File(0, 0, 120, 120, 96), ioWMF);
    ASSERT_TRUE(l.ok);
    const size_t n = c.pts.size(), segments = c.record == 0x0324 ? n : n - 1;
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        double d = 1e9;
        for (size_t i = 0; i < segments; ++i) {
          const auto [ax, ay] = c.pts[i];
          const auto [bx, by] = c.pts[(i + 1) % n];
          d = std::min(d, DistanceToSegment(x + 0.5, y + 0.5, ax, ay, bx, by));
        }
        const TRGB got = l.At(x, y);
        if ((d < kWidth / 2.0 - 1 && !(got == kRed)) || (d > kWidth / 2.0 + 1 && !(got == kWhite))) {
          if (++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " at " << d << " from the line";
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}
