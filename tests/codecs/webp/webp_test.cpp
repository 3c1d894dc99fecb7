/*
 * Tests the WebP codec against the libwebp command-line tools. Files made by cwebp are read and
 * compared pixel for pixel with dwebp's output. Files the codec writes are checked with webpinfo
 * and decoded by both sides. Lossy file sizes are compared with cwebp's at equal quality,
 * animation frames are picked by ImageIndex, and ICC, Exif and XMP data survive a write and a
 * read. Tests that need a missing tool skip instead of failing, except the damaged-file test,
 * which runs in memory.
 */
#include <gtest/gtest.h>

#include "imaging/codecs/webp/webp.h"
#include "imaging/core/cms.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;

namespace {

// Every test that shells out to cwebp, dwebp or webpinfo checks this first and skips when any one
// of the three is absent.
bool HaveWebPTools() { return HaveTool("cwebp") && HaveTool("dwebp") && HaveTool("webpinfo"); }

// A PNG of the pattern for the reference encoder.
std::string PatternPng(const TempDir& dir, const std::string& name, int w, int h, bool alpha) {
  TImageIO io;
  Pattern(*io.IEBitmap(), w, h, alpha);
  // PNG is lossless, so the compression level only trades file size against time; cwebp still
  // reads exactly the pattern pixels.
  io.Params.PngCompression = 1;
  const std::string path = dir.file(name);
  // An empty path from a failed save makes the later cwebp run fail, which the ASSERT on its exit
  // status reports.
  return Save(io, path) ? path : "";
}

RefImage Dwebp(const std::string& path) {
  RefImage r;
  // PAM output carries an alpha channel, so one reference serves both opaque and transparent
  // cases; dwebp's messages are discarded so only image data reaches DecodeWith.
  DecodeWith("dwebp -quiet -pam -o - " + Shell(path) + " 2>/dev/null", r);
  return r;
}

TIEICC WideGamutProfile() {
  TIEICC icc;
  // Built in memory so no profile file is needed; the round-trip test compares these raw bytes
  // with what comes back from the file.
  icc.Raw = IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  return icc;
}

}  // namespace

TEST(WebP, ReadsWhatTheReferenceDecoderShows) {
  if (!HaveWebPTools()) GTEST_SKIP() << "webp tools missing";
  TempDir dir;
  // An odd width and height make both encoders handle partial edge blocks and, in lossy mode,
  // subsampled chroma at the borders.
  const std::string png = PatternPng(dir, "p.png", 61, 37, false), pngA = PatternPng(dir, "pa.png", 61, 37, true);
  struct Case {
    const char* args;
    std::string source;
    bool lossless, alpha;
  } cases[] = {{"-q 75", png, false, false}, {"-lossless", png, true, false}, {"-q 60", pngA, false, true},
               {"-lossless", pngA, true, true}};
  // Each case overwrites ref.webp, so the file checked is always the one just made.
  for (const Case& c : cases) {
    const std::string out = dir.file("ref.webp");
    ASSERT_EQ(testutil::Run("cwebp -quiet " + std::string(c.args) + " " + Shell(c.source) + " -o " + Shell(out)), 0);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(out)) << c.args;
    EXPECT_EQ(io.Params.FileType, ioWEBP);
    EXPECT_EQ(io.Params.Width, 61);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.alpha ? 4 : 3) << c.args;
    EXPECT_EQ(io.Params.WebPLossless, c.lossless) << c.args;
    EXPECT_EQ(DetectFileType(out, true), ioWEBP);
    const RefImage ref = Dwebp(out), ours = ToRGBA(*io.IEBitmap());
    // A difference of zero even for lossy input means the codec's decoder must reproduce dwebp's
    // output exactly, not approximately.
    EXPECT_EQ(MaxDiff(ours, ref), 0) << c.args;
    EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.alpha) << c.args;
  }
}

TEST(WebP, WrittenFilesDecodeEverywhereAndKeepTheirPixels) {
  if (!HaveWebPTools()) GTEST_SKIP() << "webp tools missing";
  TempDir dir;
  for (bool lossless : {false, true})
    for (bool alpha : {false, true}) {
      const std::string what = std::string(lossless ? "lossless" : "lossy") + (alpha ? " alpha" : "");
      TImageIO io;
      Pattern(*io.IEBitmap(), 70, 45, alpha);
      const RefImage source = ToRGBA(*io.IEBitmap());
      io.Params.WebPLossless = lossless;
      io.Params.WebPQuality = 90;
      const std::string out = dir.file("o.webp");
      ASSERT_TRUE(Save(io, out)) << what;
      std::string info;
      // Only the exit status counts: a non-zero result from webpinfo marks the written file as
      // malformed.
      EXPECT_EQ(testutil::Run("webpinfo -quiet " + Shell(out), &info), 0) << what;
      const RefImage ref = Dwebp(out);
      TImageIO back;
      ASSERT_TRUE(back.LoadFile(out)) << what;
      const RefImage ours = ToRGBA(*back.IEBitmap());
      EXPECT_EQ(MaxDiff(ours, ref), 0) << what;
      // Lossless must give back the source exactly, while lossy only needs a PSNR above 30 at
      // quality 90; alpha, when present, may drift by at most 2 in either mode and must otherwise
      // stay untouched.
      if (lossless) EXPECT_EQ(MaxDiff(ours, source), 0) << what;
      else EXPECT_GT(Psnr(ours, source), 30) << what;
      EXPECT_LE(AlphaMaxDiff(ours, source), alpha ? 2 : 0) << what;
    }
}

