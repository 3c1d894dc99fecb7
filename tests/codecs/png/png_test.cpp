/*
 * Checks the PNG codec through TImageIO against independent readers, netpbm's pngtopam and PIL, on
 * the PNG corpus and on small synthetic bitmaps. Reading tests compare pixels, alpha, header
 * parameters, text, palette and background with those readers, while writing tests save Cards or
 * Photo bitmaps through Save and check the colour type and depth chosen, transparency carried by a
 * palette, the round trip of encoder settings and chunks, error handling and 16-bit samples. Save
 * returns the parameters as they stand after the write, so a test can see what the writer changed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <png.h>

#include "imaging/codecs/png/png.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/png/png_testutil.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

// Largest alpha difference against a reference with 4 channels (no alpha plane reads as 255).
int AlphaDiff(TIEBitmap& b, const RefImage& r) {
  // 1000 lies above any real alpha difference (at most 255), so a missing alpha channel or a size
  // mismatch always fails an EXPECT_EQ against 0.
  if (r.channels != 4 || r.width != b.Width() || r.height != b.Height()) return 1000;
  int m = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // A bitmap without an alpha plane counts as fully opaque.
      int a = b.HasAlphaChannel() ? b.AlphaChannel()->Scanline(y)[x] : 255;
      m = std::max(m, std::abs(a - r.pixels[(size_t(y) * size_t(r.width) + size_t(x)) * 4 + 3]));
    }
  return m;
}

void Cards(TIEBitmap& b, int w, int h, int colors) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // k takes at most `colors` values, so the picture holds at most that many colours and a
      // palette can carry it.
      int k = (x * 7 + y * 3) % colors;
      b.SetPixelRGB(x, y, TRGB{uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 3 + 1)});
    }
}

void Photo(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 9 + y), uint8_t(y * 13), uint8_t(x * y)});
}

struct Saved {
  std::string file;
  TIOParamsVals params;
};

Saved Save(TIEBitmap& b, const TempDir& tmp, const std::string& name, int bits, int samples,
           void (*tweak)(TIOParamsVals&) = nullptr) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  io.Params.BitsPerSample = bits;
  io.Params.SamplesPerPixel = samples;
  // The tweak runs after bits and samples are set, so it may override them as well as set other
  // parameters.
  if (tweak) tweak(io.Params);
  std::string file = tmp.file(name);
  io.SaveFile(file);
  EXPECT_FALSE(io.Aborting) << name;
  // The parameters are read after SaveFile, so a depth the writer raised (4 bits written as an
  // 8-bit palette) shows up in the result.
  return {file, io.Params};
}

}  // namespace

// Every PNG of the suite decodes to the reference's RGB, and to its alpha where it has one.
TEST(PngRead, CorpusMatchesReferenceDecoders) {
  const auto files = CorpusFiles("png");
  ASSERT_FALSE(files.empty());
  TempDir tmp;
  auto pil = PilDecodeAll(files, tmp);
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string())) << name;
    TIEBitmap& b = *io.IEBitmap();
    RefImage ref;
    // -alphapam gives a 4-channel reference for files with alpha, which AlphaDiff needs; without
    // alpha AlphaDiff returns 1000 unless the bitmap also has none.
    ASSERT_TRUE(DecodeWith("pngtopam -alphapam " + Shell(f.string()) + " 2>/dev/null", ref)) << name;
    EXPECT_EQ(MaxDiff(ToRGB(b), ref), 0) << name;
    // netpbm leaves RGB images with a tRNS colour opaque; PIL does not.
    int alpha = AlphaDiff(b, ref);
    // The smaller of the two alpha differences counts, so a file passes if either reader agrees.
    if (alpha != 0 && pil.count(name)) alpha = std::min(alpha, AlphaDiff(b, pil[name]));
    EXPECT_EQ(alpha, 0) << name;
  }
}

TEST(PngRead, BrokenFilesAreRefusedLikeTheReference) {
  int refused = 0;
  for (const auto& f : CorpusFiles("bad")) {
    // rfind with position 0 is a prefix test: only files whose names begin with "png" are tried.
    if (f.filename().string().rfind("png", 0) != 0) continue;
    TImageIO io;
    bool ok = io.LoadFile(f.string(), ioPNG);
    RefImage ref;
    // Acceptance must match pngtopam's file by file, whether both accept or both refuse.
    bool refOk = DecodeWith("pngtopam " + Shell(f.string()) + " 2>/dev/null", ref);
    EXPECT_EQ(ok, refOk) << f.filename();
    refused += !ok;
  }
  // More than 30 refusals keeps the test from passing on a corpus that holds few broken PNGs.
  EXPECT_GT(refused, 30);
}

TEST(PngRead, Parameters) {
  struct Case {
    const char* file;
    TIEPixelFormat format;
    bool alpha;
    int bits, samples, dpiX, dpiY;
    bool interlaced;
  } cases[] = {
      {"basn6a08.png", ie24RGB, true, 8, 4, 300, 300, false},   {"basn2c16.png", ie24RGB, false, 16, 3, 300, 300, false},
      {"basi6a16.png", ie24RGB, true, 16, 4, 300, 300, true},   {"basn0g01.png", ie1g, false, 1, 1, 300, 300, false},
      {"basn3p04.png", ie24RGB, false, 4, 1, 300, 300, false},  {"basn4a08.png", ie24RGB, true, 8, 2, 300, 300, false},
      {"hopper.png", ie24RGB, false, 8, 3, 96, 96, false},      {"cdun2c08.png", ie24RGB, false, 8, 3, 25, 25, false},
      {"cdfn2c08.png", ie24RGB, false, 8, 3, 300, 300, false},  {"7x13.png", ie24RGB, false, 8, 3, 72, 72, false},
      {"tbbn3p08.png", ie24RGB, true, 8, 1, 300, 300, false},
  };
  for (const Case& c : cases) {
    TImageIO io;
    // Without NativePixelFormat the table expects ie24RGB for palette, 16-bit and grey-alpha
    // files, and ie1g only for 1-bit grey.
    ASSERT_TRUE(io.LoadFile((CorpusDir() / "png" / c.file).string())) << c.file;
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), c.format) << c.file;
    EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.alpha) << c.file;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(io.Params.DpiX, c.dpiX) << c.file;
    EXPECT_EQ(io.Params.DpiY, c.dpiY) << c.file;
    EXPECT_EQ(io.Params.PngInterlaced, c.interlaced) << c.file;
    TImageIO params;
    // ReadFileParams is checked on its own, for the file type and the samples per pixel only.
    params.ReadFileParams((CorpusDir() / "png" / c.file).string());
    EXPECT_EQ(params.Params.FileType, ioPNG);
    EXPECT_EQ(params.Params.SamplesPerPixel, c.samples) << c.file;
  }
}

TEST(PngRead, TextPaletteAndBackground) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "png" / "ct1n0g04.png").string()));
  // Keys and values are parallel vectors, so entry 0 of each forms one text pair.
  ASSERT_EQ(io.Params.PngTextKeys.size(), io.Params.PngTextValues.size());
  ASSERT_FALSE(io.Params.PngTextKeys.empty());
  EXPECT_EQ(io.Params.PngTextKeys[0], "Title");
  EXPECT_EQ(io.Params.PngTextValues[0], "PngSuite");
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "png" / "ctzn0g04.png").string()));
  EXPECT_FALSE(io.Params.PngTextKeys.empty()) << "compressed text";

  ASSERT_TRUE(io.LoadFile((CorpusDir() / "png" / "basn3p08.png").string()));
  EXPECT_EQ(io.Params.ColorMapCount(), 256);

  // The background in the file's own sample depth.
  struct Case {
    const char* file;
    TRGB bg;
  } cases[] = {{"bgwn6a08.png", {255, 255, 255}}, {"bgyn6a16.png", {0, 255, 255}}, {"bggn4a16.png", {171, 171, 171}},
               {"bgbn4a08.png", {0, 0, 0}},       {"tbwn0g16.png", {255, 255, 255}}};
  for (const Case& c : cases) {
    TImageIO e;
    // A background unlike any in the files proves that the file's bKGD replaces the engine's own
    // background.
    e.SetBackground(0x123456);
    ASSERT_TRUE(e.LoadFile((CorpusDir() / "png" / c.file).string()));
    EXPECT_EQ(e.Params.PngBackground, c.bg) << c.file;
    EXPECT_EQ(e.Background(), TRGB2TColor(c.bg)) << c.file;
  }
  TImageIO pal;
  ASSERT_TRUE(pal.LoadFile((CorpusDir() / "png" / "tbbn3p08.png").string()));
  // In this palette file the background matches palette entry 245.
  EXPECT_EQ(pal.Params.PngBackground, pal.Params.ColorMap[245]);
  TImageIO none;  // no bKGD: the engine's own background stays
  none.SetBackground(0x123456);
  ASSERT_TRUE(none.LoadFile((CorpusDir() / "png" / "basn2c08.png").string()));
  EXPECT_EQ(none.Background(), 0x123456u);
}

TEST(PngRead, NativePixelFormats) {
  struct Case {
    const char* file;
    TIEPixelFormat format;
    bool alpha;
  } cases[] = {{"basn3p08.png", ie8p, false},
               {"basn0g08.png", ie8g, false},
               {"basn0g16.png", ie16g, false},
               {"tbbn3p08.png", ie8p, true},
               {"basn2c08.png", ie24RGB, false},
               {"basn3p04.png", ie24RGB, false}};
  for (const Case& c : cases) {
    const std::string file = (CorpusDir() / "png" / c.file).string();
    TImageIO io;
    // With native formats an 8-bit palette stays ie8p and grey stays ie8g or ie16g, but the 4-bit
    // palette of basn3p04 still arrives as ie24RGB.
    io.NativePixelFormat = true;
    ASSERT_TRUE(io.LoadFile(file)) << c.file;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.PixelFormat(), c.format) << c.file;
    EXPECT_EQ(b.HasAlphaChannel(), c.alpha) << c.file;
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam -alphapam " + Shell(file) + " 2>/dev/null", ref));
    EXPECT_EQ(MaxDiff(ToRGB(b), ref), 0) << c.file;
    EXPECT_EQ(AlphaDiff(b, ref), 0) << c.file;
    if (c.format == ie8p) {
      // The palette is filled out to 256 entries whatever the file holds.
      EXPECT_EQ(b.PaletteUsed, 256);
    }
  }
  // 16-bit samples arrive whole, in machine order.
  TImageIO io;
  io.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "png" / "basn0g16.png").string()));
  RefImage ref;
  ASSERT_TRUE(DecodeWith("pngtopam " + Shell((CorpusDir() / "png" / "basn0g16.png").string()) + " 2>/dev/null", ref));
  uint16_t v;
  // Pixel 5 of row 0 starts at byte 10; memcpy reads it in machine order without an aligned
  // access.
  std::memcpy(&v, io.IEBitmap()->Scanline(0) + 2 * 5, 2);
  // The reference is compared through its high byte only: ref holds 3 samples of 8 bits per pixel,
  // and pixel 5 starts at index 15.
  EXPECT_EQ(v >> 8, ref.pixels[5 * 3]);
}

TEST(PngWrite, AlphaOnlyWhenSomePixelIsTransparent) {
  TempDir tmp;
  TIEBitmap b;
  Photo(b, 23, 17);
  // Calling AlphaChannel() creates a fully opaque plane, which the writer leaves out, giving plain
  // RGB.
  b.AlphaChannel();  // all opaque
  Saved plain = Save(b, tmp, "opaque.png", 8, 3);
  EXPECT_EQ(DepthAndType(plain.file), (std::pair<int, int>{8, PNG_COLOR_TYPE_RGB}));
  // A single clear pixel at (7, 4) is enough to make the writer choose RGB with alpha.
  b.AlphaChannel()->Scanline(4)[7] = 0;
  Saved rgba = Save(b, tmp, "rgba.png", 8, 3);
  EXPECT_EQ(DepthAndType(rgba.file), (std::pair<int, int>{8, PNG_COLOR_TYPE_RGB_ALPHA}));
  for (const Saved* s : {&plain, &rgba}) {
    RefImage ref = PilDecode(s->file);
    EXPECT_EQ(MaxDiff(ToRGB(b), ref), 0);
    TImageIO back;
    ASSERT_TRUE(back.LoadFile(s->file));
    EXPECT_EQ(AlphaDiff(back.IEBitmap()[0], ref), 0);
  }
  RefImage ref = PilDecode(rgba.file);
  // Row 4 of width 23, column 7, 4 channels: (4*23+7)*4+3 = 399 is that pixel's alpha in PIL's
  // reading.
  EXPECT_EQ(ref.pixels[(4 * 23 + 7) * 4 + 3], 0);
}

TEST(PngWrite, OneSamplePerPixel) {
  TempDir tmp;
  TIEBitmap colours, gray8(19, 5, ie8g), grayRGB(19, 5, ie24RGB);
  Cards(colours, 19, 5, 60);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) {
      gray8.Scanline(y)[x] = uint8_t(x * 13 + y);
      // grayRGB repeats gray8's levels in all three bytes, so both should come out as grey; x*13+y
      // reaches 238 at most.
      std::memset(grayRGB.Scanline(y) + 3 * x, x * 13 + y, 3);
    }
  struct Case {
    TIEBitmap* img;
    int bits, depth, type;
  } cases[] = {
      {&colours, 4, 8, PNG_COLOR_TYPE_PALETTE},  // 4 bits become an 8-bit palette
      {&colours, 8, 8, PNG_COLOR_TYPE_PALETTE}, {&gray8, 8, 8, PNG_COLOR_TYPE_GRAY},
      {&grayRGB, 8, 8, PNG_COLOR_TYPE_GRAY},    {&gray8, 16, 16, PNG_COLOR_TYPE_GRAY},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case asks for one sample per pixel; the writer takes a palette for colour sources and
    // grey for grey ones.
    Saved s = Save(*c.img, tmp, "s" + std::to_string(n++) + ".png", c.bits, 1);
    EXPECT_EQ(DepthAndType(s.file), (std::pair<int, int>{c.depth, c.type})) << n;
    if (c.bits == 4) {
      // 60 colours cannot fit a 4-bit palette; the saved parameters report the 8 bits actually
      // written.
      EXPECT_EQ(s.params.BitsPerSample, 8);
    }
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(s.file) + " 2>/dev/null", ref));
    EXPECT_EQ(MaxDiff(ToRGB(*c.img), ref), 0) << n;
  }
}

TEST(PngWrite, OneBitKeepsLightAndDark) {
  TempDir tmp;
  // White paper with one black dot, the first pixel white: must not come out inverted.
  TIEBitmap paper(10, 3, ie24RGB);
  paper.Fill(clWhite);
  paper.SetPixelRGB(4, 1, TRGB{0, 0, 0});
  TIEBitmap mono(10, 3, ie1g);
  mono.Fill(0);
  // 0x08 marks pixel 4 of row 1, with bits taken high bit first, the same place as paper's black
  // dot.
  mono.Scanline(1)[0] = 0x08;
  for (TIEBitmap* img : {&paper, &mono}) {
    // Both sources reuse one file name; each is checked right after it is written.
    Saved s = Save(*img, tmp, "mono.png", 1, 1);
    EXPECT_EQ(DepthAndType(s.file), (std::pair<int, int>{1, PNG_COLOR_TYPE_GRAY}));
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(s.file) + " 2>/dev/null", ref));
    EXPECT_EQ(MaxDiff(ToRGB(*img), ref), 0);
  }
}

TEST(PngWrite, PaletteWithTransparency) {
  TempDir tmp;
  TIEBitmap b;
  Cards(b, 15, 6, 30);
  b.AlphaChannel()->Scanline(2)[3] = 0;
  // The writer treats any alpha below 255 as fully clear: PIL must read alpha 0 and the background
  // colour at (14, 5).
  b.AlphaChannel()->Scanline(5)[14] = 100;  // partly transparent counts as transparent
  // The background set here is the colour PIL must show under every clear pixel.
  Saved s = Save(b, tmp, "pal-alpha.png", 8, 1, [](TIOParamsVals& p) { p.PngBackground = TRGB{9, 8, 7}; });
  EXPECT_EQ(DepthAndType(s.file), (std::pair<int, int>{8, PNG_COLOR_TYPE_PALETTE}));
  EXPECT_TRUE(HasChunk(s.file, "tRNS"));
  RefImage ref = PilDecode(s.file);
  ASSERT_EQ(ref.channels, 4);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x) {
      const uint8_t* p = &ref.pixels[(size_t(y) * 15 + size_t(x)) * 4];
      bool clear = (y == 2 && x == 3) || (y == 5 && x == 14);
      EXPECT_EQ(p[3], clear ? 0 : 255) << x << "," << y;
      TRGB want = clear ? TRGB{9, 8, 7} : b.GetPixelRGB(x, y);
      EXPECT_EQ((TRGB{p[2], p[1], p[0]}), want) << x << "," << y;
    }
}

// Indexed and grey sources go through their colours too: entry 0 is the transparent one, so their
// own indexes or levels cannot be written as they are (255 has no entry left). 256 grey levels
// do not fit 255 entries: a level may move by 1.
TEST(PngWrite, PaletteWithTransparencyFromIndexedAndGraySources) {
  TempDir tmp;
  TIEBitmap indexed(16, 6, ie8p), gray(16, 6, ie8g);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteEntry(i, TRGB{uint8_t(i * 11), uint8_t(255 - i), uint8_t(i * 3 + 7)});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 16; ++x) {
      // Indexes run from 40 to 239, so the writer cannot rely on a source palette packed from
      // entry 0.
      indexed.Scanline(y)[x] = uint8_t(40 + (x * 13 + y * 29) % 200);  // high indexes, not 0..n-1
      gray.Scanline(y)[x] = uint8_t(x * 16 + y);
    }
  // Index or level 255 has no entry left once entry 0 holds the transparent colour.
  indexed.Scanline(5)[15] = gray.Scanline(5)[15] = 255;  // one past the 255 entries left
  for (TIEBitmap* src : {&indexed, &gray}) {
    SCOPED_TRACE(IEPixelFormatName(src->PixelFormat()));
    // Grey may shift by 1 in each channel, a summed difference of at most 3; indexed colours must
    // be exact.
    const int tolerance = src == &gray ? 1 : 0;
    src->AlphaChannel()->Scanline(1)[5] = 0;
    src->AlphaChannel()->Scanline(4)[12] = 100;
    Saved s = Save(*src, tmp, "src.png", 8, 1, [](TIOParamsVals& p) { p.PngBackground = TRGB{9, 8, 7}; });
    EXPECT_EQ(DepthAndType(s.file), (std::pair<int, int>{8, PNG_COLOR_TYPE_PALETTE}));
    EXPECT_TRUE(HasChunk(s.file, "tRNS"));
    RefImage ref = PilDecode(s.file);
    ASSERT_EQ(ref.channels, 4);
    ASSERT_EQ(ref.width, 16);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* p = &ref.pixels[(size_t(y) * 16 + size_t(x)) * 4];
        const bool clear = (y == 1 && x == 5) || (y == 4 && x == 12);
        EXPECT_EQ(p[3], clear ? 0 : 255) << x << "," << y;
        const TRGB want = clear ? TRGB{9, 8, 7} : src->GetPixelRGB(x, y);
        // Clear pixels must match the background exactly, whatever the source.
        EXPECT_LE(std::abs(p[0] - want.r) + std::abs(p[1] - want.g) + std::abs(p[2] - want.b), clear ? 0 : 3 * tolerance)
            << x << "," << y;
      }
  }
}

TEST(PngWrite, EncoderSettingsAndChunksRoundTrip) {
  TempDir tmp;
  TIEBitmap b;
  Photo(b, 41, 29);
  struct Case {
    int filter, level;
    bool interlaced;
  } cases[] = {{0, 0, false}, {1, 9, false}, {2, 6, true}, {3, 1, false}, {4, 6, false}, {5, 9, true}};
  int n = 0;
  for (const Case& c : cases) {
    TImageIO io;
    io.IEBitmap()->Assign(b);
    io.Params.PngFilter = uint8_t(c.filter);
    io.Params.PngCompression = c.level;
    io.Params.PngInterlaced = c.interlaced;
    io.Params.SetDpi(96, 150);
    io.Params.PngBackground = TRGB{10, 200, 30};
    // The pair with the empty key is dropped on writing, so only Title and Author come back.
    io.Params.PngTextKeys = {"Title", "", "Author"};
    io.Params.PngTextValues = {"Korvanto", "dropped", "Q"};
    std::string file = tmp.file("e" + std::to_string(n++) + ".png");
    io.SaveFile(file);
    ASSERT_FALSE(io.Aborting);
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(file) + " 2>/dev/null", ref));
    EXPECT_EQ(MaxDiff(ToRGB(b), ref), 0) << n;
    TImageIO back;
    ASSERT_TRUE(back.LoadFile(file));
    EXPECT_EQ(back.Params.PngInterlaced, c.interlaced);
    EXPECT_EQ(back.Params.DpiX, 96);
    EXPECT_EQ(back.Params.DpiY, 150);
    EXPECT_EQ(back.Params.PngBackground, (TRGB{10, 200, 30}));
    EXPECT_EQ(back.Params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(back.Params.PngTextValues, (std::vector<std::string>{"Korvanto", "Q"}));
  }
  // A stronger level gives a smaller file.
  EXPECT_LT(ReadAll(tmp.file("e1.png")).size(), ReadAll(tmp.file("e0.png")).size());
}

TEST(PngWrite, LibraryErrorsRaiseAndShortWritesAbort) {
  TIEBitmap empty;
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  TIEMemoryStream ms;
  try {
    // An empty bitmap makes the writer raise EIEPngException with this message instead of writing.
    WritePngStream(ms, empty, p, nullptr, prog);
    ADD_FAILURE() << "no error raised";
  } catch (const EIEPngException& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }

  testutil::FullDiskStream tight(200);
  TIEBitmap b;
  Photo(b, 200, 200);
  p.PngCompression = 0;
  // Level 0 stores the 120000 bytes of pixels almost as they are, far beyond this stream's 200;
  // the write must end by setting the abort flag, not by raising.
  WritePngStream(tight, b, p, nullptr, prog);
  EXPECT_TRUE(aborting);
}

// 16-bit grey files hold every bit of 16-bit samples, and 8-bit levels spread over the whole range
// (white is 65535), as the reference decoder reads them.
TEST(PngWrite, SixteenBitGreyKeepsEverySampleBit) {
  TempDir tmp;
  TIEBitmap deep;
  deep.Allocate(5, 2, ie16g);
  // Values at both ends and one with distinct high and low bytes show that all 16 bits survive.
  const uint16_t values[5] = {0, 1, 0x1234, 0xFF00, 0xFFFF};
  for (int y = 0; y < 2; ++y) std::memcpy(deep.Scanline(y), values, sizeof values);
  TIEBitmap gray;
  gray.Allocate(3, 1, ie8g);
  const uint8_t levels[3] = {0, 128, 255};
  std::memcpy(gray.Scanline(0), levels, 3);
  for (auto [bmp, name] : {std::pair<TIEBitmap*, const char*>{&deep, "deep.png"}, {&gray, "gray.png"}}) {
    Saved s = Save(*bmp, tmp, name, 16, 1);
    EXPECT_EQ(DepthAndType(s.file), (std::pair<int, int>{16, PNG_COLOR_TYPE_GRAY})) << name;
    std::string pgm;
    ASSERT_EQ(testutil::Run("pngtopnm " + Shell(s.file) + " | pnmtoplainpnm 2>/dev/null", &pgm), 0);
    // The first "65535" in the plain PGM is its maxval; skipping its 5 digits and the separator
    // leaves only the samples.
    const std::string body = pgm.substr(pgm.find("65535") + 6);
    std::istringstream in(body);
    std::vector<unsigned> got;
    for (unsigned v; in >> v;) got.push_back(v);
    if (bmp == &deep)
      EXPECT_EQ(got, (std::vector<unsigned>{0, 1, 0x1234, 0xFF00, 0xFFFF, 0, 1, 0x1234, 0xFF00, 0xFFFF}));
    else
      EXPECT_EQ(got, (std::vector<unsigned>{0, 128 * 257, 65535}));
  }
}
