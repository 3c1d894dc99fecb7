#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

bool LoadText(TImageIO& io, const std::string& data) {
  return io.LoadFromBuffer(data.data(), int64_t(data.size()), ioPXM);
}

uint16_t Word(TIEBitmap& b, int x, int y, int channel = 0, int channels = 1) {
  uint16_t w;
  std::memcpy(&w, b.Scanline(y) + 2 * (x * channels + channel), 2);
  return w;
}

}  // namespace

// Every corpus map against netpbm brought to 8 bits (pamdepth rounds where we truncate: 1 apart).
TEST(PxmRead, CorpusMatchesNetpbm) {
  const auto files = CorpusFiles("pnm");
  ASSERT_FALSE(files.empty());
  int compared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string(), ioPXM)) << name;
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pamdepth 255 " + Shell(f.string()) + " 2>/dev/null", ref)) << name;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_LE(MaxDiff(ToRGB(b), ref), 1) << name;
    EXPECT_EQ(b.HasAlphaChannel(), ref.channels == 4) << name;
    if (b.HasAlphaChannel() && ref.channels == 4) {
      TIEBitmap& a = *b.AlphaChannel();
      int worst = 0;
      for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
          worst = std::max(worst, std::abs(a.Scanline(y)[x] - ref.pixels[(size_t(y) * ref.width + x) * 4 + 3]));
      EXPECT_LE(worst, 1) << name;
    }
    ++compared;
  }
  EXPECT_EQ(compared, int(files.size()));
}

TEST(PxmRead, BrokenFilesAreRefused) {
  for (const auto& f : CorpusFiles("bad")) {
    if (f.filename().string().rfind("pnm_", 0) != 0) continue;
    TImageIO io;
    EXPECT_FALSE(io.LoadFile(f.string(), ioPXM)) << f.filename();
  }
}

// Scaling by the maximum value, for every kind of map, at 8 bits and natively at 16.
TEST(PxmRead, SamplesAreScaledByTheMaximum) {
  struct Case {
    std::string data;
    TRGB first, second;  // the first two pixels as read
    int bits, samples;
  };
  const Case cases[] = {
      {"P5 2 1 15\n\x0f\x07", {255, 255, 255}, {119, 119, 119}, 8, 1},
      // Colour maps of a small range are scaled like gray ones, not taken as they are.
      {std::string("P6 2 1 15\n\x0f\x00\x07\x00\x0f\x00", 16), {119, 0, 255}, {0, 255, 0}, 8, 3},
      {"P2 2 1 4095\n4095 2048\n", {255, 255, 255}, {127, 127, 127}, 8, 1},
      {"P3 2 1 3 3 0 1 0 2 0\n", {85, 0, 255}, {0, 170, 0}, 8, 3},
      // Full-range 16-bit colour keeps the high byte; gray is scaled (0xFF00 -> 254).
      {std::string("P6 1 1 65535\n\xff\x00\x80\xff\x00\x01", 19), {0, 128, 255}, {}, 16, 3},
      {std::string("P5 1 1 65535\n\xff\x00", 15), {254, 254, 254}, {}, 16, 1},
      {"P5 1 1 1000\n\x01\xf4", {127, 127, 127}, {}, 16, 1},
  };
  for (const Case& c : cases) {
    TImageIO io;
    ASSERT_TRUE(LoadText(io, c.data)) << c.data;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.PixelFormat(), ie24RGB) << c.data;
    EXPECT_EQ(b.GetPixelRGB(0, 0), c.first) << c.data;
    if (b.Width() > 1) {
      EXPECT_EQ(b.GetPixelRGB(1, 0), c.second) << c.data;
    }
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.data;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.data;
  }
}

