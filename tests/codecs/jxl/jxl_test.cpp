/*
 * Tests the JPEG XL codec against the libjxl command-line tools and the libjxl encoder API. Files
 * made by cjxl are loaded and compared pixel for pixel with what djxl renders. Files this library
 * writes are checked the same way, and also against their source pixels. Other tests cover 16-bit
 * lossless round trips, the quality-to-distance scale, storing a JPEG whole, metadata, damaged
 * input, animation frame indexes and CMYK rendering through a profile. Tests that need external
 * tools skip themselves when the tools are missing.
 */
#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <cstring>
#include <memory>

#include "imaging/codecs/jxl/jxl.h"
#include "imaging/core/cms.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;

namespace {

// All three tools are needed: Djxl converts djxl's PNG with convert, so a missing convert would
// make every reference comparison fail instead of skipping.
bool HaveJxlTools() { return HaveTool("cjxl") && HaveTool("djxl") && HaveTool("convert"); }

// djxl's rendering, through a PNG, as 8-bit RGBA.
RefImage Djxl(const TempDir& dir, const std::string& jxl) {
  RefImage r;
  const std::string png = dir.file("djxl.png");
  // If djxl fails, the default RefImage is returned unfilled.
  if (testutil::Run("djxl " + Shell(jxl) + " " + Shell(png) + " >/dev/null 2>&1") != 0) return r;
  DecodeWith("convert " + Shell(png) + " -depth 8 -alpha on pam:-", r);
  return r;
}

std::string PatternPng(const TempDir& dir, const std::string& name, int w, int h, bool alpha) {
  TImageIO io;
  Pattern(*io.IEBitmap(), w, h, alpha);
  const std::string path = dir.file(name);
  // An empty string tells the caller the save failed.
  return Save(io, path) ? path : "";
}

// A CMYK file through the encoder's API (cjxl makes none): C, M, Y as the colour channels and K as
// a black extra channel, all stored as the format has them (0 full ink, 255 none), with the CMYK
// profile. `cmyk` holds four such bytes a pixel; alpha, when given, one byte.
bool EncodeCmykJxl(const std::string& path, const std::vector<uint8_t>& icc, int w, int h,
                   const std::vector<uint8_t>& cmyk, const std::vector<uint8_t>& alpha) {
  // The deleter destroys the encoder on every early return below as well as on success.
  struct Free {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
  };
  std::unique_ptr<JxlEncoder, Free> enc(JxlEncoderCreate(nullptr));
  JxlEncoder* e = enc.get();
  const bool withAlpha = !alpha.empty();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = uint32_t(w);
  info.ysize = uint32_t(h);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.num_extra_channels = withAlpha ? 2 : 1;
  info.alpha_bits = withAlpha ? 8 : 0;
  // The samples stay in the CMYK profile's own values instead of being converted, which the
  // lossless frame below relies on.
  info.uses_original_profile = JXL_TRUE;
  // When alpha is present, libjxl takes extra channel 0 for it, so the black channel moves to
  // index 1; without alpha it is index 0.
  const uint32_t black = withAlpha ? 1 : 0;
  JxlExtraChannelInfo k;
  JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_BLACK, &k);
  k.bits_per_sample = 8;
  // Basic info must be set before extra channel info. Any rejected call returns false and writes
  // no file.
  if (JxlEncoderSetCodestreamLevel(e, 10) != JXL_ENC_SUCCESS || JxlEncoderSetBasicInfo(e, &info) != JXL_ENC_SUCCESS ||
      JxlEncoderSetExtraChannelInfo(e, black, &k) != JXL_ENC_SUCCESS ||
      JxlEncoderSetICCProfile(e, icc.data(), icc.size()) != JXL_ENC_SUCCESS)
    return false;
  JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(e, nullptr);
  JxlEncoderSetFrameLossless(fs, JXL_TRUE);
  // Example: 32 x 24 gives n = 768, so color holds 2304 bytes, or 3072 with alpha.
  const size_t n = size_t(w) * h;
  const uint32_t channels = withAlpha ? 4 : 3;
  std::vector<uint8_t> color(n * channels), blackPlane(n);
  for (size_t i = 0; i < n; ++i) {
    // With alpha, channels is 4: pixel 1's C, M and Y land at color[4..6], its alpha at color[7],
    // and its K at blackPlane[1].
    for (int c = 0; c < 3; ++c) color[i * channels + c] = cmyk[i * 4 + c];
    if (withAlpha) color[i * channels + 3] = alpha[i];
    blackPlane[i] = cmyk[i * 4 + 3];
  }
  // The fields are channel count, sample type, byte order and row alignment; 0 means rows are
  // packed with no padding.
  const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const JxlPixelFormat one{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(fs, &format, color.data(), color.size()) != JXL_ENC_SUCCESS ||
      JxlEncoderSetExtraChannelBuffer(fs, &one, blackPlane.data(), blackPlane.size(), black) != JXL_ENC_SUCCESS)
    return false;
  // Closing input after the single frame lets ProcessOutput finish the file instead of waiting for
  // more frames.
  JxlEncoderCloseInput(e);
  std::vector<uint8_t> out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus st;
  // The offset is saved before resize because the buffer may move. For example, a full 4096-byte
  // buffer grows to 8192, with next at byte 4096 and 4096 bytes free.
  while ((st = JxlEncoderProcessOutput(e, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const size_t used = size_t(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  if (st != JXL_ENC_SUCCESS) return false;
  // The buffer is trimmed to the bytes actually written.
  out.resize(size_t(next - out.data()));
  WriteBytes(path, out);
  return true;
}

}  // namespace

TEST(JpegXl, ReadsWhatTheReferenceDecoderShows) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl tools missing";
  TempDir dir;
  struct Case {
    const char* args;
    bool alpha;
  } cases[] = {{"-d 1", false}, {"-d 0", false}, {"-d 2", true}, {"-d 0", true}};
  for (const Case& c : cases) {
    const std::string png = PatternPng(dir, "p.png", 53, 41, c.alpha), jxl = dir.file("r.jxl");
    ASSERT_EQ(testutil::Run("cjxl " + std::string(c.args) + " " + Shell(png) + " " + Shell(jxl) + " >/dev/null 2>&1"), 0);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(jxl)) << c.args;
    EXPECT_EQ(io.Params.FileType, ioJXL);
    EXPECT_EQ(DetectFileType(jxl, true), ioJXL);
    EXPECT_EQ(io.Params.Width, 53);
    EXPECT_EQ(io.Params.Height, 41);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.alpha ? 4 : 3);
    // The pattern is sRGB, so the loader should attach no profile.
    EXPECT_TRUE(io.Params.InputICCProfile.Empty()) << "sRGB needs no profile";
    // Even lossy files must match the reference decoder exactly, not just approximately.
    EXPECT_EQ(MaxDiff(ToRGBA(*io.IEBitmap()), Djxl(dir, jxl)), 0) << c.args;
  }
}

