// imgconv run as a user runs it on the read-only input formats: maps, wireless bitmaps, icons,
// cursors, Photoshop documents and DICOM files, converted to PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

TEST(InputFormatsImgconv, EachKindConvertsToPng) {
  const char* sources[] = {
      "pnm/feep.pgm",       "pnm/hopper_16bit.pgm",
      "pnm/hopper_1bit.pbm", "pnm/hopper.ppm",
      "wbmp/netpbm_hopper_128x128.wbmp",
      "ico/python.ico",     "cur/icoutils_48x48_32bit_alpha.cur",
      "psd/rgba.psd",       "psd/1layer.psb",
      "dicom/MR_small.dcm", "dicom/SC_rgb_jpeg_dcmtk.dcm",
  };
  TempDir tmp;
  const std::string exe = ProgramFolder() + "imgconv";
  ASSERT_TRUE(fs::exists(exe)) << "build imgconv beside the test binary";
  fs::create_directories(tmp.path() / "in");
  for (const char* s : sources) fs::copy_file(CorpusDir() / s, tmp.path() / "in" / fs::path(s).filename());
  const std::string settings = tmp.file("settings.ini");
  std::ofstream(settings).close();
  fs::create_directories(tmp.path() / "home");
  const std::string cmd = "cd " + Shell(tmp.path().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                          Shell(tmp.file("home")) + " " + Shell(exe) + " --settings " + Shell(settings) +
                          " -q -j 2 --to png -o out in >/dev/null 2>&1";
  ASSERT_EQ(testutil::Run(cmd), 0);
  for (const char* s : sources) {
    const fs::path src = tmp.path() / "in" / fs::path(s).filename();
    const fs::path png = tmp.path() / "out" / (fs::path(s).stem().string() + ".png");
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(src.string())) << s;
    RefImage written;
    ASSERT_TRUE(DecodeWith("pngtopam -alphapam " + Shell(png.string()) + " 2>/dev/null", written)) << s;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(MaxDiff(ToRGB(b), written), 0) << s;
    int alpha = 0;
    for (int y = 0; y < written.height; ++y)
      for (int x = 0; x < written.width; ++x) {
        const int ours = b.HasAlphaChannel() ? b.AlphaChannel()->Scanline(y)[x] : 255;
        alpha = std::max(alpha, std::abs(ours - written.pixels[(size_t(y) * written.width + x) * 4 + 3]));
      }
    EXPECT_EQ(alpha, 0) << s;
  }
}

// Selecting a file in the program reads it by content: every readable corpus file of these
// formats is detected as its format (or, where no probe knows it, read by its extension).
TEST(InputFormatsImgconv, CorpusFilesLoadByContent) {
  const std::pair<const char*, int32_t> folders[] = {{"pnm", ioPXM}, {"wbmp", ioWBMP}, {"ico", ioICO},
                                                     {"cur", ioCUR}, {"psd", ioPSD},   {"dicom", ioDICOM}};
  const std::set<std::string> unreadable = {"DICOM.dcm", "no_meta.dcm"};
  for (auto [folder, code] : folders)
    for (const auto& f : CorpusFiles(folder)) {
      const std::string name = f.filename().string();
      if (unreadable.count(name)) continue;
      const int32_t detected = DetectFileType(f.string(), false);
      // No probe: wireless bitmaps, arbitrary maps (P7) and 32-bit documents; an ICO-typed cursor.
      const bool byExtension = code == ioWBMP || f.extension() == ".pam" || name.find("32bit") != std::string::npos;
      if (!byExtension && name != "imagemagick_32x32_alpha_icotype.cur") {
        EXPECT_EQ(detected, code) << name;
      }
      TImageIO io;
      EXPECT_TRUE(io.LoadFileByContent(f.string())) << name;
    }
}