TEST(WebP, LossyOutputMatchesTheReferenceEncoder) {
  if (!HaveWebPTools()) GTEST_SKIP() << "webp tools missing";
  TempDir dir;
  const std::string png = PatternPng(dir, "p.png", 160, 120, false);
  for (int q : {50, 75, 95}) {
    // cwebp and the codec encode the same PNG at the same quality, so their file sizes are
    // comparable.
    ASSERT_EQ(testutil::Run("cwebp -quiet -q " + std::to_string(q) + " " + Shell(png) + " -o " + Shell(dir.file("ref.webp"))), 0);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(png));
    io.Params.WebPQuality = q;
    ASSERT_TRUE(Save(io, dir.file("ours.webp")));
    const double ref = double(ReadBytes(dir.file("ref.webp")).size()), ours = double(ReadBytes(dir.file("ours.webp")).size());
    // The sizes must agree within 3 percent: a 10000-byte reference allows 9700 to 10300 bytes.
    EXPECT_NEAR(ours / ref, 1.0, 0.03) << "quality " << q;
  }
}

TEST(WebP, AnimationFramesReadByIndex) {
  // Needs only img2webp, which builds a three-frame lossless animation from the solid colour PNGs
  // below.
  if (!HaveTool("img2webp")) GTEST_SKIP() << "img2webp missing";
  TempDir dir;
  const TRGB colors[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  std::string frames;
  for (int i = 0; i < 3; ++i) {
    TImageIO io;
    io.IEBitmap()->Allocate(20, 10, ie24RGB);
    io.IEBitmap()->Fill(TRGB2TColor(colors[i]));
    const std::string f = dir.file("f" + std::to_string(i) + ".png");
    ASSERT_TRUE(Save(io, f));
    frames += " " + Shell(f);
  }
  const std::string anim = dir.file("a.webp");
  ASSERT_EQ(testutil::Run("img2webp -lossless -d 100" + frames + " -o " + Shell(anim) + " >/dev/null 2>&1"), 0);
  for (int i = 0; i < 3; ++i) {
    TImageIO io;
    io.Params.ImageIndex = i;
    ASSERT_TRUE(io.LoadFile(anim)) << i;
    EXPECT_EQ(io.Params.ImageCount, 3);
    // Every frame is one solid colour, so its centre pixel identifies which frame was loaded.
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(10, 5), colors[i]) << i;
  }
  TImageIO io;
  io.Params.ImageIndex = 3;
  // Index 3 is one past the last of the three frames, so the load must fail.
  EXPECT_FALSE(io.LoadFile(anim));
}

TEST(WebP, ProfileExifAndXmpTravelBothWays) {
  if (!HaveWebPTools()) GTEST_SKIP() << "webp tools missing";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg");
  if (!CameraJpeg(jpg)) GTEST_SKIP() << "exiftool missing";
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(jpg));
  ASSERT_TRUE(io.Params.Exif.HasData);
  // Replacing the profile makes the ICCP chunk carry bytes the test knows, compared raw after
  // reloading.
  io.Params.InputICCProfile = WideGamutProfile();
  const std::string out = dir.file("m.webp");
  ASSERT_TRUE(Save(io, out));

  std::string info;
  // Without -quiet, webpinfo lists each chunk by name, which the search below relies on.
  ASSERT_EQ(testutil::Run("webpinfo " + Shell(out), &info), 0);
  for (const char* chunk : {"Chunk ICCP", "Chunk EXIF", "Chunk XMP"}) EXPECT_NE(info.find(chunk), std::string::npos) << chunk;
  EXPECT_EQ(ExiftoolTag(out, "Make"), "Kamera");
  EXPECT_EQ(ExiftoolTag(out, "DateTimeOriginal"), "2024:05:06 07:08:09");
  EXPECT_EQ(ExiftoolTag(out, "Title"), "Harbour");
  EXPECT_EQ(ExiftoolTag(out, "ProfileClass"), "Display Device Profile");

  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_EQ(back.Params.InputICCProfile.Raw, io.Params.InputICCProfile.Raw);
  EXPECT_EQ(back.Params.Exif.Model, "K1");
  EXPECT_EQ(back.Params.XmpText, io.Params.XmpText);
}

TEST(WebP, DamagedFilesEndCleanly) {
  TImageIO io;
  Pattern(*io.IEBitmap(), 40, 30, true);
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioWEBP);
  ASSERT_FALSE(io.Aborting);
  const std::vector<uint8_t> good(ms.Data(), ms.Data() + ms.Size());
  // Rewinding puts type detection at the start of the bytes just written.
  ms.SetPosition(0);
  EXPECT_EQ(DetectStreamType(ms), ioWEBP);
  // ReadDamaged takes the good bytes and the format; a result of zero is what this test requires.
  EXPECT_EQ(ReadDamaged(good, ioWEBP), 0);
  TImageIO ok;
  // The undamaged bytes still load from a plain buffer with the format given explicitly.
  EXPECT_TRUE(ok.LoadFromBuffer(good.data(), int64_t(good.size()), ioWEBP));
}