TEST(JpegXl, WrittenFilesDecodeEverywhereAndKeepTheirPixels) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl tools missing";
  TempDir dir;
  for (bool lossless : {false, true})
    for (bool alpha : {false, true}) {
      const std::string what = std::string(lossless ? "lossless" : "lossy") + (alpha ? " alpha" : "");
      TImageIO io;
      Pattern(*io.IEBitmap(), 64, 40, alpha);
      const RefImage source = ToRGBA(*io.IEBitmap());
      io.Params.JxlLossless = lossless;
      // Quality 90 maps to distance 1 on the cjxl scale checked further down.
      io.Params.JxlQuality = 90;
      const std::string out = dir.file("o.jxl");
      ASSERT_TRUE(Save(io, out)) << what;
      TImageIO back;
      ASSERT_TRUE(back.LoadFile(out)) << what;
      const RefImage ours = ToRGBA(*back.IEBitmap());
      EXPECT_EQ(MaxDiff(ours, Djxl(dir, out)), 0) << what;
      if (lossless) EXPECT_EQ(MaxDiff(ours, source), 0) << what;
      else EXPECT_GT(Psnr(ours, source), 33) << what;
      // Alpha may drift by up to 8 only for lossy files that have alpha; lossless or opaque files
      // must keep it exactly.
      EXPECT_LE(AlphaMaxDiff(ours, source), lossless || !alpha ? 0 : 8) << what;
    }
}

