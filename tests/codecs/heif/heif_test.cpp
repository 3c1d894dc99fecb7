/*
 * Tests the HEIF and AVIF support by making files with libheif's tools or with libheif directly,
 * loading them through TImageIO, and comparing the pixels with what heif-convert shows (or
 * avifdec, when libavif is built in). Each test works in its own TempDir. Helpers write fixed file
 * names there, so each call replaces the previous output. Tests skip rather than fail when a tool
 * or an AV1 or 10-bit encoder is missing. Colour checks redo the sRGB curves and the Display P3
 * matrix by hand, so the reader's profile is checked against independent arithmetic.
 */
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/codecs/heif/heif.h"
#include "imaging/core/cms.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;

namespace {

// All three are needed: heif-enc makes the inputs, heif-convert decodes them to PNG, and convert
// turns that PNG into the PAM that DecodeWith reads.
bool HaveHeifTools() { return HaveTool("heif-enc") && HaveTool("heif-convert") && HaveTool("convert"); }

// Returns an empty RefImage when heif-convert exits non-zero, so a failed decode shows up as a
// mismatch in the caller's comparison.
RefImage HeifConvert(const TempDir& dir, const std::string& file) {
  RefImage r;
  const std::string png = dir.file("hc.png");
  if (testutil::Run("heif-convert " + Shell(file) + " " + Shell(png) + " >/dev/null 2>&1") != 0) return r;
  // Forcing 8-bit samples and an alpha channel gives an RGBA layout whether or not the file has
  // alpha, the same layout ToRGBA produces for comparison.
  DecodeWith("convert " + Shell(png) + " -depth 8 -alpha on pam:-", r);
  return r;
}

// The reference for what the library shows: avifdec for AVIF files when libavif reads them.
RefImage ReferenceFor(const TempDir& dir, const std::string& file, int32_t type) {
#ifdef IE_TEST_LIBAVIF
  // With libavif built in, AVIF files are compared against avifdec instead of heif-convert.
  if (type == ioAVIF) return Avifdec(file, dir.file("ad.png"));
#endif
  (void)type;
  return HeifConvert(dir, file);
}

// Returns an empty path if saving fails; heif-enc then fails on it and the caller's exit-code
// assertion stops the test.
std::string PatternPng(const TempDir& dir, const std::string& name, int w, int h, bool alpha) {
  TImageIO io;
  Pattern(*io.IEBitmap(), w, h, alpha);
  const std::string path = dir.file(name);
  return Save(io, path) ? path : "";
}

// A file written through libheif itself, for what its example encoder cannot make: pixels stored
// turned with the file saying how to show them (as phones store photos), 10-bit samples, colour
// numbers of another gamut. A red block marks the stored top-left corner.
struct Encoding {
  heif_compression_format format = heif_compression_HEVC;
  // The tests depend on these defaults: the turned image is expected at 32 x 64, and the 10-bit
  // check walks 32 rows of 64 pixels.
  int width = 64, height = 32, bits = 8;
  heif_orientation orientation = heif_orientation_normal;
  int primaries = 1;  // colour primaries of the colour numbers (1: sRGB, 12: Display P3)
};
// Returns false on any libheif failure. Once the image exists, the options, encoder, context and
// image are all released before returning, on success or failure.
bool EncodeWithLibheif(const std::string& path, const Encoding& e) {
  // Above 8 bits each sample takes two little-endian bytes (RRGGBB_LE), so one pixel is 6 bytes
  // instead of 3.
  const bool wide = e.bits > 8;
  heif_image* img = nullptr;
  if (heif_image_create(e.width, e.height, heif_colorspace_RGB,
                        wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &img)
          .code != heif_error_Ok)
    return false;
  heif_image_add_plane(img, heif_channel_interleaved, e.width, e.height, e.bits);
  int stride = 0;
  uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // The largest sample value: 255 at 8 bits, 1023 at 10 bits.
  const int top = (1 << e.bits) - 1;
  for (int y = 0; y < e.height; ++y)
    for (int x = 0; x < e.width; ++x) {
      // The top-left quarter of the stored image; with the defaults, x < 16 and y < 8.
      const bool corner = x < e.width / 4 && y < e.height / 4;
      // Red is high in the corner (top * 9 / 10: 229 at 8 bits, 920 at 10) and top / 10 elsewhere.
      // Green ramps down the rows; for example, row 0 of 32 at 8 bits is 255 * 1 / 33 = 7. Blue
      // ramps across the columns, except in the corner.
      const int rgb[3] = {corner ? top * 9 / 10 : top / 10, top * (y + 1) / (e.height + 1),
                          corner ? top / 10 : top * (x + 1) / (e.width + 1)};
      for (int c = 0; c < 3; ++c) {
        if (!wide) {
          // Rows are addressed by the stride libheif returns, which may be wider than width * 3.
          p[y * stride + x * 3 + c] = uint8_t(rgb[c]);
          continue;
        }
        // Low byte first, as the _LE chroma requires.
        p[y * stride + (x * 3 + c) * 2] = uint8_t(rgb[c] & 0xFF);
        p[y * stride + (x * 3 + c) * 2 + 1] = uint8_t(rgb[c] >> 8);
      }
    }
  // Only the primaries vary between encodings; transfer, matrix and full range are fixed.
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->color_primaries = heif_color_primaries(e.primaries);
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  heif_image_set_nclx_color_profile(img, nclx);
  heif_nclx_color_profile_free(nclx);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  // Without an encoder for the format, ok stays false and encoding is skipped, but the cleanup
  // below still runs.
  bool ok = heif_context_get_encoder_for_format(ctx, e.format, &enc).code == heif_error_Ok;
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The turn is only recorded in the file; the pixels are stored unturned.
  options->image_orientation = e.orientation;
  if (ok) {
    heif_encoder_set_lossy_quality(enc, 90);
    ok = heif_context_encode_image(ctx, img, enc, options, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  }
  heif_encoding_options_free(options);
  if (enc) heif_encoder_release(enc);
  heif_context_free(ctx);
  heif_image_release(img);
  return ok;
}

// The sRGB transfer curves, used to compute the expected result of the P3-to-sRGB conversion
// independently of the library.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double v) {
  // P3 colours outside the sRGB gamut give linear values below 0 or above 1, so they are clamped
  // first.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

TEST(Heif, ReadsWhatTheReferenceDecoderShows) {
  if (!HaveHeifTools()) GTEST_SKIP() << "libheif tools missing";
  TempDir dir;
  struct Case {
    const char* name;
    bool alpha;
    int32_t type;
  } cases[] = {{"a.heic", false, ioHEIF}, {"b.heic", true, ioHEIF}, {"c.avif", false, ioAVIF}};
  for (const Case& c : cases) {
    const std::string png = PatternPng(dir, "p.png", 64, 48, c.alpha), out = dir.file(c.name);
    ASSERT_EQ(testutil::Run("heif-enc -q 80 " + Shell(png) + " -o " + Shell(out) + " >/dev/null 2>&1"), 0) << c.name;
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(out)) << c.name;
    EXPECT_EQ(DetectFileType(out, true), c.type) << c.name;
    EXPECT_EQ(io.Params.Width, 64);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.alpha ? 4 : 3);
    EXPECT_EQ(io.Params.BitsPerSample, 8);
    const RefImage ours = ToRGBA(*io.IEBitmap());
    // The pixels must match the reference decoder exactly, but the source only to 30 dB, since
    // heif-enc at quality 80 is lossy.
    EXPECT_EQ(MaxDiff(ours, ReferenceFor(dir, out, c.type)), 0) << c.name;
    TImageIO source;
    ASSERT_TRUE(source.LoadFile(png));
    EXPECT_GT(Psnr(ours, ToRGBA(*source.IEBitmap())), 30) << c.name;
  }
}

