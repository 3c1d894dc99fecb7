// The GIF writer: files the reference decoders read back as written, and the bytes that matter.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/gif/gif_testutil.h"
#include "tests/testutil.h"

using namespace giftest;
using namespace testutil;

namespace {

const TRGB kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255);

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Colour k of a small set of vivid, non-gray colours.
TRGB Vivid(int k) { return Rgb(uint8_t(40 + k * 53 % 200), uint8_t(255 - k * 29 % 230), uint8_t(k * 97 % 256)); }

// w x h, colour (x * 7 + y * 3) mod n; with alpha, every fifth diagonal is transparent.
void Cards(TIEBitmap& b, int w, int h, int n, bool alpha) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, Vivid((x * 7 + y * 3) % n));
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.AlphaChannel()->Scanline(y)[x] = (x + y) % 5 == 0 ? 0 : 255;
}

// Saves through the IO engine; false when the writer set Aborting.
bool Save(TIEBitmap& b, const std::string& file, const std::function<void(TIOParamsVals&)>& set = {}) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  if (set) set(io.Params);
  io.SaveFile(file);
  return !io.Aborting;
}

struct ReadBack {
  bool ok = false;
  TIOParamsVals params;
  RefImage rgb;
  std::vector<uint8_t> alpha, indexes;
};

ReadBack ReadOurs(const std::string& file, bool native = false) {
  TImageIO io;
  io.NativePixelFormat = native;
  ReadBack r;
  r.ok = io.LoadFile(file);
  r.params = io.Params;
  TIEBitmap& b = *io.IEBitmap();
  if (!r.ok) return r;
  r.rgb = ToRGB(b);
  for (int y = 0; y < b.Height(); ++y) {
    if (b.HasAlphaChannel()) r.alpha.insert(r.alpha.end(), b.AlphaChannel()->Scanline(y), b.AlphaChannel()->Scanline(y) + b.Width());
    if (b.PixelFormat() == ie8p) r.indexes.insert(r.indexes.end(), b.Scanline(y), b.Scanline(y) + b.Width());
  }
  return r;
}

// The writer's image section: the bytes from the image descriptor on.
size_t DescriptorAt(const std::vector<uint8_t>& f) {
  const size_t table = size_t(3) << ((f[10] & 7) + 1);
  return 13 + table + 8;
}

const char kPilRgba[] =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGBA')\n"
    "sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size"
    " + im.tobytes())\n";

}  // namespace

// Every palette size, interlaced or not, with and without transparency: giftopnm (pixels and
// alpha), PIL and our own reader see the source's colours wherever it is opaque.
TEST(GifWrite, ReferencesReadWhatWasWritten) {
  TempDir tmp;
  const std::string pil = tmp.file("rgba.py");
  std::ofstream(pil) << kPilRgba;
  for (int bits = 1; bits <= 8; ++bits)
    for (bool interlaced : {false, true})
      for (bool alpha : {false, true}) {
        // One bit with transparency needs a third entry: the table grows to two bits.
        const int stored = bits == 1 && alpha ? 2 : bits;
        const int colours = bits == 1 ? 2 : (1 << bits) - (alpha ? 1 : 0);
        const std::string what = std::to_string(bits) + (interlaced ? " interlaced" : "") + (alpha ? " alpha" : "");
        TIEBitmap src;
        Cards(src, 37, 23, colours, alpha);
        const std::string file = tmp.file("w.gif");
        ASSERT_TRUE(Save(src, file, [&](TIOParamsVals& p) {
          p.BitsPerSample = bits;
          p.GifInterlaced = interlaced;
        })) << what;
        const RefImage want = ToRGB(src);
        auto opaque = [&](size_t i) { return !alpha || src.AlphaChannel()->Scanline(int(i / 37))[i % 37] == 255; };

        RefImage raw, mask, pilImage;
        ASSERT_TRUE(DecodeWith("giftopnm -alphaout=" + Shell(tmp.file("a.pbm")) + " " + Shell(file), raw)) << what;
        ASSERT_TRUE(DecodeWith("cat " + Shell(tmp.file("a.pbm")), mask)) << what;
        ASSERT_TRUE(DecodeWith("/usr/bin/python3 " + Shell(pil) + " " + Shell(file), pilImage)) << what;
        const ReadBack ours = ReadOurs(file);
        ASSERT_TRUE(ours.ok) << what;
        EXPECT_EQ(ours.params.BitsPerSample, stored) << what;
        EXPECT_EQ(ours.params.GifInterlaced, interlaced) << what;
        EXPECT_EQ(ours.alpha.empty(), !alpha) << what;
        int wrong = 0;
        for (size_t i = 0; i < size_t(37 * 23); ++i) {
          const bool o = opaque(i);
          wrong += (mask.pixels[i * 3] == 255) != o;
          wrong += (pilImage.pixels[i * 4 + 3] == 255) != o;
          if (alpha) wrong += (ours.alpha[i] == 255) != o;
          if (!o) continue;
          for (int c = 0; c < 3; ++c) {
            wrong += raw.pixels[i * 3 + size_t(c)] != want.pixels[i * 3 + size_t(c)];
            wrong += pilImage.pixels[i * 4 + size_t(c)] != want.pixels[i * 3 + size_t(c)];
            wrong += ours.rgb.pixels[i * 3 + size_t(c)] != want.pixels[i * 3 + size_t(c)];
          }
        }
        EXPECT_EQ(wrong, 0) << what;
      }
}

