// imgconv run as a user runs it on JPEG 2000, metafile and camera RAW sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/raw/dng_fixture.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Runs imgconv from the test binary's folder, working inside tmp. The environment is emptied
// except PATH and a HOME inside tmp, and a settings file is passed, so nothing from the user's
// setup changes the result. Returns the shell's exit status; all output is discarded.
int Imgconv(const TempDir& tmp, const std::string& args) {
  const std::string exe = ProgramFolder() + "imgconv";
  EXPECT_TRUE(fs::exists(exe)) << "build imgconv beside the test binary";
  const std::string settings = tmp.file("settings.ini");
  // Append mode creates the settings file when it is missing and never truncates one that exists.
  std::ofstream(settings, std::ios::app).close();
  fs::create_directories(tmp.path() / "home");
  return testutil::Run("cd " + Shell(tmp.path().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                       Shell(tmp.file("home")) + " " + Shell(exe) + " --settings " + Shell(settings) + " -q -j 2 " +
                       args + " >/dev/null 2>&1");
}

}  // namespace

// Each kind converts to a PNG holding the same picture as a direct read.
TEST(ReadersImgconv, EachKindConvertsToPng) {
  TempDir tmp;
  const std::pair<fs::path, std::string> sources[] = {
      {CorpusDir() / "jp2" / "file1.jp2", "file1.jp2"},
      {CorpusDir() / "jp2" / "a1_mono.j2c", "a1_mono.j2c"},
      {CorpusDir() / "wmf" / "ant.wmf", "ant.wmf"},
      {CorpusDir() / "emf" / "test-029.emf", "test-029.emf"},
  };
  fs::create_directories(tmp.path() / "in");
  // The corpus files are copied so that imgconv converts the whole in folder in one run.
  for (const auto& [from, name] : sources) fs::copy_file(from, tmp.path() / "in" / name);
  // The DNG bytes are saved under a .nef name, so the RAW reader is reached through that
  // extension.
  const auto dng = dngfixture::MakeDng(64, 32);
  std::ofstream(tmp.file("in/shot.nef"), std::ios::binary)
      .write(reinterpret_cast<const char*>(dng.data()), std::streamsize(dng.size()));

  ASSERT_EQ(Imgconv(tmp, "--to png -o out in"), 0);
  // Each output PNG takes its source's stem as its name.
  for (const char* name : {"file1", "a1_mono", "ant", "test-029", "shot"}) {
    const fs::path png = tmp.path() / "out" / (std::string(name) + ".png");
    ASSERT_TRUE(fs::exists(png)) << png;
    fs::path source;
    // Sources differ in extension, so the source is found by matching the stem.
    for (const auto& e : fs::directory_iterator(tmp.path() / "in"))
      if (e.path().stem() == name) source = e.path();
    TImageIO direct, written;
    ASSERT_TRUE(direct.LoadFile(source.string())) << source;
    ASSERT_TRUE(written.LoadFile(png.string())) << png;
    // A maximum difference of 0 means the PNG holds exactly the RGB of a direct read of the
    // source.
    EXPECT_EQ(MaxDiff(ToRGB(*direct.IEBitmap()), ToRGB(*written.IEBitmap())), 0) << name;
  }
}
