// imgconv end to end: the corpus folder of TIFF files into PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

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

// Every readable page of the folder becomes a PNG, turned upright; the files of compressions the
// reader lacks are the only ones left out. The PNG holds what libtiff's RGBA reader makes of the
// file wherever that reader is the reference: opaque pages of no lossy coding, in the colour models
// it converts alike.
TEST(TiffReadImgconv, CorpusFolderToPng) {
  if (!fs::exists(ProgramFolder() + "imgconv")) GTEST_SKIP() << "imgconv is not built";
  ASSERT_TRUE(HaveTool("tiff2rgba") && HaveTool("tifftopnm") && HaveTool("pngtopam"));
  TempDir tmp;
  const fs::path src = CorpusDir() / "tiff", out = tmp.path() / "png";
  Imgconv(tmp, "--to png -o " + Shell(out.string()) + " " + Shell(src.string()));

  const std::vector<fs::path> files = CorpusFiles("tiff");
  std::map<std::string, int> stems;
  for (const fs::path& f : files) ++stems[f.stem().string()];
  // Where libtiff shows a page otherwise: a first row without EOL that it drops, Modified Huffman
  // data labelled Group 3 and fax runs of one pixel that it leaves blank.
  const std::set<std::string> libtiffDiffers = {"g3aoe.tif", "incorrect-compression-rle-as-g3.tif",
                                                "testfax3_bug_513.tiff"};
  int converted = 0, refused = 0, compared = 0;
  for (const fs::path& f : files) {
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
    const TIOParamsVals& p = io.Params;
    TImageIO stored;  // the orientation the file gives, which the upright read leaves behind
    stored.ReadFileParams(f.string());
    const bool lossy = p.TiffCompression == 6 || p.TiffCompression == 7;
    const bool alike = p.TiffPhotometric <= 3 || p.TiffPhotometric == 6;  // not CMYK, masks or CIELab
    if (stems[f.stem().string()] > 1 || libtiffDiffers.count(f.filename().string()) || io.IEBitmap()->HasAlphaChannel() || lossy || !alike || stored.Params.TiffOrientation != 1 ||
        p.BitsPerSample > 16)
      continue;
    RefImage ref, written;
    const std::string rgba = tmp.file("ref.tif");
    if (!DecodeWith("tiff2rgba -c none " + Shell(f.string()) + " " + Shell(rgba) + " 2>/dev/null && tifftopnm -quiet " +
                        Shell(rgba),
                    ref))
      continue;  // libtiff does not read it: the reader's own corpus test holds it to another reference
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(png.string()), written));
    // Samples of other depths than 1 and 8 bits are scaled: libtiff truncates, the reader rounds.
    const int d = MaxDiff(written, ref);
    EXPECT_GE(d, 0) << "size";
    EXPECT_LE(d, p.BitsPerSample == 8 || p.BitsPerSample == 1 ? 0 : 1);
    ++compared;
  }
  EXPECT_GT(converted, 200);
  EXPECT_LE(refused, 10);
  EXPECT_GT(compared, 120);
  int outputs = 0;
  for (auto& e : fs::directory_iterator(out)) outputs += e.path().extension() == ".png";
  EXPECT_EQ(outputs, converted);
}
