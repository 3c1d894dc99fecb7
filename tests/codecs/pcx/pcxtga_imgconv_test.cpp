// imgconv run as a user runs it, into and out of the PCX, DCX and TGA formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/pcx/reference_decoders.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pcxtga;

namespace {

// Runs imgconv with an empty settings file and a scratch home; returns its exit status.
int Imgconv(const TempDir& tmp, const std::string& args) {
  // The EXPECT only records a failure when the binary is missing, so the run still goes ahead and
  // the exit status it returns fails the caller's ASSERT.
  const std::string exe = ProgramFolder() + "imgconv";
  EXPECT_TRUE(fs::exists(exe)) << "build imgconv beside the test binary";
  const std::string settings = tmp.file("settings.ini");
  // Opening for append creates the settings file when it is absent and leaves an existing one
  // untouched, so imgconv is always handed a file that exists.
  std::ofstream(settings, std::ios::app).close();
  fs::create_directories(tmp.path() / "home");
  // env -i clears the environment so only this PATH and HOME reach imgconv, and the cd makes the
  // relative names in args resolve inside the scratch directory; all output is discarded, so only
  // the exit status tells the result.
  return Run("cd " + Shell(tmp.path().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
             Shell(tmp.file("home")) + " " + Shell(exe) + " --settings " + Shell(settings) + " -q -j 1 " + args +
             " >/dev/null 2>&1");
}

// The expected pixels are this engine's own decoding of the source, so a lossy JPEG source does
// not matter: only the PCX or TGA step must be exact.
RefImage Ours(const std::string& file) {
  TImageIO io;
  EXPECT_TRUE(io.LoadFileByContent(file)) << file;
  return ToRGB(*io.IEBitmap());
}

}  // namespace

TEST(PcxTgaImgconv, JpegAndPngConvertToFilesTheReferencesRead) {
  TempDir tmp;
  // A 61 by 47 binary PPM whose samples stay below 256: x*4 reaches 240, y*5 reaches 230 and
  // (x^y)*3 reaches 189.
  std::string ppm = "P6\n61 47\n255\n";
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) ppm += {char(x * 4), char(y * 5), char((x ^ y) * 3)};
  std::ofstream(tmp.file("src.ppm"), std::ios::binary) << ppm;
  ASSERT_EQ(testutil::Run("cd " + Shell(tmp.path().string()) + " && cjpeg -quality 90 src.ppm > photo.jpg && pnmtopng src.ppm > "
                "drawing.png"),
            0);
  const RefImage jpeg = Ours(tmp.file("photo.jpg")), png = Ours(tmp.file("drawing.png"));
  for (const char* type : {"pcx", "tga"}) {
    const fs::path out = tmp.path() / type;
    ASSERT_EQ(Imgconv(tmp, "--to " + std::string(type) + " -o " + Shell(out.string()) + " photo.jpg drawing.png"), 0)
        << type;
    for (auto [name, expected] : {std::pair{"photo", &jpeg}, std::pair{"drawing", &png}}) {
      const fs::path file = out / (std::string(name) + "." + type);
      RefImage ref;
      // The tool name is built from the type, giving pcxtoppm or tgatoppm.
      ASSERT_TRUE(NetpbmDecode(std::string(type) + "toppm", file, ref)) << file;
      EXPECT_EQ(Diff(ref, *expected), 0) << file;
      const auto pil = PilDecodeAll({file});
      ASSERT_EQ(pil.size(), 1u) << file;
      // PilDecodeAll is keyed by file name and was given one file, so its single entry is this
      // file's picture.
      EXPECT_EQ(Diff(pil.begin()->second, *expected), 0) << file;
    }
  }
}

TEST(PcxTgaImgconv, DcxConvertsItsFirstPage) {
  TempDir tmp;
  // The DCX is copied under a plain name so imgconv gets a relative path and writes out/pages.png.
  const fs::path dcx = CorpusDir() / "dcx" / "graphicsmagick_3page_mixed.dcx";
  fs::copy_file(dcx, tmp.path() / "pages.dcx");
  ASSERT_EQ(Imgconv(tmp, "--to png -o out pages.dcx"), 0);
  RefImage first, written;
  // ImageMagick's frame 0 stands for the first page, the only one the PNG output is compared with.
  ASSERT_TRUE(MagickDecode(dcx, 0, first));
  ASSERT_TRUE(DecodeWith("pngtopam " + Shell(tmp.file("out/pages.png")) + " 2>/dev/null", written));
  EXPECT_EQ(Diff(written, first), 0);
}
