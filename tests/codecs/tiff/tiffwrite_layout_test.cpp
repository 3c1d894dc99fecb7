// The TIFF writer's file layout and output choice, checked on the directory it writes.
#include <gtest/gtest.h>

#include "imaging/codecs/tiff/tiffifdwriter.h"
#include "imaging/core/globals.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"

using namespace tiffwtest;

namespace {

// Reads a little-endian 32-bit number; used on the header's first-IFD offset at byte 4.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// An absent tag gives an empty vector, so the expectations fail instead of dereferencing null.
std::vector<uint64_t> Values(const TiffIfd& d, uint16_t tag) {
  const TiffEntry* e = d.Find(tag);
  return e ? e->values : std::vector<uint64_t>{};
}

}  // namespace

TEST(TiffWriteLayout, UncompressedRgbFileByteByByte) {
  TIEBitmap b;
  Gradient(b, 5, 3);
  // 150 by 75 dpi makes the two resolution rationals differ.
  const Written w = WritePage(b, [](TIOParamsVals& p) { p.SetDpi(150, 75); });
  ASSERT_EQ(w.pages, 1);
  ASSERT_TRUE(w.file.ok);
  const std::vector<uint8_t>& f = w.bytes;
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{'I', 'I', 42, 0}));
  const TiffIfd& d = w.file.ifds[0];
  // Out-of-line values follow the 8-byte header in tag order: two 8-byte rationals at 8 and 16,
  // three SHORTs (6 bytes) at 24, and the strip at 30.
  EXPECT_EQ(d.Find(282)->valueAt, 8u);
  EXPECT_EQ(d.Find(283)->valueAt, 16u);
  EXPECT_EQ(d.Find(258)->valueAt, 24u);
  EXPECT_EQ(d.Get(273), 30u);
  // 5 x 3 pixels at 3 bytes each give 45 bytes, ending at 75.
  EXPECT_EQ(d.Get(279), 45u);
  EXPECT_EQ(d.offset, 76u);  // 30 + 45, rounded up to even
  EXPECT_EQ(LE32(f, 4), 76u);
  EXPECT_EQ(d.Tags(), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296}));
  EXPECT_EQ(d.Get(259), 1u);
  EXPECT_EQ(d.Get(262), 2u);
  EXPECT_EQ(d.Get(277), 3u);
  EXPECT_EQ(Values(d, 258), (std::vector<uint64_t>{8, 8, 8}));
  EXPECT_EQ(Values(d, 282), (std::vector<uint64_t>{150, 1}));
  EXPECT_EQ(Values(d, 283), (std::vector<uint64_t>{75, 1}));
  EXPECT_EQ(d.Get(296), 2u);
  EXPECT_EQ(d.next, 0u);
  // The file ends with the directory: 2 count bytes, 13 entries of 12 bytes and 4 next-IFD bytes,
  // 238 bytes in all.
  EXPECT_EQ(f.size(), size_t(76 + 2 + 13 * 12 + 4));
  // The strip: red, green, blue per pixel, top row first.
  TIEBitmap& src = b;
  // The source scanline holds each pixel's three bytes in the opposite order to the strip.
  EXPECT_EQ(f[30], src.Scanline(0)[2]);
  EXPECT_EQ(f[31], src.Scanline(0)[1]);
  EXPECT_EQ(f[32], src.Scanline(0)[0]);
  // Row 2 starts 15 * 2 bytes into the strip and pixel 4 a further 12 bytes; its first strip byte
  // is the source's third.
  EXPECT_EQ(f[30 + 15 * 2 + 3 * 4], src.Scanline(2)[3 * 4 + 2]);
}