TEST(GifWrite, FileLayout) {
  TempDir tmp;
  const std::string file = tmp.file("l.gif");

  // 24-bit with alpha at 8 bits: 255 quantized colours, the transparent entry 255 last.
  TIEBitmap photo;
  Cards(photo, 64, 64, 300, true);
  ASSERT_TRUE(Save(photo, file));
  std::vector<uint8_t> f = ReadAll(file);
  EXPECT_EQ(f[10], 0xF7);
  size_t at = 13 + 768;
  ASSERT_EQ(f[at], 0x21);
  EXPECT_EQ(f[at + 1], 0xF9);
  EXPECT_EQ(f[at + 3] & 1, 1);
  EXPECT_EQ(f[at + 6], 255);
  ReadBack r = ReadOurs(file, true);
  ASSERT_EQ(r.indexes.size(), size_t(64 * 64));
  for (size_t i = 0; i < r.indexes.size(); ++i) ASSERT_EQ(r.indexes[i] == 255, r.alpha[i] == 0) << i;
  // No comments: the comment extension is still there, empty, before the trailer.
  EXPECT_EQ(std::vector<uint8_t>(f.end() - 4, f.end()), (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));

  // One bit: black and white table, code size 2, the clear code 4 first.
  TIEBitmap mono(10, 3, ie1g);
  mono.Scanline(1)[0] = 0xA5;
  ASSERT_TRUE(Save(mono, file, [](TIOParamsVals& p) { p.BitsPerSample = 1; }));
  f = ReadAll(file);
  EXPECT_EQ(f[10], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 13, f.begin() + 19), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  at = DescriptorAt(f) + 10;
  EXPECT_EQ(f[at], 2);
  EXPECT_EQ(f[at + 2] & 7, 4);
  r = ReadOurs(file);
  EXPECT_EQ(r.rgb.pixels[(10 + 2) * 3], 255);  // bit 2 of 0xA5 in row 1
  EXPECT_EQ(r.rgb.pixels[(10 + 1) * 3], 0);

  // Version 87a stays 87a and still carries both extensions.
  ASSERT_TRUE(Save(mono, file, [](TIOParamsVals& p) {
    p.GifVersion = "GIF87a";
    p.GifComments = {"made here"};
    p.GifDelay = 300;
    p.GifDisposal = 1;
  }));
  f = ReadAll(file);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
  r = ReadOurs(file);
  EXPECT_EQ(r.params.GifVersion, "GIF87a");
  EXPECT_EQ(r.params.GifDelay, 300);
  EXPECT_EQ(r.params.GifDisposal, 1);
  EXPECT_EQ(r.params.GifComments, std::vector<std::string>{"made here"});
}

// Empty comments would end the extension early; long ones go on in further sub-blocks.
TEST(GifWrite, Comments) {
  TempDir tmp;
  const std::string file = tmp.file("c.gif");
  TIEBitmap b;
  Cards(b, 4, 4, 3, false);
  const std::string longText(600, 'c');
  ASSERT_TRUE(Save(b, file, [&](TIOParamsVals& p) { p.GifComments = {"first", "", longText}; }));
  EXPECT_EQ(ReadOurs(file).params.GifComments,
            (std::vector<std::string>{"first", std::string(255, 'c'), std::string(255, 'c'), std::string(90, 'c')}));
  std::vector<uint8_t> expected = {0x21, 0xFE, 5, 'f', 'i', 'r', 's', 't'};
  for (int n : {255, 255, 90}) {
    expected.push_back(uint8_t(n));
    expected.insert(expected.end(), size_t(n), 'c');
  }
  expected.insert(expected.end(), {0x00, 0x3B});
  const std::vector<uint8_t> f = ReadAll(file);
  ASSERT_GT(f.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(f.end() - long(expected.size()), f.end()), expected);
}

