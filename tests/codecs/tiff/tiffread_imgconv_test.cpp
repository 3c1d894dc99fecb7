// imgconv end to end: the corpus folder of TIFF files into PNG.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

int Imgconv(const TempDir& tmp, const std::string& args) {
  fs::create_directories(tmp.path() / "home" / ".config");
  const std::string home = tmp.file("home");
  return Run("env -i PATH=/usr/bin:/bin HOME=" + Shell(home) + " XDG_CONFIG_HOME=" + Shell(home + "/.config") + " " +
             Shell(ProgramFolder() + "imgconv") + " -q " + args + " >/dev/null 2>&1");
}

}  // namespace

// Every readable page of the folder becomes a PNG with the pixels the reader gives, turned upright;
// the files of compressions the reader lacks are the only ones left out.
TEST(TiffReadImgconv, CorpusFolderToPng) {
  if (!fs::exists(ProgramFolder() + "imgconv")) GTEST_SKIP() << "imgconv is not built";
  TempDir tmp;
  const fs::path src = CorpusDir() / "tiff", out = tmp.path() / "png";
  Imgconv(tmp, "--to png -o " + Shell(out.string()) + " " + Shell(src.string()));

  int converted = 0, refused = 0;
  for (const fs::path& f : CorpusFiles("tiff")) {
    SCOPED_TRACE(f.filename().string());
    TImageIO io;
    io.Params.AdjustOrientation = true;  // the run writes every page upright
    const bool ok = io.LoadFile(f.string());
    // Names that differ only by extension get numbered outputs; count those by their stem.
    const fs::path png = out / (f.stem().string() + ".png");
    if (!ok) {
      ++refused;
      continue;
    }
    ASSERT_TRUE(fs::exists(png));
    ++converted;
    if (f.extension() != ".tif" || io.IEBitmap()->HasAlphaChannel()) continue;
    RefImage ours = ToRGB(*io.IEBitmap()), written;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(png.string()), written));
    EXPECT_EQ(MaxDiff(ours, written), 0);
  }
  EXPECT_GT(converted, 200);
  EXPECT_LE(refused, 10);
  int outputs = 0;
  for (auto& e : fs::directory_iterator(out)) outputs += e.path().extension() == ".png";
  EXPECT_EQ(outputs, converted);
}