TEST(PxmRead, NativeSixteenBitKeepsFullPrecision) {
  TImageIO io;
  io.NativePixelFormat = true;
  ASSERT_TRUE(LoadText(io, std::string("P5 2 1 65535\n\x12\x34\xff\xfe", 17)));
  ASSERT_EQ(io.IEBitmap()->PixelFormat(), ie16g);
  EXPECT_EQ(Word(*io.IEBitmap(), 0, 0), 0x1234);
  EXPECT_EQ(Word(*io.IEBitmap(), 1, 0), 0xFFFE);
  // A 12-bit range is stretched to the 16-bit one.
  ASSERT_TRUE(LoadText(io, std::string("P6 1 1 4095\n\x0f\xff\x08\x00\x00\x00", 18)));
  ASSERT_EQ(io.IEBitmap()->PixelFormat(), ieRGB48);
  EXPECT_EQ(Word(*io.IEBitmap(), 0, 0, 0, 3), 65535);
  EXPECT_EQ(Word(*io.IEBitmap(), 0, 0, 1, 3), 2048 * 65535 / 4095);
  EXPECT_EQ(Word(*io.IEBitmap(), 0, 0, 2, 3), 0);
  // 8-bit maps stay colour images even natively.
  ASSERT_TRUE(LoadText(io, "P5 1 1 255\n\x80"));
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
}

TEST(PxmRead, BitmapsAndComments) {
  TImageIO io;
  // Plain bitmap: "0" white, "1" black, other characters skipped.
  ASSERT_TRUE(LoadText(io, "P1\n# two pixels\n2 1\n0 1\n"));
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(io.Params.BitsPerSample, 1);
  EXPECT_EQ(io.Params.PxmComments, std::vector<std::string>{"two pixels"});
  ASSERT_TRUE(LoadText(io, "P1 3 1 101"));
  EXPECT_EQ(b.Scanline(0)[0] & 0xE0, 0x40);
  // Raw bitmap rows are whole bytes, inverted; width 10 takes two bytes per row.
  ASSERT_TRUE(LoadText(io, std::string("P4 10 2\n\x80\x40\x00\xff", 12)));
  EXPECT_EQ(b.Scanline(0)[0], 0x7F);
  EXPECT_EQ(b.Scanline(0)[1] & 0xC0, 0x80);
  EXPECT_EQ(b.Scanline(1)[0], 0xFF);
  // Comments anywhere in the header, trimmed, in order; one may follow a token directly.
  ASSERT_TRUE(LoadText(io, "P2\n#  first \r3#second\n 1 #third\n255\n1 2 3\n"));
  EXPECT_EQ(io.Params.PxmComments, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{3, 3, 3}));
  // The next read starts with an empty list.
  ASSERT_TRUE(LoadText(io, "P5 1 1 255\n\x01"));
  EXPECT_TRUE(io.Params.PxmComments.empty());
}

TEST(PxmRead, BadHeadersAndShortData) {
  const char* refused[] = {
      "P2 0 10 255\n",        "P2 10 -3 255\n", "P5 1 1 0\n\x01",    "P6 1 1 65536\n",
      "P8 1 1 255\n",         "P5 1x 1 255\n",  "P5 99999999999 1 255\n",
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n",
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
      "",
  };
  for (const char* text : refused) {
    TImageIO io;
    EXPECT_FALSE(LoadText(io, text)) << text;
  }
  // A forged size is refused before anything is allocated.
  TImageIO io;
  io.IEBitmap()->Allocate(3, 3, ie24RGB);
  EXPECT_FALSE(LoadText(io, "P6 60000 60000 255\n\x01\x02\x03"));
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
  // Rows that are there stay; the load reports the failure.
  EXPECT_FALSE(LoadText(io, std::string("P5 2 3 255\n\x10\x20\x30", 14)));
  ASSERT_EQ(io.IEBitmap()->Height(), 3);
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), (TRGB{0x20, 0x20, 0x20}));
  EXPECT_FALSE(LoadText(io, "P3 2 1 255\n1 2 3 4 5\n"));
  EXPECT_FALSE(LoadText(io, "P2 2 1 255\n1 x\n"));
}

TEST(PxmRead, ParamsOnlyLeavesThePixelsAlone) {
  TempDir tmp;
  const std::string file = tmp.file("a.pgm");
  {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n# note\n7 5\n65535\n" << std::string(70, '\x01');
  }
  TImageIO io;
  io.IEBitmap()->Allocate(2, 2, ie8g);
  io.ReadFileParams(file);
  EXPECT_EQ(io.Params.FileType, ioPXM);
  EXPECT_EQ(io.Params.Width, 7);
  EXPECT_EQ(io.Params.Height, 5);
  EXPECT_EQ(io.Params.BitsPerSample, 16);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  EXPECT_EQ(io.Params.PxmComments, std::vector<std::string>{"note"});
  EXPECT_EQ(io.IEBitmap()->Width(), 2);
}
