// Real files: every good JPEG against the reference decoder built on the same library, the
// variants that decoder cannot show checked by other means, and broken files refused safely.
#include <map>
#include <random>

#include "imaging/core/globals.h"
#include "tests/codecs/jpeg/jpeg_testutil.h"

namespace fs = std::filesystem;
using namespace jpegtest;

namespace {

// Files the reference decoder cannot turn into RGB (our own decoder reads them; jpegx_test.cpp).
const std::map<std::string, std::string> kUnsupported = {
    {"gradient_ls_pt.jpg", "lossless process (SOF3), not in the 8-bit library"},
    {"testimg_rgb.jpg", "lossless process (SOF3), not in the 8-bit library"},
    {"monkey12.jpg", "12-bit samples, not in the 8-bit library"},
};
// CMYK and YCCK: the reference converts with the rounding form of the plain formula.
const std::map<std::string, int> kCmyk = {
    {"cmyk-sample-no-icc.jpg", 3},
    {"pil_sample_cmyk.jpg", 4},
    {"warning-embedded-color-profile-invalid-ignored-cmyk.jpg", 4},
    {"read-error1024.jpg", 4},
};

// Plain CMYK conversion while a test runs, so that the reference formula applies.
struct PlainCmyk {
  TIECMYKRowConverter saved = IEGlobalSettings().CMYKToBGR;
  PlainCmyk() { IEGlobalSettings().CMYKToBGR = IEPlainCMYKToBGR; }
  ~PlainCmyk() { IEGlobalSettings().CMYKToBGR = saved; }
};

}  // namespace

TEST(JpegCorpus, DecodesLikeTheReferenceDecoder) {
  ASSERT_TRUE(testutil::HaveTool("djpeg"));
  PlainCmyk plain;
  int checked = 0;
  for (const fs::path& f : testutil::CorpusFiles("jpeg")) {
    const std::string name = f.filename().string();
    if (kUnsupported.count(name)) continue;
    SCOPED_TRACE(name);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string()));
    testutil::RefImage ref = Djpeg(f.string());
    ASSERT_GT(ref.width, 0) << "reference decoder failed";
    testutil::RefImage got = testutil::ToRGB(*io.IEBitmap());
    auto cmyk = kCmyk.find(name);
    if (cmyk == kCmyk.end()) {
      EXPECT_EQ(testutil::MaxDiff(got, ref), 0);
      EXPECT_EQ(io.Params.SamplesPerPixel, io.Params.JpegColorSpace == 1 ? 1 : 3);
    } else {
      EXPECT_LE(testutil::MaxDiff(got, ref), 1);
      EXPECT_EQ(io.Params.SamplesPerPixel, 4);
      EXPECT_EQ(io.Params.JpegColorSpace, cmyk->second);
    }
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(io.Params.Width, ref.width);
    EXPECT_EQ(io.Params.StoredHeight, ref.height);
    ++checked;
  }
  EXPECT_EQ(checked, int(testutil::CorpusFiles("jpeg").size() - kUnsupported.size()));
}

// Native CMYK keeps the inverted storage of ieCMYK: 255 - ink, where an independent decoder
// reports ink amounts. (Native YCCK files come out as ie24RGB.)
TEST(JpegCorpus, NativeCmykMatchesInkAmountsInverted) {
  ASSERT_TRUE(testutil::HaveTool("/usr/bin/convert"));
  {
    const std::string path = (testutil::CorpusDir() / "jpeg" / "cmyk-sample-no-icc.jpg").string();
    TImageIO io;
    io.NativePixelFormat = true;
    ASSERT_TRUE(io.LoadFile(path));
    TIEBitmap& bmp = *io.IEBitmap();
    ASSERT_EQ(int(bmp.PixelFormat()), int(ieCMYK));
    std::string ink;
    ASSERT_EQ(testutil::Run("/usr/bin/convert " + testutil::Shell(path) + " -depth 8 cmyk:- 2>/dev/null", &ink), 0);
    ASSERT_EQ(ink.size(), size_t(bmp.Width()) * bmp.Height() * 4);
    int worst = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
      const uint8_t* row = bmp.Scanline(y);
      for (int i = 0; i < bmp.Width() * 4; ++i)
        worst = std::max(worst, std::abs(int(row[i]) - (255 - uint8_t(ink[size_t(y) * bmp.Width() * 4 + i]))));
    }
    EXPECT_EQ(worst, 0);
  }
}

TEST(JpegCorpus, BrokenFilesAreRefusedOrDecodedWithoutHarm) {
  for (const fs::path& f : testutil::CorpusFiles("bad")) {
    SCOPED_TRACE(f.filename().string());
    TImageIO io;
    bool ok = io.LoadFileFormat(f.string(), ioJPEG);
    TIEBitmap& bmp = *io.IEBitmap();
    if (ok) {
      EXPECT_GT(bmp.Width(), 0);
      EXPECT_GT(bmp.Height(), 0);
    }
    io.ReadFileParamsFormat(f.string(), ioJPEG);
  }
}

// Damaged copies of a good file (cut short, bytes overwritten) exercise the library's error
// exits from every stage of a read; the sanitizer build checks they unwind cleanly.
TEST(JpegCorpus, DamagedStreamsNeverEscape) {
  std::vector<uint8_t> good = IEReadWholeFile((testutil::CorpusDir() / "jpeg" / "cat.jpg").string());
  std::mt19937 rng(7);
  int failures = 0, successes = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bad = good;
    if (i % 3 == 0) {
      bad.resize(rng() % bad.size());
    } else {
      for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k) bad[rng() % std::min<size_t>(bad.size(), 2000)] = uint8_t(rng());
    }
    TImageIO io;
    if (io.LoadFromBuffer(bad.data(), int64_t(bad.size()), ioJPEG)) ++successes;
    else ++failures;
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}
