// imgconv end to end: JPEG and PNG into GIF, then a folder of GIFs into PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/paths.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Runs imgconv with a scratch home, so no user settings take part.
int Imgconv(const TempDir& tmp, const std::string& args) {
  fs::create_directories(tmp.path() / "home" / ".config");
  const std::string home = tmp.file("home");
  return Run("env -i PATH=/usr/bin:/bin HOME=" + Shell(home) + " XDG_CONFIG_HOME=" + Shell(home + "/.config") + " " +
             Shell(ProgramFolder() + "imgconv") + " -q " + args + " >/dev/null 2>&1");
}

double MeanDiff(const RefImage& a, const RefImage& b) {
  double sum = 0;
  for (size_t i = 0; i < size_t(a.width) * a.height; ++i)
    for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a.pixels[i * a.channels + c]) - int(b.pixels[i * b.channels + c]));
  return sum / (3.0 * a.width * a.height);
}

}  // namespace

TEST(GifConvert, ImgconvToGifAndBack) {
  if (!fs::exists(ProgramFolder() + "imgconv")) GTEST_SKIP() << "imgconv is not built";
  TempDir tmp;
  const fs::path in = tmp.path() / "in", gifs = tmp.path() / "gifs", pngs = tmp.path() / "pngs";
  fs::create_directories(in);

  // A smooth photo-like JPEG with far more than 256 colours, and a PNG with an alpha channel.
  std::string ppm = "P6\n96 64\n255\n";
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) ppm += {char(x * 255 / 95), char(y * 4), char((x + y) * 255 / 158)};
  std::ofstream(tmp.file("src.ppm"), std::ios::binary) << ppm;
  ASSERT_EQ(testutil::Run("cjpeg -quality 90 " + Shell(tmp.file("src.ppm")) + " > " + Shell((in / "photo.jpg").string())), 0);
  const fs::path png = CorpusDir() / "png" / "basn6a08.png";
  ASSERT_TRUE(fs::exists(png));
  fs::copy_file(png, in / "alpha.png");

  ASSERT_EQ(Imgconv(tmp, "--to gif -o " + Shell(gifs.string()) + " " + Shell(in.string())), 0);
  RefImage jpeg, gif, mask, pngAlpha;
  ASSERT_TRUE(DecodeWith("djpeg -pnm " + Shell((in / "photo.jpg").string()), jpeg));
  ASSERT_TRUE(DecodeWith("giftopnm " + Shell((gifs / "photo.gif").string()), gif));
  ASSERT_EQ(gif.width, 96);
  ASSERT_EQ(gif.height, 64);
  EXPECT_LT(MeanDiff(gif, jpeg), 8.0);  // 256 colours for a smooth three-way gradient
  // Transparency survives as the GIF's transparent entry: opaque pixels only stay opaque.
  ASSERT_TRUE(DecodeWith("giftopnm -alphaout=" + Shell(tmp.file("a.pbm")) + " " + Shell((gifs / "alpha.gif").string()) +
                             " > /dev/null && cat " + Shell(tmp.file("a.pbm")),
                         mask));
  ASSERT_TRUE(DecodeWith("pngtopam -alphapam " + Shell(png.string()), pngAlpha));
  ASSERT_EQ(pngAlpha.channels, 4);
  int wrong = 0;
  for (size_t i = 0; i < size_t(mask.width) * mask.height; ++i) wrong += (mask.pixels[i * 3] == 255) != (pngAlpha.pixels[i * 4 + 3] == 255);
  EXPECT_EQ(wrong, 0);

  // The GIFs, found by searching their folder, convert to PNG with the same pixels.
  ASSERT_EQ(Imgconv(tmp, "--to png -o " + Shell(pngs.string()) + " " + Shell(gifs.string())), 0);
  for (const char* name : {"photo", "alpha"}) {
    RefImage a, b;
    ASSERT_TRUE(DecodeWith("giftopnm " + Shell((gifs / (std::string(name) + ".gif")).string()), a)) << name;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell((pngs / (std::string(name) + ".png")).string()), b)) << name;
    EXPECT_EQ(MaxDiff(a, b), 0) << name;
  }

  // Black and white: a one-bit table.
  ASSERT_EQ(Imgconv(tmp, "--to gif --colors bw --overwrite -o " + Shell(gifs.string()) + " " + Shell((in / "photo.jpg").string())), 0);
  std::ifstream bw(gifs / "photo.gif", std::ios::binary);
  char header[13] = {};
  bw.read(header, 13);
  EXPECT_EQ(uint8_t(header[10]), 0x80);
}