TEST(Heif, StoredTurnShowsUprightAndTheExifSaysSo) {
  if (!HaveHeifTools()) GTEST_SKIP() << "libheif tools missing";
  TempDir dir;
  const std::string heic = dir.file("turned.heic");
  Encoding turned;
  turned.orientation = heif_orientation_rotate_90_cw;
  ASSERT_TRUE(EncodeWithLibheif(heic, turned));
  TImageIO io;
  io.Params.AdjustOrientation = true;
  ASSERT_TRUE(io.LoadFile(heic));
  // The 64 x 32 stored image, turned 90 degrees clockwise, is shown 32 wide and 64 high.
  // Orientation is 1 because the reader already applied the turn.
  EXPECT_EQ(io.Params.Width, 32);
  EXPECT_EQ(io.Params.Height, 64);
  EXPECT_EQ(io.Params.Orientation, 1);
  // The stored top-left corner is shown top-right after the clockwise turn.
  EXPECT_GT(io.IEBitmap()->GetPixelRGB(31, 0).r, 150);
  EXPECT_LT(io.IEBitmap()->GetPixelRGB(0, 0).r, 100);
  EXPECT_EQ(MaxDiff(ToRGBA(*io.IEBitmap()), HeifConvert(dir, heic)), 0);
}

TEST(Heif, TenBitImagesGiveSixteenBitBuffersWhenNative) {
  TempDir dir;
  const std::string heic = dir.file("deep.heic");
  Encoding deep;
  deep.bits = 10;
  if (!EncodeWithLibheif(heic, deep)) GTEST_SKIP() << "no 10-bit HEVC encoder";
  TImageIO eight;
  ASSERT_TRUE(eight.LoadFile(heic));
  // BitsPerSample reports the file's 10 bits even though the default load gives a 24-bit bitmap.
  EXPECT_EQ(eight.Params.BitsPerSample, 10);
  EXPECT_EQ(eight.IEBitmap()->PixelFormat(), ie24RGB);
  TImageIO wide;
  wide.NativePixelFormat = true;
  ASSERT_TRUE(wide.LoadFile(heic));
  ASSERT_EQ(wide.IEBitmap()->PixelFormat(), ieRGB48);
  // The 16-bit samples carry the 8-bit ones in their high byte (10 bits scaled, not shifted), and
  // the red corner reaches near full scale.
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    const auto* w = reinterpret_cast<const uint16_t*>(wide.IEBitmap()->Scanline(y));
    const uint8_t* e = eight.IEBitmap()->Scanline(y);
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(w[x * 3 + c] >> 8) - int(e[x * 3 + 2 - c])));
  }
  EXPECT_LE(worst, 1);
  // Pixel (2, 2) lies in the red corner. Its stored red of 920 / 1023, scaled to 16 bits, is about
  // 58,900, so it must exceed 55000 after lossy coding.
  EXPECT_GT(reinterpret_cast<const uint16_t*>(wide.IEBitmap()->Scanline(2))[2 * 3], 55000);
}

