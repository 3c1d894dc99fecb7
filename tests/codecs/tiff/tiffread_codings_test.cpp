// TIFF reader: the codings read but not written (LZMA, Zstandard, WebP, SGILog, ThunderScan), against
// libtiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/codecs/tiff/tiffread_testutil.h"
#include "tests/testutil.h"

using namespace tifftest;
using testutil::TempDir;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& d) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// libtiff's picture of a file (tiff2rgba), as RGB rows.
testutil::RefImage Libtiff(const TempDir& tmp, const std::string& file) {
  testutil::RefImage ref;
  const std::string out = tmp.file("rgba.tif");
  EXPECT_EQ(testutil::Run("tiff2rgba -c none " + testutil::Shell(file) + " " + testutil::Shell(out)), 0);
  EXPECT_TRUE(testutil::DecodeWith("tifftopnm " + testutil::Shell(out) + " 2>/dev/null", ref));
  return ref;
}

testutil::RefImage Ours(const std::vector<uint8_t>& file) {
  Loaded l;
  Load(l, file);
  EXPECT_TRUE(l.ok);
  return l.ok ? testutil::ToRGB(l.bmp()) : testutil::RefImage{};
}

}  // namespace

// tiffcp's LZMA and Zstandard (with and without the horizontal predictor, in strips and tiles)
// read as the uncompressed original; an LZMA block that claims a huge dictionary still reads,
// with a small one.
TEST(TiffReadCodings, LzmaAndZstdMatchTheUncompressedOriginal) {
  ASSERT_TRUE(testutil::HaveTool("tiffcp"));
  TempDir tmp;
  for (auto [bits, spp, photo] : {std::tuple{8, 3, 2}, std::tuple{16, 1, 1}}) {
    const uint32_t w = 45, h = 37;
    Builder b;
    Page& p = b.AddPage().Basic(w, h, uint16_t(bits), uint16_t(spp), uint16_t(photo)).Set(278, SHORT, {h});
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w * uint32_t(spp) * uint32_t(bits / 8); ++x) strip.push_back(uint8_t(x * 7 + y * 3 + (x * y) % 11));
    p.chunks.push_back(strip);
    const std::string plain = tmp.file("plain.tif");
    WriteAll(plain, b.Build());
    const auto want = Ours(ReadAll(plain));
    for (const char* opts : {"-c lzma -r 8", "-c lzma:2 -r 5", "-c lzma:2 -t -w 16 -l 16", "-c zstd -r 8",
                             "-c zstd:2 -r 5", "-c zstd:2 -t -w 16 -l 16"}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, tiffcp " << opts);
      const std::string packed = tmp.file("packed.tif");
      ASSERT_EQ(testutil::Run("tiffcp " + std::string(opts) + " " + plain + " " + packed + " 2>/dev/null"), 0);
      auto file = ReadAll(packed);
      EXPECT_EQ(testutil::MaxDiff(Ours(file), want), 0);
      if (std::string(opts).find("zstd") != std::string::npos) continue;
      // The dictionary byte of the first block header claims 4 GiB (code 40).
      const size_t first = 8 + 12 + 2 + 3 * ((file[8 + 12 + 1] & 3) != 0) + 2;
      ASSERT_EQ(file[first - 2], 0x21);
      file[first] = 40;
      EXPECT_EQ(testutil::MaxDiff(Ours(file), want), 0);
    }
  }
}

// tiffcp's WebP in strips (the last one short) and in tiles reads as libtiff decodes it; a chunk
// whose picture is wider than the chunk is refused.
TEST(TiffReadCodings, WebPMatchesLibtiff) {
  ASSERT_TRUE(testutil::HaveTool("tiffcp") && testutil::HaveTool("tiff2rgba"));
  TempDir tmp;
  const uint32_t w = 45, h = 37;
  Builder b;
  Page& p = b.AddPage().Basic(w, h, 8, 3, 2).Set(278, SHORT, {h});
  std::vector<uint8_t> strip;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * 3; ++x) strip.push_back(uint8_t(x * 5 + y * 3 + (x * y) % 13));
  p.chunks.push_back(strip);
  const std::string plain = tmp.file("plain.tif");
  WriteAll(plain, b.Build());
  for (const char* opts : {"-c webp -r 8", "-c webp -t -w 16 -l 16"}) {
    SCOPED_TRACE(opts);
    const std::string packed = tmp.file("webp.tif");
    ASSERT_EQ(testutil::Run("tiffcp " + std::string(opts) + " " + plain + " " + packed), 0);
    EXPECT_EQ(testutil::MaxDiff(Ours(ReadAll(packed)), Libtiff(tmp, packed)), 0);
  }
  const std::string strips = tmp.file("strips.tif");
  ASSERT_EQ(testutil::Run("tiffcp -c webp -r 8 " + plain + " " + strips), 0);
  std::vector<uint8_t> file = ReadAll(strips);
  // The first strip's picture claims a width of 46 (VP8 frame header, 14-bit width after the
  // start code).
  const uint8_t start[3] = {0x9D, 0x01, 0x2A};
  auto at = std::search(file.begin(), file.end(), start, start + 3);
  ASSERT_NE(at, file.end());
  at[3] = uint8_t(w + 1);
  Loaded l;
  Load(l, file);
  EXPECT_FALSE(l.ok);
}

