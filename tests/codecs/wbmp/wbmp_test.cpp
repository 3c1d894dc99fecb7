#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;

namespace {

bool Load(TImageIO& io, const std::vector<uint8_t>& data) {
  return io.LoadFromBuffer(data.data(), int64_t(data.size()), ioWBMP);
}

}  // namespace

TEST(WbmpRead, CorpusMatchesNetpbm) {
  const auto files = CorpusFiles("wbmp");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string(), ioWBMP)) << f.filename();
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie1g);
    RefImage ref;
    ASSERT_TRUE(DecodeWith("wbmptopbm " + Shell(f.string()) + " 2>/dev/null", ref)) << f.filename();
    EXPECT_EQ(MaxDiff(ToRGB(*io.IEBitmap()), ref), 0) << f.filename();
    EXPECT_EQ(io.Params.BitsPerSample, 1);
    EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  }
}

TEST(WbmpRead, HeaderIntegersAndRows) {
  // Width 300 is the two-byte integer 0x82 0x2C; each row takes 38 bytes.
  std::vector<uint8_t> d = {0, 0, 0x82, 0x2C, 2};
  for (int i = 0; i < 76; ++i) d.push_back(uint8_t(i == 37 ? 0xF0 : i == 38 ? 0x0F : 0));
  TImageIO io;
  ASSERT_TRUE(Load(io, d));
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 300);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.GetPixelRGB(296, 0), (TRGB{255, 255, 255}));  // bit 1 is white, as stored
  EXPECT_EQ(b.GetPixelRGB(295, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Scanline(1)[0], 0x0F);
  EXPECT_EQ(io.Params.Width, 300);
  EXPECT_EQ(io.Params.DpiX, 300);

  const std::vector<std::vector<uint8_t>> refused = {
      {1, 0, 8, 1, 0},                    // type other than 0
      {0, 1, 8, 1, 0},                    // extension headers
      {0, 0, 0, 1, 0},                    // no width
      {0, 0, 8, 0},                       // no height
      {0, 0, 0x81, 0x81, 0x81, 0x81, 1},  // integer of more than 4 bytes
      {0, 0, 8},                          // cut in the header
      {0, 0, 16, 2, 0xFF, 0xFF, 0xFF},    // cut in the rows
      {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0},  // a size no file holds
  };
  for (const auto& r : refused) {
    TImageIO bad;
    EXPECT_FALSE(Load(bad, r)) << r.size();
  }
}