TEST(Heif, CameraMetadataAndProfileComeWithThePixels) {
  if (!HaveHeifTools()) GTEST_SKIP() << "libheif tools missing";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg"), heic = dir.file("camera.heic");
  if (!CameraJpeg(jpg)) GTEST_SKIP() << "exiftool missing";
  // The checks below expect heif-enc to carry the JPEG's EXIF and XMP into the HEIC file.
  ASSERT_EQ(testutil::Run("heif-enc -q 80 " + Shell(jpg) + " -o " + Shell(heic) + " >/dev/null 2>&1"), 0);
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(heic));
  EXPECT_EQ(io.Params.Exif.Make, "Kamera");
  EXPECT_EQ(io.Params.Exif.Model, "K1");
  EXPECT_NE(io.Params.XmpText.find("Harbour"), std::string::npos);
}

TEST(Heif, ColourNumbersBecomeAProfileThatConvertsCorrectly) {
  if (!heif_have_encoder_for_format(heif_compression_AV1)) GTEST_SKIP() << "no AV1 encoder";
  TempDir dir;
  const std::string p3 = dir.file("p3.avif"), srgb = dir.file("srgb.avif");
  Encoding e;
  e.format = heif_compression_AV1;
  ASSERT_TRUE(EncodeWithLibheif(srgb, e));
  // Same pixels, but tagged with the Display P3 primaries.
  e.primaries = 12;
  ASSERT_TRUE(EncodeWithLibheif(p3, e));
  TImageIO plain;
  ASSERT_TRUE(plain.LoadFile(srgb));
  // sRGB colour numbers need no profile; P3 ones must become an RGB ICC profile.
  EXPECT_TRUE(plain.Params.InputICCProfile.Empty());
  TImageIO wide;
  ASSERT_TRUE(wide.LoadFile(p3));
  ASSERT_EQ(wide.Params.InputICCProfile.ColorSpace(), kIccRgb);
  // Display P3 to sRGB in linear light, by the published matrix.
  const double m[3][3] = {{1.2249, -0.2247, 0.0}, {-0.0420, 1.0419, 0.0}, {-0.0197, -0.0786, 1.0979}};
  const uint8_t in[3] = {60, 150, 220};  // blue, green, red
  uint8_t out[3];
  auto t = TIEIccTransform::ToSRGB(wide.Params.InputICCProfile, false);
  ASSERT_TRUE(t);
  t->Apply(in, out, 1);
  // Reorders the B, G, R input to R, G, B and linearises it; out[2 - c] below maps each channel
  // back.
  const double rgb[3] = {SrgbToLinear(in[2] / 255.0), SrgbToLinear(in[1] / 255.0), SrgbToLinear(in[0] / 255.0)};
  for (int c = 0; c < 3; ++c) {
    const double lin = m[c][0] * rgb[0] + m[c][1] * rgb[1] + m[c][2] * rgb[2];
    // 2.5 levels of slack cover 8-bit rounding on both sides of the transform.
    EXPECT_NEAR(out[2 - c], LinearToSrgb(lin) * 255, 2.5) << "channel " << c;
  }
}

