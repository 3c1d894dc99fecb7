// Inputs the fuzzers found (tests/fixtures/fuzz): each goes through content detection and every
// reader, as the corpus replay does, and the reader it was found in gives the recorded result.
// The sanitizer build turns any undefined behaviour or overflow on the way into a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

TEST(FuzzFixtures, EveryReaderTakesThemCleanly) {
  // File name prefix: the reader the input was found in.
  const std::map<std::string, int32_t> readers = {{"tiff", ioTIFF}, {"png", ioPNG}, {"ico", ioICO},
                                                   {"jpeg", ioJPEG}, {"bmp", ioBMP}, {"gif", ioGIF},
                                                   {"psd", ioPSD},   {"emf", ioEMF}, {"wmf", ioWMF},
                                                   {"tga", ioTGA},   {"pcx", ioPCX}, {"dcx", ioDCX},
                                                   {"dicom", ioDICOM}, {"j2k", ioJ2K}, {"jp2", ioJP2},
                                                   {"pxm", ioPXM},   {"avi", ioAVI}, {"cur", ioCUR},
                                                   {"wbmp", ioWBMP}, {"raw", ioRAW}};
  // The few findings that are readable pictures; every other one is refused.
  const std::map<std::string, bool> readable = {{"tiff_ycbcr_refblackwhite_int_overflow_planar.tif", true},
                                                {"emf_bezier_huge_length_int_conversion_ub.emf", true}};
  int files = 0;
  for (auto& e : fs::directory_iterator(testutil::SourceDir() / "tests" / "fixtures" / "fuzz")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = IEReadWholeFile(e.path().string());
    const auto reader = readers.find(name.substr(0, name.find('_')));
    ASSERT_NE(reader, readers.end()) << "name the reader first";
    for (const TIEFileFormatInfo* fi : IEFileFormats()) {
      if (!FindCodec(fi->FileType)) continue;
      TImageIO io;
      const bool ok = io.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), fi->FileType);
      if (fi->FileType == reader->second) {
        EXPECT_EQ(ok, readable.count(name) > 0);
      }
    }
    TImageIO detected;
    detected.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), -1);
    ++files;
  }
  EXPECT_GE(files, 6);
}