// What is written for each kind of image and the parameters it arrives with.
TEST(TiffWriteLayout, OutputChoice) {
  enum Img { RGB, Palette256, Palette16, TwoColours, Gray, Mono, Alpha, Pal8, Gray8, Gray16, Cmyk, Rgb48, Float };
  struct Case {
    const char* what;
    Img img;
    // The BitsPerSample, SamplesPerPixel, TiffPhotometric and TiffCompression asked, set on the
    // params before writing.
    int B, S, P, C;
    // Expected tags.
    int compression, photometric;
    std::vector<uint64_t> bits;
    int samples, predictor;
    size_t colorMap;  // values of tag 320 (0: none)
    bool faxTags;
    // -1 means tag 338 is absent, matching the default read below.
    int extraSamples = -1;
  };
  // Asked compression codes map onto written values as the table shows: 5 stays 5, 8 becomes
  // 32773, 9 and 10 become 32946, and on two-level pages 1 and 2 become 2 and 3; colour maps hold
  // three values per colour, so 768 for 256 colours and 48 for 16.
  const std::vector<Case> cases = {
      {"RGB, uncompressed", RGB, 8, 3, 2, 0, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB with LZW: predictor 2", RGB, 8, 3, 2, 5, 5, 2, {8, 8, 8}, 3, 2, 0, false},
      {"RGB asked for a fax coding is written uncompressed", RGB, 8, 3, 2, 4, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB asked for Group 3 2-D likewise", RGB, 8, 3, 2, 3, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB with PackBits", RGB, 8, 3, 2, 8, 32773, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB with Deflate", RGB, 8, 3, 2, 9, 32946, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB with Deflate (second code)", RGB, 8, 3, 2, 10, 32946, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB with JPEG: YCbCr", RGB, 8, 3, 2, 7, 7, 6, {8, 8, 8}, 3, 1, 0, false},
      {"RGB, black is zero asked: RGB", RGB, 8, 3, 1, 0, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"RGB at 16 bits a sample: 8", RGB, 16, 3, 2, 0, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"YCbCr without JPEG: RGB", RGB, 8, 3, 6, 5, 5, 2, {8, 8, 8}, 3, 2, 0, false},
      {"CMYK asked for an RGB image", RGB, 8, 4, 5, 0, 1, 5, {8, 8, 8, 8}, 4, 1, 0, false},
      {"256 colours with PackBits: 8-bit palette", Palette256, 8, 1, 2, 8, 32773, 3, {8}, 1, 1, 768, false},
      {"256 colours asked for Group 4: palette, uncompressed", Palette256, 8, 1, 2, 4, 1, 3, {8}, 1, 1, 768, false},
      {"256 colours with LZW: no predictor on a palette", Palette256, 8, 1, 2, 5, 5, 3, {8}, 1, 1, 768, false},
      {"256 colours with Deflate (second code): uncompressed", Palette256, 8, 1, 2, 10, 1, 3, {8}, 1, 1, 768, false},
      {"16 colours at 4 bits", Palette16, 4, 1, 3, 0, 1, 3, {4}, 1, 1, 48, false},
      {"three samples asked of 8 bits and 2: palette", Palette16, 8, 2, 2, 0, 1, 3, {8}, 1, 1, 768, false},
      {"true colour at 1 bit is two-level even when a palette is asked", TwoColours, 1, 1, 3, 0, 1, 1, {1}, 1, 1, 0, false},
      {"ie8p image at 1 bit with a palette asked: its 8-bit indexes", Pal8, 1, 1, 3, 0, 1, 3, {8}, 1, 1, 768, false},
      {"ie8p image at 1 bit, RGB asked: its palette", Pal8, 1, 1, 2, 0, 1, 3, {8}, 1, 1, 768, false},
      {"two colours at 1 bit: two-level", TwoColours, 1, 1, 1, 0, 1, 1, {1}, 1, 1, 0, false},
      {"gray image at 8 bits: black is zero", Gray, 8, 1, 2, 5, 5, 1, {8}, 1, 1, 0, false},
      {"gray image at 4 bits", Gray, 4, 1, 1, 0, 1, 1, {4}, 1, 1, 0, false},
      {"gray image at 16 bits", Gray, 16, 1, 1, 0, 1, 1, {16}, 1, 1, 0, false},
      {"two-level with Group 4: white is zero, fax tags", Mono, 1, 1, 2, 4, 4, 0, {1}, 1, 1, 0, true},
      {"two-level with modified Huffman", Mono, 1, 1, 0, 1, 2, 0, {1}, 1, 1, 0, true},
      {"two-level with Group 3", Mono, 1, 1, 1, 2, 3, 0, {1}, 1, 1, 0, true},
      {"two-level with LZW: black is zero, no predictor", Mono, 1, 1, 1, 5, 5, 1, {1}, 1, 1, 0, false},
      {"two-level kept at 8 bits: RGB", Mono, 8, 3, 1, 4, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"true colour at 1 bit with Group 4: two-level", RGB, 1, 1, 2, 4, 4, 0, {1}, 1, 1, 0, true},
      {"alpha: RGBA, unassociated, no predictor", Alpha, 8, 3, 2, 5, 5, 2, {8, 8, 8, 8}, 4, 1, 0, false, 2},
      {"alpha with fewer than 3 samples: uncompressed RGBA", Alpha, 8, 2, 2, 5, 1, 2, {8, 8, 8, 8}, 4, 1, 0, false, 2},
      {"ie8p image: its own palette", Pal8, 8, 1, 3, 8, 32773, 3, {8}, 1, 1, 768, false},
      {"ie8p image asked for 4 bits: still 8-bit indexes", Pal8, 4, 1, 3, 0, 1, 3, {8}, 1, 1, 768, false},
      {"ie8p image with three samples: RGB", Pal8, 8, 3, 2, 0, 1, 2, {8, 8, 8}, 3, 1, 0, false},
      {"ie8g image", Gray8, 8, 1, 1, 5, 5, 1, {8}, 1, 1, 0, false},
      {"ie16g image", Gray16, 16, 1, 1, 8, 32773, 1, {16}, 1, 1, 0, false},
      {"ieCMYK image", Cmyk, 8, 3, 2, 8, 32773, 5, {8, 8, 8, 8}, 4, 1, 0, false},
      {"ieRGB48 image with LZW: 16-bit differences", Rgb48, 8, 3, 2, 5, 5, 2, {16, 16, 16}, 3, 2, 0, false},
      {"ie32f image: through RGB", Float, 8, 3, 2, 0, 1, 2, {8, 8, 8}, 3, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap b;
    switch (c.img) {
      case RGB: Gradient(b, 40, 10); break;
      case Palette256: Tiles(b, 48, 32, 256); break;
      case Palette16: Tiles(b, 30, 10, 16); break;
      case TwoColours: Tiles(b, 30, 10, 2); break;
      case Gray: GrayRamp(b, 40, 10); break;
      case Mono: Checks(b, 37, 11); break;
      case Alpha:
        Gradient(b, 20, 6);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 20; ++x) b.AlphaChannel()->Scanline(y)[x] = uint8_t(x * 12);
        break;
      case Pal8:
        Tiles(b, 30, 10, 12);
        b.ConvertPixelFormat(ie8p);
        break;
      case Gray8:
        GrayRamp(b, 30, 10);
        b.ConvertPixelFormat(ie8g);
        break;
      case Gray16:
        GrayRamp(b, 30, 10);
        b.ConvertPixelFormat(ie16g);
        break;
      case Cmyk:
        Gradient(b, 30, 10);
        b.ConvertPixelFormat(ieCMYK);
        break;
      case Rgb48:
        Gradient(b, 30, 10);
        b.ConvertPixelFormat(ieRGB48);
        break;
      case Float:
        GrayRamp(b, 30, 10);
        b.ConvertPixelFormat(ie32f);
        break;
    }
    // Only the four asked values are set; everything else keeps its default.
    const Written w = WritePage(b, [&](TIOParamsVals& p) {
      p.BitsPerSample = c.B;
      p.SamplesPerPixel = c.S;
      p.TiffPhotometric = uint8_t(c.P);
      p.TiffCompression = uint8_t(c.C);
    });
    ASSERT_EQ(w.pages, 1);
    ASSERT_FALSE(w.aborted);
    ASSERT_TRUE(w.file.ok);
    const TiffIfd& d = w.file.ifds[0];
    EXPECT_EQ(d.Get(259), uint64_t(c.compression));
    EXPECT_EQ(d.Get(262), uint64_t(c.photometric));
    EXPECT_EQ(Values(d, 258), c.bits);
    EXPECT_EQ(d.Get(277), uint64_t(c.samples));
    // The predictor reads 1 when absent, so a case expecting 1 accepts a written 1 or no tag at
    // all.
    EXPECT_EQ(d.Get(317, 1), uint64_t(c.predictor));
    EXPECT_EQ(Values(d, 320).size(), c.colorMap);
    // Expected fax tags: 266 and 327 with any fax coding, 292 and 293 with all but compression 2.
    EXPECT_EQ(d.Has(266), c.faxTags);
    EXPECT_EQ(d.Has(327), c.faxTags);
    EXPECT_EQ(d.Has(292), c.faxTags && c.compression != 2);
    EXPECT_EQ(d.Has(293), c.faxTags && c.compression != 2);
    if (c.faxTags) {
      EXPECT_EQ(d.Get(266), 1u);
      EXPECT_EQ(d.Get(284), 1u);
      // Tag 292 reads 9 when absent, as under compression 2; otherwise it holds 1 when code 3 was
      // asked and 0 for other codes.
      EXPECT_EQ(d.Get(292, 9), c.compression == 2 ? 9u : c.C == 3 ? 1u : 0u);
    }
    // An absent tag 338 reads as all ones, which becomes -1 as an int.
    EXPECT_EQ(int(d.Get(338, uint64_t(-1))), c.extraSamples);
  }
}

TEST(TiffWriteLayout, OutputChoiceIsAppliedToTheParams) {
  TIEBitmap b;
  Tiles(b, 30, 10, 200);
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.TiffPhotometric = 0;
  p.TiffCompression = 4;
  TIEMemoryStream ms;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // The writer returns the number of pages written and rewrites p with the choice it made.
  ASSERT_EQ(WriteTiffStream(ms, false, b, progress, p), 1);
  // Three samples asked with photometric 0 come back as RGB.
  EXPECT_EQ(p.TiffPhotometric, 2);
  p.SamplesPerPixel = 1;
  ASSERT_EQ(WriteTiffStream(ms, false, b, progress, p), 1);
  // At one sample the same image becomes a palette page.
  EXPECT_EQ(p.TiffPhotometric, 3);
  EXPECT_EQ(p.TiffCompression, 0);  // a palette cannot keep a fax coding
}

TEST(TiffWriteLayout, WithoutAnLzwEncoderTheImageIsStoredUncompressed) {
  TIEBitmap b;
  Gradient(b, 20, 5);
  TIEGlobalSettings& gs = IEGlobalSettings();
  // The global encoder is saved and put back right after writing, before any ASSERT can end the
  // test with it still cleared.
  const TIETiffLzwEncodeProc saved = gs.TiffLzwEncode;
  gs.TiffLzwEncode = nullptr;
  const Written w = WritePage(b, [](TIOParamsVals& p) {
    p.TiffCompression = 5;
    // Both the global encoder and the one on the params are cleared.
    p.TiffLzwEncode = nullptr;
  });
  gs.TiffLzwEncode = saved;
  ASSERT_TRUE(w.file.ok);
  EXPECT_EQ(w.file.ifds[0].Get(259), 1u);
  // Stored uncompressed, the page carries no predictor tag.
  EXPECT_FALSE(w.file.ifds[0].Has(317));
}

TEST(TiffWriteLayout, Strips) {
  struct Case {
    const char* what;
    int w, h, C, count;
    int rowsPerStrip, strips;
  };
  // The strip count is rows divided by rows per strip, rounded up: ten rows at 3 give strips of 3,
  // 3, 3 and 1, and eleven rows at 2 give five strips of 2 and one of 1.
  const std::vector<Case> cases = {
      {"small image: one strip", 40, 10, 0, 0, 10, 1},
      {"automatic: strips of about 512 KiB", 1000, 601, 0, 0, 200, 4},  // 1.8 MB: 3 strips of 200 rows, and 1 row
      {"automatic with LZW", 1000, 601, 5, 0, 200, 4},
      {"three strips asked of ten rows: four strips of three", 40, 10, 0, 3, 3, 4},
      {"four strips asked of eleven rows: every row gets a strip", 40, 11, 8, 4, 2, 6},
      {"more strips asked than rows: one row each", 40, 5, 0, 50, 1, 5},
      {"Deflate: always one strip", 40, 10, 9, 4, 10, 1},
      {"JPEG: one strip", 40, 10, 7, 4, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap b;
    Gradient(b, c.w, c.h);
    const Written w = WritePage(b, [&](TIOParamsVals& p) {
      p.TiffCompression = uint8_t(c.C);
      p.TiffStripCount = c.count;
    });
    ASSERT_TRUE(w.file.ok);
    const TiffIfd& d = w.file.ifds[0];
    EXPECT_EQ(d.Get(278), uint64_t(c.rowsPerStrip));
    ASSERT_EQ(Values(d, 273).size(), size_t(c.strips));
    ASSERT_EQ(Values(d, 279).size(), size_t(c.strips));
    // Strips follow one another without gaps.
    for (int s = 1; s < c.strips; ++s) EXPECT_EQ(d.Get(273, 0, size_t(s)), d.Get(273, 0, size_t(s - 1)) + d.Get(279, 0, size_t(s - 1)));
    // Byte counts are summed only when uncompressed, at 3 bytes a pixel: 40 x 10 gives 1200 and
    // 1000 x 601 gives 1803000.
    if (c.C == 0) {
      uint64_t total = 0;
      for (uint64_t n : Values(d, 279)) total += n;
      EXPECT_EQ(total, uint64_t(c.w) * 3 * uint64_t(c.h));
    }
  }
}

TEST(TiffWriteLayout, TextPageAndPositionTags) {
  TIEBitmap b;
  Checks(b, 20, 8);
  const Written w = WritePage(b, [](TIOParamsVals& p) {
    // A 1-bit, 1-sample page asked for code 3 gets tag 292 set to 1, as in the OutputChoice table.
    p.BitsPerSample = p.SamplesPerPixel = 1;
    p.TiffCompression = 3;
    p.TiffFillOrder = 2;
    p.TiffDocumentName = "Doc";  // fits in the entry with its zero
    p.TiffImageDescription = "A longer description";
    p.TiffPageName = "Page one";
    p.TiffPageNumber = 2;
    p.TiffPageCount = 5;
    p.TiffXPos = 3;
    p.TiffYPos = 0;
    p.TiffNewSubfileType = 2;
    p.SetDpi(204, 98);
  });
  ASSERT_TRUE(w.file.ok);
  const TiffIfd& d = w.file.ifds[0];
  auto text = [&](uint16_t tag) {
    const TiffEntry* e = d.Find(tag);
    return e ? std::string(e->raw.begin(), e->raw.end()) : std::string("<none>");
  };
  // Four bytes with the zero, so the text sits in the value field.
  EXPECT_EQ(text(269), std::string("Doc", 4));
  // 2 count bytes, then seven 12-byte entries before it, then 8 bytes of tag, type and count.
  EXPECT_EQ(d.Find(269)->valueAt, d.offset + 2 + 12 * 7 + 8);  // inside its entry, the 8th
  EXPECT_EQ(text(270), std::string("A longer description", 21));
  EXPECT_EQ(text(285), std::string("Page one", 9));
  EXPECT_EQ(Values(d, 297), (std::vector<uint64_t>{2, 5}));
  // The X position of 3 is written as 3/1; the Y position of 0 is left out.
  EXPECT_EQ(Values(d, 286), (std::vector<uint64_t>{3, 1}));
  EXPECT_FALSE(d.Has(287));
  EXPECT_EQ(d.Get(254), 2u);
  EXPECT_EQ(d.Get(266), 2u);
  EXPECT_EQ(d.Get(292), 1u);
  EXPECT_EQ(Values(d, 282), (std::vector<uint64_t>{204, 1}));
  EXPECT_EQ(Values(d, 283), (std::vector<uint64_t>{98, 1}));
}

TEST(TiffWriteLayout, DirectoryIsSortedAndValuesSitAtEvenOffsets) {
  TIEBitmap b;
  Tiles(b, 31, 7, 16);
  const Written w = WritePage(b, [](TIOParamsVals& p) {
    p.BitsPerSample = 4;
    p.SamplesPerPixel = 1;
    p.TiffCompression = 8;
    // "odd" with its zero is four bytes and fits in its entry.
    p.TiffImageDescription = "odd";
    // Seven bytes with its zero: an odd length stored out of line, so the value after it needs a
    // pad byte to start on an even offset.
    p.TiffDocumentName = "seven!";
    p.TiffPageName = "x";
    p.TiffXPos = 1;
    p.TiffYPos = 2;
    p.TiffPageNumber = 0;
    // Three strips give an offsets array and a byte-count array that are both stored out of line.
    p.TiffStripCount = 3;
    p.XmpText = "<x:xmpmeta>abc</x:xmpmeta>";
  });
  ASSERT_TRUE(w.file.ok);
  const TiffIfd& d = w.file.ifds[0];
  EXPECT_EQ(d.offset % 2, 0u);
  for (size_t i = 1; i < d.entries.size(); ++i) EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
  // Only values longer than 4 bytes live outside their entry, and those must sit at even offsets.
  for (const TiffEntry& e : d.entries) EXPECT_TRUE(e.raw.size() <= 4 || e.valueAt % 2 == 0) << "tag " << e.tag;
  // A page number of 0 is still written, as the pair 0, 0.
  EXPECT_EQ(Values(d, 297), (std::vector<uint64_t>{0, 0}));
  // The XMP packet is stored without a terminating zero: 11 + 3 + 12 = 26 bytes.
  EXPECT_EQ(d.Find(700)->raw.size(), 26u);
}

TEST(TiffWriteLayout, RationalApproximation) {
  struct Case {
    double v;
    int64_t num;
    uint32_t den;
  };
  for (const Case& c : std::vector<Case>{{300, 300, 1},
                                         {0.5, 1, 2},
                                         {118.11, 11811, 100},
                                         {1.0 / 3.0, 1, 3},
                                         {-2.25, -9, 4},
                                         {1e-20, 1, 999999999},
                                         {3e19, 999999999, 1},
                                         {3.14159265358979, 103993, 33102}}) {
    // Results keep the denominator within 999999999: values that are too small clamp to
    // 1/999999999 and values that are too large to 999999999/1, and the sign goes on the
    // numerator, as in -9/4.
    const auto r = IETiffRational(c.v);
    EXPECT_EQ(r.first, c.num) << c.v;
    EXPECT_EQ(r.second, c.den) << c.v;
    // The clamped extremes are left out of the accuracy check, which allows an error of 5e-9.
    if (std::abs(c.v) > 1e-19 && std::abs(c.v) < 1e19) {
      EXPECT_NEAR(double(r.first) / r.second, c.v, 5e-9);
    }
  }
}