// Sources other than 24-bit colour: palette images keep their table and indexes when they fit,
// gray images get the gray ramp, anything else goes through its colours.
TEST(GifWrite, SourceFormats) {
  TempDir tmp;
  const std::string file = tmp.file("s.gif");

  TIEBitmap pal(6, 2, ie8p);
  for (int i = 0; i < 16; ++i) pal.SetPaletteEntry(i, Vivid(i));
  for (int x = 0; x < 6; ++x) pal.Scanline(0)[x] = pal.Scanline(1)[x] = uint8_t(x * 3);
  ASSERT_TRUE(Save(pal, file, [](TIOParamsVals& p) { p.BitsPerSample = 4; }));
  ReadBack r = ReadOurs(file, true);
  ASSERT_EQ(r.params.ColorMapCount(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.params.ColorMap[size_t(i)], Vivid(i));
  EXPECT_EQ(r.indexes, (std::vector<uint8_t>{0, 3, 6, 9, 12, 15, 0, 3, 6, 9, 12, 15}));

  // Indexes beyond a 3-bit table: the colours are kept, not the indexes.
  ASSERT_TRUE(Save(pal, file, [](TIOParamsVals& p) { p.BitsPerSample = 3; }));
  r = ReadOurs(file);
  EXPECT_EQ(MaxDiff(r.rgb, ToRGB(pal)), 0);

  TIEBitmap gray(256, 1, ie8g);
  for (int x = 0; x < 256; ++x) gray.Scanline(0)[x] = uint8_t(x);
  ASSERT_TRUE(Save(gray, file, [](TIOParamsVals& p) { p.BitsPerSample = 4; }));
  r = ReadOurs(file);
  for (int x : {0, 15, 16, 128, 255}) EXPECT_EQ(r.rgb.pixels[size_t(x) * 3], x / 16 * 16) << x;

  TIEBitmap rgba(5, 5, ie32RGB), mono(9, 2, ie1g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) rgba.SetPixelRGB(x, y, Vivid(x + y));
  mono.Scanline(1)[1] = 0x80;
  for (TIEBitmap* b : {&rgba, &mono}) {
    ASSERT_TRUE(Save(*b, file));
    EXPECT_EQ(MaxDiff(ReadOurs(file).rgb, ToRGB(*b)), 0) << b->PixelFormat();
  }
}

TEST(GifWrite, OneBitOfAnyImage) {
  TempDir tmp;
  const std::string file = tmp.file("o.gif");
  // Exactly two colours keep them, the darker one on the 0 bits.
  TIEBitmap two(5, 1, ie24RGB);
  for (int x = 0; x < 5; ++x) two.SetPixelRGB(x, 0, x % 2 ? kBlue : kRed);
  ASSERT_TRUE(Save(two, file, [](TIOParamsVals& p) { p.BitsPerSample = 1; }));
  ReadBack r = ReadOurs(file);
  EXPECT_EQ(r.params.ColorMap, (std::vector<TRGB>{kBlue, kRed}));
  EXPECT_EQ(MaxDiff(r.rgb, ToRGB(two)), 0);
  // More colours become black and white.
  TIEBitmap many;
  Cards(many, 16, 16, 9, false);
  ASSERT_TRUE(Save(many, file, [](TIOParamsVals& p) { p.BitsPerSample = 1; }));
  r = ReadOurs(file);
  EXPECT_EQ(r.params.ColorMap, (std::vector<TRGB>{kBlack, kWhite}));
}

TEST(GifWrite, BackgroundTransparentColourAndPosition) {
  TempDir tmp;
  const std::string file = tmp.file("b.gif");
  TIEBitmap b;
  Cards(b, 6, 4, 3, false);
  ASSERT_TRUE(Save(b, file, [](TIOParamsVals& p) {
    p.GifBackground = Vivid(2);
    p.GifTransparent = true;
    p.GifTransparentColor = Vivid(1);
    p.GifLeft = 5;
    p.GifTop = 7;
  }));
  std::vector<uint8_t> f = ReadAll(file);
  ReadBack r = ReadOurs(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.ColorMap[f[11]], Vivid(2));
  EXPECT_EQ(r.params.GifTransparentColor, Vivid(1));
  EXPECT_EQ(r.params.GifLeft, 5);
  EXPECT_EQ(r.params.GifTop, 7);
  // The screen holds the image where it is placed, so readers that check do not refuse it.
  EXPECT_EQ(r.params.GifScreenWidth, 11);
  EXPECT_EQ(r.params.GifScreenHeight, 11);
  RefImage raw;
  EXPECT_TRUE(DecodeWith("giftopnm " + Shell(file) + " 2>/dev/null", raw));
  for (size_t i = 0; i < 24; ++i) {
    const TRGB c = b.GetPixelRGB(int(i % 6), int(i / 6));
    EXPECT_EQ(r.alpha[i] == 0, c == Vivid(1)) << i;
  }
  // A background colour the image does not hold: the nearest entry.
  ASSERT_TRUE(Save(b, file, [](TIOParamsVals& p) { p.GifBackground = Vivid(0); p.GifBackground.r ^= 1; }));
  f = ReadAll(file);
  EXPECT_EQ(ReadOurs(file).params.ColorMap[f[11]], Vivid(0));
}

TEST(GifWrite, Failures) {
  TIEBitmap b;
  Cards(b, 200, 100, 200, false);
  auto write = [&](TIEStream& s, TIEBitmap& bmp, const std::function<void(TImageIO&)>& set = {}) {
    TImageIO io;
    io.IEBitmap()->Assign(bmp);
    if (set) set(io);
    io.SaveToStream(s, ioGIF);
    return bool(io.Aborting);
  };
  TIEMemoryStream whole;
  ASSERT_FALSE(write(whole, b));
  const int64_t size = whole.Size(), data = int64_t(DescriptorAt(whole.Bytes()) + 10);
  ASSERT_GT(size - data, 100);
  // Short writes in the header, the image data and the comment extension.
  for (int64_t limit : {int64_t(5), data - 3, data + 50, size - 2}) {
    testutil::FullDiskStream s(limit);
    EXPECT_TRUE(write(s, b)) << limit;
  }
  // A handler that stops the write at 30 %: nothing is written.
  TIEMemoryStream stopped;
  EXPECT_TRUE(write(stopped, b, [](TImageIO& io) {
    io.OnProgress = [](TImageIO* s, int percent) {
      if (percent == 30) s->Aborting = true;
    };
  }));
  EXPECT_EQ(stopped.Size(), 0);
  // Wider than the format can say.
  TIEBitmap wide(65536, 1, ie24RGB);
  TIEMemoryStream tooWide;
  EXPECT_TRUE(write(tooWide, wide));
  EXPECT_EQ(tooWide.Size(), 0);
  // No encoder anywhere: the file stops after the image descriptor.
  TIEGlobalSettings& gs = IEGlobalSettings();
  const TIEGifLzwEncodeProc installed = gs.GifLzwEncode;
  gs.GifLzwEncode = nullptr;
  TIEMemoryStream noEncoder;
  const bool aborted = write(noEncoder, b, [](TImageIO& io) { io.Params.GifLzwEncode = nullptr; });
  gs.GifLzwEncode = installed;
  EXPECT_TRUE(aborted);
  EXPECT_EQ(noEncoder.Size(), int64_t(DescriptorAt(noEncoder.Bytes()) + 10));
  // A replacement encoder in the parameters is the one used.
  static int calls = 0;
  TIEMemoryStream replaced;
  EXPECT_FALSE(write(replaced, b, [](TImageIO& io) {
    io.Params.GifLzwEncode = [](TIEStream& s, int h, int w, int bits, const uint8_t* idx, bool il) {
      ++calls;
      GifLzwEncode(s, h, w, bits, idx, il);
    };
  }));
  EXPECT_EQ(calls, 1);
}

// The densest coding there is, one colour all over, is well inside what the reader accepts from
// a file of its size.
TEST(GifWrite, BlankImageReadsBack) {
  TempDir tmp;
  const std::string file = tmp.file("blank.gif");
  TIEBitmap blank(3000, 3000, ie8p);
  blank.SetPaletteEntry(0, kRed);
  ASSERT_TRUE(Save(blank, file));
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(file));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2999, 2999), kRed);
}