TEST(JpegXl, SixteenBitSamplesSurviveLossless) {
  TImageIO io;
  TIEBitmap& bmp = *io.IEBitmap();
  ASSERT_TRUE(bmp.Allocate(33, 17, ieRGB48));
  for (int y = 0; y < 17; ++y) {
    auto* p = reinterpret_cast<uint16_t*>(bmp.Scanline(y));
    // The values change both bytes of each sample (x = 1, y = 0 gives 1988), so any loss down to 8
    // bits would show in the compare.
    for (int x = 0; x < 33 * 3; ++x) p[x] = uint16_t(x * 1987 + y * 613 + 1);
  }
  io.Params.JxlLossless = true;
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioJXL);
  ASSERT_FALSE(io.Aborting);
  TImageIO back;
  // This asks for the stored format, so the sample format checked next is the decoded one rather
  // than a conversion to 8 bits.
  back.NativePixelFormat = true;
  ASSERT_TRUE(back.LoadFromBuffer(ms.Data(), ms.Size(), ioJXL));
  ASSERT_EQ(back.IEBitmap()->PixelFormat(), ieRGB48);
  EXPECT_EQ(back.Params.BitsPerSample, 16);
  for (int y = 0; y < 17; ++y)
    ASSERT_EQ(std::memcmp(back.IEBitmap()->Scanline(y), bmp.Scanline(y), 33 * 6), 0) << "row " << y;
}

TEST(JpegXl, QualityFollowsTheReferenceEncodersScale) {
  EXPECT_FLOAT_EQ(JxlDistanceForQuality(100), 0.0f);
  EXPECT_NEAR(JxlDistanceForQuality(90), 1.0f, 1e-5);
  EXPECT_NEAR(JxlDistanceForQuality(30), 6.4f, 1e-5);
  // The distance must fall strictly at every step from quality 0 to 100.
  for (int q = 1; q <= 100; ++q) EXPECT_LT(JxlDistanceForQuality(q), JxlDistanceForQuality(q - 1)) << q;
  // libjxl refuses distances above 25: the lowest qualities must still write.
  for (int q = 0; q <= 100; ++q) EXPECT_LE(JxlDistanceForQuality(q), 25.0f) << q;
}

TEST(JpegXl, JpegStoredWholeConvertsBackToTheSameBytes) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl tools missing";
  TempDir dir;
  const std::string jpg = dir.file("a.jpg");
  {
    TImageIO io;
    Pattern(*io.IEBitmap(), 64, 48, false);
    io.Params.JpegQuality = 85;
    ASSERT_TRUE(Save(io, jpg));
  }
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(jpg));
  const RefImage jpegPixels = ToRGBA(*io.IEBitmap());
  // Handing over the original JPEG bytes lets the encoder store that JPEG whole, so djxl can
  // rebuild it byte for byte.
  io.Params.JxlJpegSource = std::make_shared<const std::vector<uint8_t>>(ReadBytes(jpg));
  const std::string jxl = dir.file("a.jxl");
  ASSERT_TRUE(Save(io, jxl));
  const std::string back = dir.file("back.jpg");
  ASSERT_EQ(testutil::Run("djxl " + Shell(jxl) + " " + Shell(back) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadBytes(back), ReadBytes(jpg));
  TImageIO pixels;
  ASSERT_TRUE(pixels.LoadFile(jxl));
  EXPECT_GT(Psnr(ToRGBA(*pixels.IEBitmap()), jpegPixels), 40);

  // Bytes the encoder cannot take as a JPEG: the pixels go in instead.
  io.Params.JxlJpegSource = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0});
  ASSERT_TRUE(Save(io, jxl));
  TImageIO fallback;
  ASSERT_TRUE(fallback.LoadFile(jxl));
  // The fallback encodes the pixels lossily, so a lower bound than the 40 above is used.
  EXPECT_GT(Psnr(ToRGBA(*fallback.IEBitmap()), jpegPixels), 33);
}