// Damaged LZMA and Zstandard data: refused or read as far as it goes, never more.
TEST(TiffReadCodings, DamagedLzmaAndZstdFailCleanly) {
  Builder b;
  Page& p = b.AddPage().Basic(8, 4, 8, 1, 1, 34925);
  // A block of LZMA2 whose first control byte is no valid one.
  p.chunks.push_back({0xFD, '7', 'z', 'X', 'Z', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x21, 1, 16, 0, 0, 0, 0, 0, 0, 0, 5, 4, 3});
  Loaded l;
  Load(l, b.Build());
  EXPECT_FALSE(l.ok);
  p.chunks[0].assign(40, 0xAB);  // no xz stream at all
  Load(l, b.Build());
  EXPECT_FALSE(l.ok);
  // Zstandard: no frame at all, and a frame header whose data are cut off.
  Builder z;
  Page& zp = z.AddPage().Basic(8, 4, 8, 1, 1, 50000);
  zp.chunks.push_back(std::vector<uint8_t>(40, 0xAB));
  Load(l, z.Build());
  EXPECT_FALSE(l.ok);
  zp.chunks[0] = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x20, 0x01};
  Load(l, z.Build());
  EXPECT_FALSE(l.ok);
}

// ThunderScan rows: raw values, runs of the last pixel, 2-bit and 3-bit deltas with their "no
// pixel" codes; each row starts from black. As in libtiff, a run reaching the row's end is dropped
// (after the pixel that completes a byte), and a row that overruns its width ends the strip.
TEST(TiffReadCodings, ThunderScanRows) {
  const std::vector<uint8_t> data = {
      0xC5, 0xC6, 0x02, 0x40 | 1 << 4 | 3 << 2 | 2, 0x80 | 3 << 3 | 4,  // 5 | 6 6 6 | 7 6 | 9
      0x80 | 1 << 3 | 1, 0xCF, 0x80 | 5 << 3 | 7, 0x04,            // 1 2 | 15 | 12 11 | 11 (11 11 11)
      0xC9, 0x02, 0xC3, 0x01, 0xC4,                                // after the overrun: not read
  };
  const int want[3][7] = {{5, 6, 6, 6, 7, 6, 9}, {1, 2, 15, 12, 11, 11, 0}, {0, 0, 0, 0, 0, 0, 0}};
  Builder b;
  b.AddPage().Basic(7, 3, 4, 1, 1, 32809).chunks.push_back(data);
  const auto file = b.Build();
  Loaded l;
  Load(l, file);
  ASSERT_TRUE(l.ok);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(l.bmp().GetPixelRGB(x, y).g, want[y][x] * 17) << x << "," << y;
  TempDir tmp;
  WriteAll(tmp.file("t.tif"), file);
  EXPECT_EQ(testutil::MaxDiff(Ours(file), Libtiff(tmp, tmp.file("t.tif"))), 0);
  // Other depths are not ThunderScan data: refused.
  Builder eight;
  eight.AddPage().Basic(7, 2, 8, 1, 1, 32809).chunks.push_back(data);
  Load(l, eight.Build());
  EXPECT_FALSE(l.ok);
}

// LogL (16-bit log luminance, byte planes in runs and literals) and LogLuv pages as libtiff
// shows them.
TEST(TiffReadCodings, LogLuminanceAsLibtiffShowsIt) {
  // Four pixels: the high bytes as a literal, the low bytes as one run.
  const std::vector<uint8_t> row = {4, 0x3F, 0x3E, 0x3A, 0x30, 128 + 4 - 2, 0x80};
  Builder b;
  Page& p = b.AddPage().Basic(4, 2, 16, 1, 32844, 34676).Set(339, SHORT, {2});
  std::vector<uint8_t> strip = row;
  strip.insert(strip.end(), row.begin(), row.end());
  p.chunks.push_back(strip);
  const auto file = b.Build();
  TempDir tmp;
  WriteAll(tmp.file("l.tif"), file);
  const auto ours = Ours(file);
  EXPECT_EQ(testutil::MaxDiff(ours, Libtiff(tmp, tmp.file("l.tif"))), 0);
  ASSERT_EQ(ours.pixels.size(), 4u * 2 * 3);
  EXPECT_GT(ours.pixels[0], ours.pixels[3 * 3]);  // brighter to darker
  EXPECT_GT(ours.pixels[3 * 3], 0);
  // LogLuv in another planar configuration, and LogL under SGILog24: refused.
  Builder luv;
  luv.AddPage().Basic(4, 1, 16, 3, 32845, 34676).Set(284, SHORT, {2}).chunks = {row, row, row};
  Loaded l;
  Load(l, luv.Build());
  EXPECT_FALSE(l.ok);
  p.Set(259, SHORT, {34677});
  Load(l, b.Build());
  EXPECT_FALSE(l.ok);
}
