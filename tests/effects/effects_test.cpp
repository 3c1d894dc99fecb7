/*
 * Tests the effect stage: the number helpers that compute resize targets, placements, fill cuts,
 * crop boxes, canvases and shrink-on-load sizes, and ApplyEffects from a source TImageView into a
 * TImageVect. Logo files use a small plug-in format. TestFormat registers it for the life of a
 * test, WriteTestImage writes it and ReadTestImage reads it through LoadFile. Helpers build solid
 * or patterned 24-bit images and compare rows byte by byte. They also measure placement as the
 * bounding box and count of pixels that differ from a background colour. TRGB's aggregate order is
 * b, g, r, matching the byte order of ie24RGB rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "engine/effects.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"
#include "imaging/proc/imagevect.h"
#include "imaging/proc/textbox.h"
#include "tests/testutil.h"

namespace {

// A tiny plug-in format so that watermark files go through LoadFile like any image:
// "KTW1", width and height (u16), alpha flag (u8), dpi (u16), B,G,R rows, then alpha rows.
constexpr int32_t kTestFormat = 9701;

// Any failure in the header or allocation aborts the progress record and returns with no pixels. A
// short row read aborts but lets the loops finish. The unnamed bool is not used.
void ReadTestImage(TIEStream& s, TIEBitmap& b, TIOParamsVals& p, bool, TProgressRec& prog) {
  char tag[4];
  uint16_t w = 0, h = 0, dpi = 0;
  uint8_t hasAlpha = 0;
  if (!s.ReadExact(tag, 4) || std::memcmp(tag, "KTW1", 4) != 0 || !s.ReadU16LE(w) || !s.ReadU16LE(h) ||
      !s.ReadU8(hasAlpha) || !s.ReadU16LE(dpi) || !b.Allocate(w, h, ie24RGB)) {
    prog.Abort();
    return;
  }
  for (int y = 0; y < h; ++y)
    if (!s.ReadExact(b.Scanline(y), int64_t(w) * 3)) prog.Abort();
  if (hasAlpha) {
    TIEBitmap* a = b.AlphaChannel();
    for (int y = 0; y < h; ++y)
      if (!s.ReadExact(a->Scanline(y), w)) prog.Abort();
    a->Full = false;
  }
  // The file's dpi, 600 by default from WriteTestImage, goes into the read parameters. The
  // watermark tests then check that it never reaches the destination image.
  p.SetDpi(dpi, dpi);
  p.Width = w;
  p.Height = h;
}

// Registration lasts only as long as this object, so one test's plug-in cannot affect another
// test. Every test that reads .ktw files holds one.
struct TestFormat {
  TestFormat() {
    TIEFileFormatInfo fi;
    fi.FileType = kTestFormat;
    fi.FullName = "Test watermark";
    fi.Extensions = "KTW";
    fi.ReadFunction = ReadTestImage;
    RegisterFileFormat(fi);
  }
  ~TestFormat() { UnregisterFileFormat(kTestFormat); }
};

// An empty alpha function writes the flag 0 and no alpha rows. The default dpi of 600 differs from
// the destinations' 72 or 96, so a leak would show.
void WriteTestImage(const std::string& path, int w, int h, const std::function<TRGB(int, int)>& px,
                    const std::function<uint8_t(int, int)>& alpha = {}, int dpi = 600) {
  std::ofstream f(path, std::ios::binary);
  // Writes little-endian values and assumes 0 <= v < 65536.
  auto u16 = [&](int v) { f.put(char(v & 0xFF)).put(char(v >> 8)); };
  f.write("KTW1", 4);
  u16(w);
  u16(h);
  f.put(alpha ? 1 : 0);
  u16(dpi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB c = px(x, y);
      f.put(char(c.b)).put(char(c.g)).put(char(c.r));
    }
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.put(char(alpha(x, y)));
}

// Assumes a 24-bit bitmap and returns the three stored bytes in TRGB's b, g, r order.
TRGB Px(TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y) + x * 3;
  return TRGB{p[0], p[1], p[2]};
}

// Each pixel different, so that moves and turns show.
TRGB Pattern(int x, int y) { return TRGB{uint8_t(x * 7), uint8_t(y * 5), uint8_t(x + y)}; }

// A failed ASSERT only returns from this helper, so the calling test goes on with whatever bitmap
// is left.
void MakeImage(TImageView& v, int w, int h, const std::function<TRGB(int, int)>& px = Pattern) {
  ASSERT_TRUE(v.IEBitmap()->Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.IEBitmap()->SetPixelRGB(x, y, px(x, y));
}

bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  // Compares Width * 3 bytes per row, so it only fits 24-bit bitmaps and ignores any row padding.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 3) != 0) return false;
  return true;
}

TEffectSettings Defaults() {
  TEffectSettings fx;
  // The directory does not exist, so the default watermark file cannot be read. The stage test
  // with switches off relies on that.
  SetEffectDefaults(fx, "/nonexistent/");
  return fx;
}

struct Ink {
  TIERect box;
  int count = 0;
};

// box.R and box.B are one past the last differing pixel, because each pixel joins the box as a 1 x
// 1 rectangle.
Ink FindInk(TIEBitmap& b, TColor background) {
  Ink ink;
  TRGB bg = TColor2TRGB(background);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (!(Px(b, x, y) == bg)) {
        ink.box = ink.box.Union({x, y, x + 1, y + 1});
        ++ink.count;
      }
  return ink;
}

}  // namespace

TEST(EffectSettings, DefaultsAndResizeTargets) {
  TEffectSettings fx = Defaults();
  // The default file is the directory followed by logo.png.
  EXPECT_EQ(fx.WatermarkFile, "/nonexistent/logo.png");
  EXPECT_EQ(fx.ResampleFilter, 5);
  EXPECT_EQ(fx.TextFontSize, 15);
  EXPECT_EQ(fx.TextBoxWidth, 500);

  struct Case {
    TResizeMode mode;
    // One value fills both Percentage and SideLength, and only the one the mode reads matters.
    int32_t value, side;  // Percentage or SideLength, PredefinedSide
    int32_t w, h, expectW, expectH;
  } cases[] = {
      {TResizeMode::ResizeBased, 320, 2, 640, 480, 320, 240},  // long side
      {TResizeMode::ResizeBased, 240, 3, 640, 480, 320, 240},  // short side
      {TResizeMode::ResizeBased, 320, 2, 480, 640, 240, 320},
      {TResizeMode::ResizeBased, 100, 3, 480, 640, 100, 133},
      {TResizeMode::ResizeBased, 100, 0, 480, 640, 100, 133},  // width: 100 * 640 div 480
      {TResizeMode::ResizeBased, 100, 1, 640, 480, 133, 100},
      {TResizeMode::ResizeBased, 50, 2, 90, 90, 50, 50},       // square
      {TResizeMode::ResizeBased, 50, 7, 640, 480, 0, 0},       // unknown side
      {TResizeMode::ResizeBased, 50, 0, 0, 480, 0, 480},       // empty image: unchanged
      {TResizeMode::InPercentage, 50, 0, 101, 99, 50, 49},
      {TResizeMode::InPercentage, 999, 0, 32767, 32767, 327342, 327342},
      {TResizeMode::InPixels, 0, 0, 640, 480, 0, 0},  // the zero defaults go on unchanged
  };
  for (const Case& c : cases) {
    fx.ResizeMode = c.mode;
    fx.Percentage = c.value;
    fx.SideLength = c.value;
    fx.PredefinedSide = c.side;
    TIESize s = ComputeResizeTarget(fx, c.w, c.h);
    EXPECT_EQ(s.Width, c.expectW) << c.w << "x" << c.h << " " << c.value << " side " << c.side;
    EXPECT_EQ(s.Height, c.expectH) << c.w << "x" << c.h << " " << c.value << " side " << c.side;
  }
}

// The X offset is added to the position's base. Bottom right gives 800 - 200 - 10 = 590. For
// centre, (300 - 500) / 2 = -100, and (300 - 401) / 2 = -50.5 becomes -50 by truncation toward
// zero. Position 5 gives (600 - 101) / 2 = 249. Codes outside 0..8 fall back to the top left, plus
// the offsets.
TEST(EffectSettings, PlacementOfTheNinePositions) {
  struct Case {
    int32_t pos, w, h, bw, bh, ox, oy, x, y;
  } cases[] = {
      {8, 800, 600, 200, 100, -10, -10, 590, 490},
      {4, 300, 40, 500, 50, 0, 0, -100, -5},  // halves truncate towards zero
      {4, 300, 40, 401, 50, 0, 0, -50, -5},
      {9, 800, 600, 200, 100, 3, 4, 3, 4},    // unknown position: top left
      {-1, 800, 600, 200, 100, 0, 0, 0, 0},
      {0, 800, 600, 200, 100, 5, 5, 5, 5},
      {1, 800, 600, 200, 100, 0, 0, 300, 0},
      {2, 800, 600, 200, 100, 0, 0, 600, 0},
      {3, 800, 600, 200, 100, 0, 0, 0, 250},
      {5, 800, 600, 201, 101, 0, 0, 599, 249},
      {6, 800, 600, 200, 100, 0, 0, 0, 500},
      {7, 800, 600, 200, 100, 0, 0, 300, 500},
  };
  for (const Case& c : cases) {
    TIEPoint p = ComputePlacement(c.pos, c.w, c.h, c.bw, c.bh, c.ox, c.oy);
    EXPECT_EQ(p.X, c.x) << "position " << c.pos;
    EXPECT_EQ(p.Y, c.y) << "position " << c.pos;
  }
}

TEST(EffectStage, SwitchedOffOrMissingInputsLeaveTheImageAlone) {
  TImageView source;
  MakeImage(source, 40, 30);
  TImageVect dest;
  dest.AssignImage(source);

  TEffectSettings fx = Defaults();
  fx.ResizeMode = TResizeMode::InPixels;
  fx.NewWidth = 10;
  fx.NewHeight = 10;
  // Flip and rotation choices have no effect unless FlipEnabled and RotateEnabled are set.
  fx.FlipHorizontally = fx.Rotate180 = true;  // values set, switches off
  ApplyEffects(fx, source, dest);
  EXPECT_TRUE(SamePixels(*dest.IEBitmap(), *source.IEBitmap()));

  fx = Defaults();
  fx.WatermarkImageEnabled = true;  // the file does not exist
  fx.WatermarkTextEnabled = true;
  fx.WatermarkText = "";
  int changes = 0;
  // Counting change notifications proves that the unreadable logo and the empty text touched
  // nothing.
  dest.OnChange = [&] { ++changes; };
  ApplyEffects(fx, source, dest);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(dest.LayersCount(), 1);
  EXPECT_TRUE(SamePixels(*dest.IEBitmap(), *source.IEBitmap()));

  // A source that failed to read has no size to resize from.
  TImageView empty;
  fx = Defaults();
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::ResizeBased;
  fx.SideLength = 100;
  // dest keeps the copy it already held, because an empty source has no size to resize from.
  ApplyEffects(fx, empty, dest);
  EXPECT_TRUE(SamePixels(*dest.IEBitmap(), *source.IEBitmap()));
}

TEST(EffectStage, FlipsAndRotationsFollowTheDialogChoices) {
  struct Case {
    const char* name;
    std::function<void(TEffectSettings&)> set;
    // Both flips equal a half turn, -90 equals one counter-clockwise turn and 90 equals three.
    int quarterTurns;  // counter-clockwise turns the result must equal
  } cases[] = {
      {"both flips", [](TEffectSettings& f) { f.FlipEnabled = f.FlipHorizontally = f.FlipVertically = true; }, 2},
      {"-90", [](TEffectSettings& f) { f.RotateEnabled = f.RotateMinus90 = true; }, 1},
      {"90", [](TEffectSettings& f) { f.RotateEnabled = f.Rotate90 = true; }, 3},
      {"180", [](TEffectSettings& f) { f.RotateEnabled = f.Rotate180 = true; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageView source;
    MakeImage(source, 5, 3);
    TImageVect dest;
    dest.AssignImage(source);
    TEffectSettings fx = Defaults();
    c.set(fx);
    ApplyEffects(fx, source, dest);
    TIEBitmap want;
    want.Assign(*source.IEBitmap());
    IERotateQuarters(want, c.quarterTurns);
    EXPECT_TRUE(SamePixels(*dest.IEBitmap(), want));
  }
}

TEST(EffectStage, ImageWatermarkIsPlacedBlendedAndMerged) {
  TestFormat format;
  testutil::TempDir dir;
  const std::string file = dir.file("mark.ktw");
  // 10 x 6, white; its left column fully transparent.
  WriteTestImage(file, 10, 6, [](int, int) { return TRGB{255, 255, 255}; },
                 [](int x, int) { return uint8_t(x == 0 ? 0 : 255); });

  for (bool knownSize : {true, false}) {
    SCOPED_TRACE(knownSize ? "size from the settings" : "size from the file");
    TImageView source;
    MakeImage(source, 64, 48, [](int, int) { return TRGB{0, 0, 0}; });
    TImageVect dest;
    dest.AssignImage(source);
    dest.SetDpi(72, 72);
    TEffectSettings fx = Defaults();
    fx.WatermarkImageEnabled = true;
    fx.WatermarkFile = file;
    // With zero sizes the stage takes the logo's 10 x 6 from the file, and the results must match.
    fx.WatermarkWidth = knownSize ? 10 : 0;
    fx.WatermarkHeight = knownSize ? 6 : 0;
    fx.WatermarkPosition = 8;
    fx.WatermarkXOffset = -2;
    fx.WatermarkYOffset = -3;
    fx.WatermarkTransparency = 128;
    ApplyEffects(fx, source, dest);

    // The logo is merged into the image, leaving one layer and no alpha plane.
    ASSERT_EQ(dest.LayersCount(), 1);
    TIEBitmap& out = *dest.IEBitmap();
    EXPECT_EQ(out.Width(), 64);
    EXPECT_EQ(out.Height(), 48);
    EXPECT_FALSE(out.HasAlphaChannel());
    // Corner (52, 39): column 52 is the transparent one.
    Ink ink = FindInk(out, clBlack);
    EXPECT_EQ(ink.box.L, 53);
    EXPECT_EQ(ink.box.T, 39);
    EXPECT_EQ(ink.box.R, 62);
    EXPECT_EQ(ink.box.B, 45);
    EXPECT_EQ(Px(out, 55, 40), (TRGB{127, 127, 127}));
    // The logo's resolution does not replace the image's.
    EXPECT_EQ(dest.DpiX, 72);
    EXPECT_EQ(dest.IO().Params.DpiX, 72);
    // The logo's read parameters must not replace the destination's dpi or file name.
    EXPECT_NE(dest.IO().Params.FileName, file);
  }
}

TEST(EffectStage, WatermarkOverTheEdgeIsCutAndUnreadableFilesChangeNothing) {
  TestFormat format;
  testutil::TempDir dir;
  const std::string file = dir.file("mark.ktw");
  WriteTestImage(file, 10, 6, [](int, int) { return TRGB{255, 255, 255}; });
  const std::string junk = dir.file("junk.ktw");
  std::ofstream(junk) << "not an image";

  TImageView source;
  MakeImage(source, 30, 20, [](int, int) { return TRGB{0, 0, 0}; });
  TEffectSettings fx = Defaults();
  fx.WatermarkImageEnabled = true;
  fx.WatermarkFile = file;
  fx.WatermarkWidth = 10;
  fx.WatermarkHeight = 6;
  // With the default position the numbers give X = 30 - 10 + 6 = 26 and Y = 20 - 6 = 14. Ink runs
  // from column 26 to the image's right edge at 30.
  fx.WatermarkXOffset = 6;  // 4 of the 10 columns stay inside
  TImageVect dest;
  dest.AssignImage(source);
  ApplyEffects(fx, source, dest);
  EXPECT_EQ(dest.IEBitmap()->Width(), 30);
  Ink ink = FindInk(*dest.IEBitmap(), clBlack);
  EXPECT_EQ(ink.box.L, 26);
  EXPECT_EQ(ink.box.R, 30);
  EXPECT_EQ(ink.box.T, 14);

  // The junk file fails the tag check, so the reader aborts and nothing is merged.
  fx.WatermarkFile = junk;
  TImageVect again;
  again.AssignImage(source);
  ApplyEffects(fx, source, again);
  EXPECT_EQ(again.LayersCount(), 1);
  EXPECT_TRUE(SamePixels(*again.IEBitmap(), *source.IEBitmap()));
}

// A logo read that raises (here from the finish notification, after the logo's pixels and fields
// have landed) leaves the stage; the image it was meant for keeps one layer, its pixels and its own
// file fields, and the next logo still lands.
TEST(EffectStage, WatermarkReadThatRaisesLeavesNoLayerBehind) {
  TestFormat format;
  testutil::TempDir dir;
  const std::string file = dir.file("mark.ktw");
  WriteTestImage(file, 10, 6, [](int, int) { return TRGB{255, 255, 255}; });
  TImageView source;
  MakeImage(source, 30, 20, [](int, int) { return TRGB{0, 0, 0}; });
  TImageVect dest;
  dest.AssignImage(source);
  dest.SetDpi(72, 72);
  dest.IO().Params.FileName = "photo.jpg";
  bool raise = true;
  // The hook is on dest's own IO object, which the logo read also goes through. This lets the test
  // raise after the logo has loaded.
  dest.IO().OnFinishWork = [&](TImageIO*) {
    if (raise) throw std::runtime_error("Logo reading stopped");
  };
  TEffectSettings fx = Defaults();
  fx.WatermarkImageEnabled = true;
  fx.WatermarkFile = file;
  EXPECT_THROW(ApplyEffects(fx, source, dest), std::runtime_error);
  EXPECT_EQ(dest.LayersCount(), 1);
  EXPECT_EQ(dest.CurrentLayerIndex(), 0);
  // The image must be unchanged: its layer, current index, pixels, dpi and file name.
  EXPECT_TRUE(SamePixels(*dest.IEBitmap(), *source.IEBitmap()));
  EXPECT_EQ(dest.DpiX, 72);
  EXPECT_EQ(dest.IO().Params.DpiX, 72);
  EXPECT_EQ(dest.IO().Params.FileName, "photo.jpg");

  raise = false;
  ApplyEffects(fx, source, dest);
  EXPECT_EQ(dest.LayersCount(), 1);
  // 60 = 10 x 6, so every logo pixel changed the black image once the read was allowed to finish.
  EXPECT_EQ(FindInk(*dest.IEBitmap(), clBlack).count, 60);
}

TEST(EffectStage, TextWatermarkLandsInItsBox) {
  TImageView source;
  MakeImage(source, 640, 480, [](int, int) { return TRGB{0, 0, 0}; });
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.WatermarkTextEnabled = true;
  ApplyEffects(fx, source, dest);
  Ink ink = FindInk(*dest.IEBitmap(), clBlack);
  // With default settings the text goes in the 500-pixel box at the bottom right: 640 - 500 = 140
  // and 480 - 50 = 430.
  ASSERT_GT(ink.count, 100);
  // Bottom right: the 500 x 50 box starts at (140, 430).
  EXPECT_GE(ink.box.L, 141);
  EXPECT_LT(ink.box.L, 150);
  EXPECT_GE(ink.box.T, 431);
  EXPECT_LE(ink.box.B, 479);
  // The text is rendered into the pixels; no vector object remains.
  EXPECT_EQ(dest.ObjectsCount(), 0);

  // A box larger than the image, centred, is cut at the image's edges.
  TImageView small;
  MakeImage(small, 300, 40, [](int, int) { return TRGB{0, 0, 0}; });
  TImageVect cut;
  cut.AssignImage(small);
  // A centred 500 x 50 box on 300 x 40 starts at (-100, -5), as in the placement table, so its
  // background spills past every edge.
  fx.TextPosition = 4;
  fx.TextBackground = true;
  ApplyEffects(fx, small, cut);
  EXPECT_EQ(cut.IEBitmap()->Width(), 300);
  Ink all = FindInk(*cut.IEBitmap(), clBlack);
  EXPECT_EQ(all.box.L, 0);  // the red box covers the whole image
  EXPECT_EQ(all.box.R, 300);
  EXPECT_EQ(all.box.B, 40);
}

TEST(EffectStage, ResizeRotateAndBothWatermarksEndToEnd) {
  TestFormat format;
  testutil::TempDir dir;
  const std::string file = dir.file("mark.ktw");
  WriteTestImage(file, 20, 10, [](int, int) { return TRGB{0, 0, 255}; });  // red

  TImageView source;
  MakeImage(source, 640, 480, [](int, int) { return TRGB{0, 0, 0}; });
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::InPixels;
  fx.NewWidth = 320;
  fx.NewHeight = 240;
  fx.RotateEnabled = fx.Rotate90 = true;
  fx.WatermarkImageEnabled = true;
  fx.WatermarkFile = file;
  fx.WatermarkWidth = 20;
  fx.WatermarkHeight = 10;
  fx.WatermarkTextEnabled = true;
  fx.WatermarkText = "Top";
  fx.TextPosition = 1;
  fx.TextBoxWidth = 200;
  // The order of the stages matters: resizing comes before turning, and the watermarks are placed
  // on the turned image.
  ApplyEffects(fx, source, dest);

  // 640 x 480 becomes 320 x 240, then turns to 240 x 320; the watermarks are placed on that.
  TIEBitmap& out = *dest.IEBitmap();
  ASSERT_EQ(out.Width(), 240);
  ASSERT_EQ(out.Height(), 320);
  EXPECT_EQ(dest.LayersCount(), 1);
  // The source is not modified.
  EXPECT_EQ(source.IEBitmap()->Width(), 640);
  // The watermark sits against the bottom right corner.
  EXPECT_EQ(Px(out, 220, 310), (TRGB{0, 0, 255}));
  EXPECT_EQ(Px(out, 239, 319), (TRGB{0, 0, 255}));
  EXPECT_EQ(Px(out, 219, 310), (TRGB{0, 0, 0}));
  EXPECT_EQ(Px(out, 220, 309), (TRGB{0, 0, 0}));
  // The text box is centred at the top: (20, 0) to (220, 50).
  TIEBitmap top;
  top.Allocate(240, 60, ie24RGB);
  for (int y = 0; y < 60; ++y) std::memcpy(top.Scanline(y), out.Scanline(y), 240 * 3);
  Ink ink = FindInk(top, clBlack);
  ASSERT_GT(ink.count, 20);
  // The top-centre box starts at (240 - 200) / 2 = 20, so ink lies just inside it.
  EXPECT_GE(ink.box.L, 21);
  EXPECT_LT(ink.box.L, 30);
  EXPECT_LE(ink.box.B, 50);
}

TEST(EffectStage, JpegWatermarkKeepsTheWrittenImagesResolution) {
  testutil::TempDir dir;
  const std::string mark = dir.file("mark.jpg");
  {
    TImageIO io;
    io.IEBitmap()->Allocate(32, 16, ie24RGB);
    io.IEBitmap()->Fill(RGBColor(0, 0, 255));
    // The logo is saved at 300 dpi, unlike the source's 96, so the check after reloading shows
    // which resolution was written.
    io.Params.SetDpi(300, 300);
    io.SaveFile(mark);
    ASSERT_FALSE(io.Aborting);
  }
  TImageView source;
  MakeImage(source, 200, 100, [](int, int) { return TRGB{0, 0, 0}; });
  source.SetDpi(96, 96);
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.WatermarkImageEnabled = true;
  fx.WatermarkFile = mark;  // size unknown: placed by the file's own 32 x 16
  fx.WatermarkTextEnabled = true;
  fx.WatermarkText = "Top";
  fx.TextPosition = 0;
  ApplyEffects(fx, source, dest);

  const std::string out = dir.file("out.jpg");
  // JPEG is lossy, so the checks below use thresholds instead of exact colours.
  dest.IO().Params.JpegQuality = 95;
  dest.IO().SaveFile(out);
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_EQ(back.Params.DpiX, 96);
  TIEBitmap& b = *back.IEBitmap();
  ASSERT_EQ(b.Width(), 200);
  ASSERT_EQ(b.Height(), 100);
  // The 32 x 16 logo lands at (168, 84), so (184, 92) is its middle and (150, 92) is clearly
  // outside it.
  TRGB mid = b.GetPixelRGB(184, 92), outside = b.GetPixelRGB(150, 92);
  EXPECT_GT(mid.b, 200);
  EXPECT_LT(mid.r + mid.g, 60);
  EXPECT_LT(outside.b, 30);
  Ink text = FindInk(b, clBlack);
  EXPECT_LT(text.box.T, 5);  // the text at the top left
}

TEST(EffectStage, ShippedLogoBlendsByItsAlphaChannel) {
  const std::string logoFile = (testutil::SourceDir() / "packaging" / "logo.png").string();
  TImageIO reader;
  ASSERT_TRUE(reader.LoadFile(logoFile));
  TIEBitmap& logo = *reader.IEBitmap();
  ASSERT_TRUE(logo.HasAlphaChannel());
  // Converting to 24 bits makes GetPixelRGB return the values the stage blends, while the alpha
  // plane stays separate.
  logo.ConvertPixelFormat(ie24RGB);
  TIEBitmap& alpha = *logo.AlphaChannel();

  TImageView source;
  MakeImage(source, 400, 200);
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.WatermarkImageEnabled = true;
  fx.WatermarkFile = logoFile;
  fx.WatermarkTransparency = 200;
  ApplyEffects(fx, source, dest);

  TIEBitmap& out = *dest.IEBitmap();
  // The logo sits flush in the bottom-right corner, because the default offsets are zero.
  const int left = 400 - logo.Width(), top = 200 - logo.Height();
  int transparent = 0, partial = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      TRGB d = Pattern(x, y), want = d;
      if (x >= left && y >= top) {
        int a = alpha.Scanline(y - top)[x - left];
        // The weight is the smaller of the transparency setting and the pixel's alpha.
        int w = std::min(200, a);
        TRGB s = logo.GetPixelRGB(x - left, y - top);
        // The result is the destination moved by weight/256 of the difference. For d = 0, s = 255
        // and w = 200 that gives 199. For a negative difference the shift rounds toward minus
        // infinity: -51000 >> 8 is -200.
        auto blend = [w](int dv, int sv) { return uint8_t(dv + ((w * (sv - dv)) >> 8)); };
        want = TRGB{blend(d.b, s.b), blend(d.g, s.g), blend(d.r, s.r)};
        transparent += a == 0;
        partial += a > 0 && a < 255;
      }
      ASSERT_EQ(Px(out, x, y), want) << x << "," << y;
    }
  }
  EXPECT_GT(transparent, 100);  // the logo really exercises its alpha channel
  EXPECT_GT(partial, 100);
}

// Worked examples, in which fractions are cut off. Fitting 6000 x 4000 into 1920 x 1080 scales by
// 1080 / 4000, giving 1620 x 1080. Filling 400 x 400 from 1920 x 1080 scales by 400 / 1080, giving
// 711. Twelve megapixels from 6000 x 4000 scales by the square root of 0.5, giving 4242 x 2828.
// With NeverEnlarge, an image already inside the box keeps its size, and in pixel mode each side
// is capped separately.
TEST(EffectSettings, FitFillMegapixelsAndNeverEnlarge) {
  // Sizes as the reference tool gives them (-resize WxH, WxH^, N@), ties of .5 included.
  struct Case {
    TResizeMode mode;
    int32_t boxW, boxH;
    double mp;
    bool never;
    int32_t w, h, expectW, expectH;
  } cases[] = {
      {TResizeMode::FitInside, 1920, 1080, 0, false, 6000, 4000, 1620, 1080},
      {TResizeMode::FitInside, 1920, 1080, 0, false, 1001, 999, 1082, 1080},
      {TResizeMode::FitInside, 1920, 1080, 0, false, 333, 777, 463, 1080},
      {TResizeMode::FitInside, 100, 5, 0, false, 7, 10, 4, 5},
      {TResizeMode::FitInside, 5, 100, 0, false, 10, 7, 5, 4},
      {TResizeMode::FitInside, 1920, 1080, 0, true, 1000, 800, 1000, 800},  // already inside
      {TResizeMode::FitInside, 1920, 1080, 0, true, 2000, 800, 1920, 768},
      {TResizeMode::Fill, 400, 400, 0, false, 1001, 999, 401, 400},
      {TResizeMode::Fill, 400, 400, 0, false, 1920, 1080, 711, 400},
      {TResizeMode::Fill, 100, 5, 0, false, 7, 10, 100, 143},
      {TResizeMode::Fill, 400, 400, 0, true, 500, 300, 500, 300},  // covering would enlarge
      {TResizeMode::Megapixels, 0, 0, 12, false, 6000, 4000, 4242, 2828},
      {TResizeMode::Megapixels, 0, 0, 12, false, 1920, 1080, 4618, 2598},
      {TResizeMode::Megapixels, 0, 0, 0.25, false, 1001, 999, 500, 499},
      {TResizeMode::Megapixels, 0, 0, 12, true, 1920, 1080, 1920, 1080},
      {TResizeMode::InPixels, 800, 600, 0, true, 1000, 500, 800, 500},  // each side capped
      {TResizeMode::InPercentage, 150, 0, 0, true, 640, 480, 640, 480},
      {TResizeMode::InPercentage, 50, 0, 0, true, 640, 480, 320, 240},
  };
  for (const Case& c : cases) {
    TEffectSettings fx = Defaults();
    fx.ResizeMode = c.mode;
    fx.NewWidth = c.boxW;
    fx.NewHeight = c.boxH;
    fx.Percentage = c.boxW;
    fx.Megapixels = c.mp;
    fx.NeverEnlarge = c.never;
    const TIESize s = ComputeResizeTarget(fx, c.w, c.h);
    EXPECT_EQ(s.Width, c.expectW) << int(c.mode) << " " << c.w << "x" << c.h;
    EXPECT_EQ(s.Height, c.expectH) << int(c.mode) << " " << c.w << "x" << c.h;
  }
  // The long side of the one-side mode, never enlarged.
  TEffectSettings fx = Defaults();
  fx.ResizeMode = TResizeMode::ResizeBased;
  fx.PredefinedSide = 2;
  fx.SideLength = 1024;
  fx.NeverEnlarge = true;
  // A long side of 800 is below 1024, so it stays 800.
  EXPECT_EQ(ComputeResizeTarget(fx, 800, 600).Width, 800);
  EXPECT_EQ(ComputeResizeTarget(fx, 4000, 3000).Width, 1024);
}

TEST(EffectSettings, CutsCanvasesAndAnchors) {
  TEffectSettings fx = Defaults();
  fx.ResizeMode = TResizeMode::Fill;
  fx.NewWidth = 200;
  fx.NewHeight = 200;
  // Centred as the reference tools centre: w/2 - box/2.
  EXPECT_EQ(ComputeFillCut(fx, 277, 200), (TIECutBox{38, 0, 200, 200}));
  fx.NewWidth = 201;
  EXPECT_EQ(ComputeFillCut(fx, 278, 200), (TIECutBox{39, 0, 201, 200}));
  fx.FillAnchor = 8;
  EXPECT_EQ(ComputeFillCut(fx, 278, 200), (TIECutBox{77, 0, 201, 200}));
  fx.FillAnchor = 0;
  EXPECT_EQ(ComputeFillCut(fx, 278, 200), (TIECutBox{0, 0, 201, 200}));
  // Never enlarged: the box's aspect at the image's own scale.
  fx.NewWidth = fx.NewHeight = 400;
  fx.FillAnchor = 4;
  // The cut is 300 x 300, centred at 250 - 150 = 100.
  EXPECT_EQ(ComputeFillCut(fx, 500, 300), (TIECutBox{100, 0, 300, 300}));

  struct Crop {
    std::function<void(TEffectSettings&)> set;
    TIECutBox box;
  } crops[] = {
      {[](TEffectSettings& f) { f.CropX = 10, f.CropY = 20, f.CropWidth = 300, f.CropHeight = 200; }, {10, 20, 300, 200}},
      {[](TEffectSettings& f) { f.CropX = 600, f.CropY = 400, f.CropWidth = 300, f.CropHeight = 200; }, {600, 400, 50, 70}},
      {[](TEffectSettings& f) { f.CropX = 0, f.CropY = 100; }, {0, 100, 650, 370}},  // 0 x 0: to the edges
      {[](TEffectSettings& f) { f.CropX = 700; }, {0, 0, 650, 470}},                // misses: whole
      {[](TEffectSettings& f) { f.CropInPercent = true, f.CropX = 10, f.CropY = 10, f.CropWidth = 50, f.CropHeight = 50; },
       {65, 47, 325, 235}},
      {[](TEffectSettings& f) { f.CropMode = TCropMode::AspectRatio; }, {0, 52, 650, 366}},  // 16:9, centre
      {[](TEffectSettings& f) { f.CropMode = TCropMode::AspectRatio, f.CropAspectWidth = 1, f.CropAspectHeight = 1, f.CropAnchor = 2; },
       {180, 0, 470, 470}},
      {[](TEffectSettings& f) { f.CropMode = TCropMode::Trim; }, {0, 0, 650, 470}},
  };
  for (const Crop& c : crops) {
    TEffectSettings f = Defaults();
    c.set(f);
    EXPECT_EQ(ComputeCropBox(f, 650, 470), c.box) << c.box.X << "," << c.box.Y;
  }

  struct Canvas {
    std::function<void(TEffectSettings&)> set;
    int32_t w, h, x, y;
  } canvases[] = {
      {[](TEffectSettings& f) { f.BorderLeft = 10, f.BorderTop = 20, f.BorderRight = 30, f.BorderBottom = 40; }, 690, 530, 10, 20},
      {[](TEffectSettings& f) { f.BorderInPercent = true, f.BorderLeft = f.BorderRight = 10, f.BorderTop = 5; }, 780, 493, 65, 23},
      {[](TEffectSettings& f) { f.CanvasMode = TCanvasMode::Size, f.CanvasWidth = 701, f.CanvasHeight = 503; }, 701, 503, 25, 16},
      {[](TEffectSettings& f) { f.CanvasMode = TCanvasMode::Size, f.CanvasWidth = 301, f.CanvasHeight = 201; }, 301, 201, -175, -135},
      {[](TEffectSettings& f) { f.CanvasMode = TCanvasMode::Size, f.CanvasWidth = 700, f.CanvasHeight = 500, f.CanvasAnchor = 8; }, 700, 500, 50, 30},
      {[](TEffectSettings& f) { f.CanvasMode = TCanvasMode::AspectRatio; }, 650, 650, 0, 90},
      {[](TEffectSettings& f) { f.CanvasMode = TCanvasMode::AspectRatio, f.CanvasAspectWidth = 16, f.CanvasAspectHeight = 9; }, 836, 470, 93, 0},
  };
  for (const Canvas& c : canvases) {
    TEffectSettings f = Defaults();
    c.set(f);
    const TIECanvasPlan p = ComputeCanvas(f, 650, 470);
    EXPECT_EQ(p.Width, c.w);
    EXPECT_EQ(p.Height, c.h);
    EXPECT_EQ(p.X, c.x);
    EXPECT_EQ(p.Y, c.y);
  }
}

TEST(EffectSettings, ShrinkOnLoadLeavesACropWhatItsResizeNeeds) {
  TEffectSettings fx = Defaults();
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::FitInside;
  fx.NewWidth = fx.NewHeight = 500;
  // Fitting 4000 x 3000 into 500 allows the image to be read at 500 wide.
  EXPECT_EQ(ShrinkOnLoadTarget(fx, 4000, 3000).Width, 500);
  // The centre quarter is cut first: the whole image must be read at twice the target.
  fx.CropEnabled = true;
  fx.CropInPercent = true;
  fx.CropX = fx.CropY = 25;
  fx.CropWidth = fx.CropHeight = 50;
  // The crop is 2000 x 1500 and its fit scale is 0.25, so the whole image must be read at 4000 *
  // 0.25 = 1000 wide.
  TIESize s = ShrinkOnLoadTarget(fx, 4000, 3000);
  EXPECT_EQ(s.Width, 1000);
  EXPECT_EQ(s.Height, 750);
  // A trim's box depends on the pixels: everything is read.
  fx.CropMode = TCropMode::Trim;
  s = ShrinkOnLoadTarget(fx, 4000, 3000);
  EXPECT_EQ(s.Width, 0);
  // Nothing to shrink when the resize would enlarge and may not.
  fx.CropEnabled = false;
  fx.NeverEnlarge = true;
  fx.NewWidth = fx.NewHeight = 5000;
  // 0 means no shrinking. When enlarging is not allowed the full size, 4000, comes back.
  EXPECT_EQ(ShrinkOnLoadTarget(fx, 4000, 3000).Width, 4000);
}

TEST(EffectStage, CropResizeAdjustAndCanvasInTheirOrder) {
  // A white frame 10 wide around a 40 x 20 pattern: trim, fill 20 x 20, brighten, then a border in
  // the canvas colour, which the brightening before it does not touch.
  TImageView source;
  MakeImage(source, 60, 40, [](int x, int y) {
    const bool frame = x < 10 || x >= 50 || y < 10 || y >= 30;
    return frame ? TRGB{255, 255, 255} : TRGB{uint8_t(100 + (x & 1)), 80, 60};
  });
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.CropEnabled = true;
  fx.CropMode = TCropMode::Trim;
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::Fill;
  fx.NewWidth = fx.NewHeight = 20;
  fx.ResampleFilter = rfNone;
  fx.AdjustEnabled = true;
  fx.Brightness = 20;
  fx.CanvasEnabled = true;
  fx.BorderLeft = fx.BorderTop = fx.BorderRight = fx.BorderBottom = 3;
  fx.CanvasColor = RGBColor(10, 20, 30);
  // The trim leaves 40 x 20, the fill without resampling makes 20 x 20, and a 3-pixel border gives
  // 26 x 26.
  ApplyEffects(fx, source, dest);
  TIEBitmap& out = *dest.IEBitmap();
  ASSERT_EQ(out.Width(), 26);
  ASSERT_EQ(out.Height(), 26);
  EXPECT_EQ(Px(out, 0, 0), TColor2TRGB(RGBColor(10, 20, 30)));
  EXPECT_EQ(Px(out, 25, 12), TColor2TRGB(RGBColor(10, 20, 30)));
  // Inside: the pattern's red 60 raised by 51 levels, no white frame left.
  EXPECT_EQ(Px(out, 12, 12).r, 111);
  // A count of 26 * 26 means no pixel is white.
  EXPECT_EQ(FindInk(out, clWhite).count, 26 * 26);
}

TEST(EffectStage, ACropOfAShrunkSourceIsScaledToItsPixels) {
  // The file is 400 x 200; the reader delivered a quarter scale (100 x 50), each pixel its column.
  TImageView source;
  MakeImage(source, 100, 50, [](int x, int) { return TRGB{uint8_t(x), 0, 0}; });
  // The layer records the file's 400 x 200 while its pixels are 100 x 50. Crop values in file
  // pixels are therefore scaled by a quarter.
  source.LayerAt(0).LayerWidth = 400;
  source.LayerAt(0).LayerHeight = 200;
  TImageVect dest;
  dest.AssignImage(source);
  TEffectSettings fx = Defaults();
  fx.CropEnabled = true;
  fx.CropX = 200;  // the right half of the file
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::InPercentage;
  // The crop is 200 x 200 file pixels, which is 50 x 50 of what was delivered, and 25% of 200 is
  // 50. So the crop is used at scale 1.
  fx.Percentage = 25;  // of the crop's 200 x 200 in file pixels
  fx.ResampleFilter = rfNone;
  ApplyEffects(fx, source, dest);
  ASSERT_EQ(dest.IEBitmap()->Width(), 50);
  ASSERT_EQ(dest.IEBitmap()->Height(), 50);
  // The first byte holds the source column. The crop starts at column 200 / 4 = 50 and ends at 99.
  EXPECT_EQ(Px(*dest.IEBitmap(), 0, 0).b, 50);
  EXPECT_EQ(Px(*dest.IEBitmap(), 49, 0).b, 99);
}
