// imgconv end to end: images converted to TIFF with each compression the program offers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/paths.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace tiffwtest;
namespace fs = std::filesystem;

namespace {

// Runs imgconv with a scratch home, so no user settings take part; returns its log.
int Imgconv(const TempDir& tmp, const std::string& args, std::string* log) {
  // Creates home/.config inside the temporary folder; HOME and XDG_CONFIG_HOME then name it.
  fs::create_directories(tmp.path() / "home" / ".config");
  const std::string home = tmp.file("home");
  // env -i clears the environment, leaving only PATH, HOME and XDG_CONFIG_HOME; stderr joins
  // stdout in log, and the result is Run's exit status.
  return Run("env -i PATH=/usr/bin:/bin HOME=" + Shell(home) + " XDG_CONFIG_HOME=" + Shell(home + "/.config") + " " +
                 Shell(ProgramFolder() + "imgconv") + " --jobs 1 " + args + " 2>&1",
             log);
}

}  // namespace

TEST(TiffWriteConvert, ImgconvWritesEveryOfferedCompression) {
  if (!fs::exists(ProgramFolder() + "imgconv")) GTEST_SKIP() << "imgconv is not built";
  TempDir tmp;
  const fs::path in = tmp.path() / "in";
  fs::create_directories(in);
  const fs::path samples = SourceDir() / "samples";
  fs::copy_file(samples / "sunset.jpg", in / "sunset.jpg");
  fs::copy_file(samples / "shapes.bmp", in / "shapes.bmp");
  RefImage jpeg, bmp;
  // Reference pixels come from outside decoders, for comparison with what each written TIFF
  // decodes to.
  ASSERT_TRUE(DecodeWith("djpeg -pnm " + Shell((in / "sunset.jpg").string()), jpeg));
  ASSERT_TRUE(DecodeWith("bmptopnm " + Shell((in / "shapes.bmp").string()) + " 2>/dev/null", bmp));

  struct Case {
    const char* kind;
    int compression;
    const char* logged;
  };
  // Colour images keep no fax coding: they are written uncompressed.
  for (const Case& c : std::vector<Case>{{"none", 1, "Uncompressed TIFF"},
                                         {"lzw", 5, "LZW compression"},
                                         {"packbits", 32773, "RLE compression"},
                                         {"g4fax", 1, "Uncompressed TIFF"}}) {
    SCOPED_TRACE(c.kind);
    // Each compression writes into its own output folder named after kind, and both input files
    // are converted in one run.
    const fs::path out = tmp.path() / c.kind;
    std::string log;
    ASSERT_EQ(Imgconv(tmp, std::string("--to tif --tiff ") + c.kind + " -o " + Shell(out.string()) + " " +
                               Shell(in.string()),
                      &log),
              0)
        << log;
    for (const auto& [name, ref] : {std::pair{"sunset", &jpeg}, std::pair{"shapes", &bmp}}) {
      const std::string file = (out / (std::string(name) + ".tif")).string();
      const TiffFile f = ParseTiffFile(file);
      ASSERT_TRUE(f.ok) << name;
      // Tag 259 of the first directory must hold the expected code, so the uncompressed outcome
      // for g4fax shows as 1.
      EXPECT_EQ(f.ifds[0].Get(259), uint64_t(c.compression)) << name;
      // tiffinfo -D also reads the image data, so a broken strip gives a non-zero status.
      EXPECT_EQ(testutil::Run("tiffinfo -D " + Shell(file) + " >/dev/null 2>&1"), 0) << name;
      RefImage im;
      ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell(file) + " ppm:-", im)) << name;
      // One level of difference per sample is allowed between the TIFF and the reference decode.
      EXPECT_LE(MaxDiff(im, *ref), 1) << name;
    }
    // The log must name the compression imgconv reported for this run.
    EXPECT_NE(log.find(std::string("TIFF Compression: ") + c.logged + " ..."), std::string::npos) << log;
  }
}