TEST(JpegXl, ProfileExifAndXmpTravelBothWays) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl tools missing";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg");
  if (!CameraJpeg(jpg)) GTEST_SKIP() << "exiftool missing";
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(jpg));
  // These primaries with a D65 white point make a non-sRGB profile, which the file has to carry.
  io.Params.InputICCProfile.Raw =
      IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  io.Params.JxlLossless = true;
  const std::string out = dir.file("m.jxl");
  ASSERT_TRUE(Save(io, out));
  // exiftool reading the tags back shows the Exif and XMP were written where other readers find
  // them.
  EXPECT_EQ(ExiftoolTag(out, "Model"), "K1");
  EXPECT_EQ(ExiftoolTag(out, "Title"), "Harbour");
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_EQ(back.Params.Exif.Make, "Kamera");
  EXPECT_EQ(back.Params.XmpText, io.Params.XmpText);
  EXPECT_EQ(back.Params.InputICCProfile.ColorSpace(), kIccRgb);
  // The file keeps the profile's own values, so the loaded pixels must be unchanged.
  EXPECT_EQ(MaxDiff(ToRGBA(*back.IEBitmap()), ToRGBA(*io.IEBitmap())), 0) << "lossless keeps the profile's own values";
}

TEST(JpegXl, DamagedFilesEndCleanly) {
  TImageIO io;
  Pattern(*io.IEBitmap(), 40, 30, true);
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioJXL);
  ASSERT_FALSE(io.Aborting);
  const std::vector<uint8_t> good(ms.Data(), ms.Data() + ms.Size());
  ms.SetPosition(0);
  // The stream is rewound first because the save left its position at the end.
  EXPECT_EQ(DetectStreamType(ms), ioJXL);
  EXPECT_EQ(ReadDamaged(good, ioJXL), 0);
}

TEST(JpegXl, AnimationFramesReadByIndex) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl tools missing";
  TempDir dir;
  const std::string gif = dir.file("a.gif"), jxl = dir.file("a.jxl");
  ASSERT_EQ(testutil::Run("convert -size 20x10 xc:blue xc:lime xc:red -set delay 10 " + Shell(gif)), 0);
  ASSERT_EQ(testutil::Run("cjxl " + Shell(gif) + " " + Shell(jxl) + " >/dev/null 2>&1"), 0);
  const TRGB colors[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; ++i) {
    TImageIO io;
    io.Params.ImageIndex = i;
    ASSERT_TRUE(io.LoadFile(jxl)) << i;
    EXPECT_EQ(io.Params.ImageCount, 3);
    const TRGB c = io.IEBitmap()->GetPixelRGB(5, 5);
    // A summed channel error of up to 6 allows for cjxl's coding of the flat colours.
    EXPECT_LE(std::abs(c.r - colors[i].r) + std::abs(c.g - colors[i].g) + std::abs(c.b - colors[i].b), 6) << i;
  }
  TImageIO io;
  io.Params.ImageIndex = 3;
  // Index 3 is past the last of the three frames, so the load must fail.
  EXPECT_FALSE(io.LoadFile(jxl));
}