TEST(Avif, WrittenFilesDecodeEverywhereAndKeepTheirPixels) {
  if (!HaveHeifTools()) GTEST_SKIP() << "libheif tools missing";
  if (!IEAvifEncoderAvailable()) GTEST_SKIP() << "no AV1 encoder";
  TempDir dir;
  struct Case {
    bool lossless, alpha;
  } cases[] = {{false, false}, {false, true}, {true, false}};
  for (const Case& c : cases) {
    TImageIO io;
    Pattern(*io.IEBitmap(), 64, 48, c.alpha);
    const RefImage source = ToRGBA(*io.IEBitmap());
    io.Params.AvifLossless = c.lossless;
    io.Params.AvifQuality = 80;
    const std::string out = dir.file("o.avif");
    ASSERT_TRUE(Save(io, out)) << c.lossless << c.alpha;
    std::string info;
    // An exit code of 0 means libheif's own parser accepts the written file.
    EXPECT_EQ(testutil::Run("heif-info " + Shell(out), &info), 0);
    TImageIO back;
    ASSERT_TRUE(back.LoadFile(out));
    const RefImage ours = ToRGBA(*back.IEBitmap());
    EXPECT_EQ(MaxDiff(ours, ReferenceFor(dir, out, ioAVIF)), 0);
    EXPECT_GT(Psnr(ours, HeifConvert(dir, out)), 30);
    if (c.lossless) EXPECT_EQ(MaxDiff(ours, source), 0);
    else EXPECT_GT(Psnr(ours, source), 30);
    // Lossy alpha may drift by up to 12 levels; without alpha both sides must agree exactly.
    EXPECT_LE(AlphaMaxDiff(ours, source), c.alpha ? 12 : 0);
  }
}

TEST(Avif, WritesMetadataAndSixteenBitSourcesAsEightBits) {
  if (!IEAvifEncoderAvailable()) GTEST_SKIP() << "no AV1 encoder";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg");
  if (!CameraJpeg(jpg, 64, 48)) GTEST_SKIP() << "exiftool missing";
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(jpg));
  const RefImage source = ToRGBA(*io.IEBitmap());
  io.IEBitmap()->ConvertPixelFormat(ieRGB48);
  // Display P3 red, green and blue chromaticities with a D65 white point, so a non-sRGB profile
  // has to survive the 16-bit to 8-bit write.
  io.Params.InputICCProfile.Raw =
      IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  const std::string out = dir.file("m.avif");
  ASSERT_TRUE(Save(io, out));
  EXPECT_EQ(ExiftoolTag(out, "Make"), "Kamera");
  EXPECT_EQ(ExiftoolTag(out, "Title"), "Harbour");
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_EQ(back.Params.BitsPerSample, 8);
  // The profile bytes must come back unchanged, not rebuilt from colour numbers.
  EXPECT_EQ(back.Params.InputICCProfile.Raw, io.Params.InputICCProfile.Raw);
  EXPECT_EQ(back.Params.Exif.Model, "K1");
  EXPECT_GT(Psnr(ToRGBA(*back.IEBitmap()), source), 30);
}

TEST(Heif, DamagedFilesEndCleanly) {
  if (!HaveHeifTools()) GTEST_SKIP() << "libheif tools missing";
  TempDir dir;
  const std::string out = dir.file("d.heic");
  ASSERT_EQ(testutil::Run("heif-enc -q 50 " + Shell(PatternPng(dir, "p.png", 40, 30, true)) + " -o " + Shell(out) +
                " >/dev/null 2>&1"),
            0);
  const std::vector<uint8_t> good = ReadBytes(out);
  EXPECT_EQ(ReadDamaged(good, ioHEIF), 0);
  TImageIO ok;
  // The undamaged buffer has to load from memory as well as from a file.
  EXPECT_TRUE(ok.LoadFromBuffer(good.data(), int64_t(good.size()), ioHEIF));
}

// Matrix coefficients of no known kind: the library still hands out its colour record, which a
// leak check under the sanitizers holds the reader to free.
TEST(Heif, UnknownColourNumbersGiveNoProfile) {
  if (!heif_have_encoder_for_format(heif_compression_AV1)) GTEST_SKIP() << "no AV1 encoder";
  TempDir dir;
  const std::string tagged = dir.file("nclx.avif");
  Encoding e;
  e.format = heif_compression_AV1;
  e.primaries = 12;
  ASSERT_TRUE(EncodeWithLibheif(tagged, e));
  std::vector<uint8_t> odd = ReadBytes(tagged);
  const char nclx[] = "nclx";
  // In the nclx record, the 4-byte tag is followed by primaries, transfer and matrix as 2-byte
  // big-endian values. at[8] and at[9] are the matrix coefficients, set here to 128.
  const auto at = std::search(odd.begin(), odd.end(), nclx, nclx + 4);
  // Makes sure the bytes written below, and the range flag after them, lie inside the buffer.
  ASSERT_LT(at + 11, odd.end());
  at[8] = 0;
  at[9] = 0x80;
  TImageIO io;
  // Whether the load succeeds is not checked; only the missing profile and the leak check matter
  // here.
  io.LoadFromBuffer(odd.data(), int64_t(odd.size()), ioHEIF);
  EXPECT_TRUE(io.Params.InputICCProfile.Empty());
}