// CMYK: the colour channels hold C, M and Y, the black extra channel K; the picture is rendered
// through the file's CMYK profile, not shown as RGB without its black.
TEST(JpegXl, CmykRendersThroughItsProfile) {
  // This is the CMYK profile installed with Ghostscript; without it the test skips.
  const std::string profile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  TIEICC icc;
  icc.Raw = ReadBytes(profile);
  auto transform = TIEIccTransform::ToSRGB(icc, true);
  // The test skips if the file is missing, is not a CMYK profile, or colour management gives no
  // transform.
  if (icc.ColorSpace() != kIccCmyk || !transform) GTEST_SKIP() << "no CMYK profile or colour management";
  const int w = 32, h = 24;
  std::vector<uint8_t> cmyk(size_t(w) * h * 4), alpha(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &cmyk[size_t(y * w + x) * 4];
      // A stored 255 means no ink, so a smaller value means more ink; at x = 31 cyan is 255 - 248
      // = 7.
      p[0] = uint8_t(255 - x * 8);             // cyan grows to the right
      p[1] = uint8_t(255 - y * 10);            // magenta grows downwards
      p[2] = 200;
      p[3] = uint8_t(x < w / 2 ? 255 : 90);    // black on the right half
      alpha[size_t(y * w + x)] = uint8_t(255 - y * 5);
    }
  // What the colour management makes of the stored samples.
  std::vector<uint8_t> expected(size_t(w) * h * 3);
  // The expected pixels come from the same transform applied to the same stored bytes, which is
  // why an exact match is required below.
  transform->Apply(cmyk.data(), expected.data(), w * h);
  TempDir dir;
  for (bool withAlpha : {false, true}) {
    const std::string jxl = dir.file("cmyk.jxl");
    // An empty vector means a file without alpha.
    ASSERT_TRUE(EncodeCmykJxl(jxl, icc.Raw, w, h, cmyk, withAlpha ? alpha : std::vector<uint8_t>{}));
    if (HaveJxlTools() && !withAlpha) {
      // The reference decoder hands out the stored C, M, Y as they are.
      const RefImage raw = Djxl(dir, jxl);
      ASSERT_EQ(raw.width, w);
      // Pixel (3, 5) starts at byte 652; its C and M must come out raw, proving djxl did no CMYK
      // rendering.
      EXPECT_EQ(raw.pixels[(5 * w + 3) * 4], cmyk[(5 * w + 3) * 4]);
      EXPECT_EQ(raw.pixels[(5 * w + 3) * 4 + 1], cmyk[(5 * w + 3) * 4 + 1]);
    }
    for (bool native : {false, true}) {
      TImageIO io;
      io.NativePixelFormat = native;
      ASSERT_TRUE(io.LoadFile(jxl)) << withAlpha;
      // With either setting the loader hands out rendered 24-bit RGB, while SamplesPerPixel still
      // reports the file's 4 or 5 channels.
      ASSERT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
      EXPECT_EQ(io.Params.SamplesPerPixel, withAlpha ? 5 : 4);
      EXPECT_TRUE(io.Params.InputICCProfile.Empty()) << "the pixels are sRGB now";
      int worst = 0;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = io.IEBitmap()->Scanline(y);
        for (int i = 0; i < w * 3; ++i) worst = std::max(worst, std::abs(int(row[i]) - expected[size_t(y * w * 3 + i)]));
      }
      EXPECT_EQ(worst, 0) << withAlpha;
      // Stored 255 is no ink: the top-left corner is paper with a little yellow; the bottom right,
      // much cyan and magenta over black, a dark blue.
      const TRGB paper = io.IEBitmap()->GetPixelRGB(0, 0), inked = io.IEBitmap()->GetPixelRGB(w - 1, h - 1);
      EXPECT_GT(std::min(paper.r, paper.g), 200);
      EXPECT_LT(std::max({inked.r, inked.g, inked.b}), 120);
      EXPECT_GT(inked.b, inked.r + 30);
      ASSERT_EQ(io.IEBitmap()->HasAlphaChannel(), withAlpha);
      if (withAlpha) {
        // Pixel (4, 7) has alpha 255 - 35 = 220, copied unchanged into the alpha channel.
        EXPECT_EQ(io.IEBitmap()->AlphaChannel()->Scanline(7)[4], alpha[size_t(7 * w + 4)]);
      }
    }
  }
}
