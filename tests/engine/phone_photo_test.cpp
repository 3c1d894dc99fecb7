// The phone-photo case end to end: an HEIC stored turned (with the file's rotation and an EXIF
// orientation of 6), a Display P3 profile, camera EXIF with a location, converted to JPEG.
#if __has_include(<libheif/heif.h>)
#include <libheif/heif.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/conversion.h"
#include "engine/formatstage.h"
#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/cms.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imagevect.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;
namespace fs = std::filesystem;

namespace {

// Discards all status output so RunConversion can run without any display.
class NullSink : public TStatusSink {
 public:
  void Clear() override {}
  void AddLine(const std::string&) override {}
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
};

// Stored 64 x 40 with a red block in its stored top-left corner; shown turned a quarter clockwise.
bool PhoneHeic(const std::string& path, const std::vector<uint8_t>& exifTiff, const std::vector<uint8_t>& icc) {
  const int w = 64, h = 40;
  heif_image* img = nullptr;
  if (heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code != heif_error_Ok) return false;
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // Outside the 16 x 10 corner, red is 40 + 2x, at most 166 at x = 63, so only the block is redder
  // than 180.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool corner = x < 16 && y < 10;
      // Rows are addressed by the plane's stride, which can be wider than w * 3.
      uint8_t* q = p + y * stride + x * 3;
      q[0] = corner ? 220 : uint8_t(40 + x * 2);
      q[1] = corner ? 30 : uint8_t(60 + y * 3);
      q[2] = corner ? 30 : 120;
    }
  // Attaches the given ICC bytes unchanged, so the converter must carry exactly these bytes into
  // the JPEG.
  heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size());
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The rotation goes into the file itself, on top of the EXIF orientation of 6. The output is 40
  // wide and 64 high, which shows the quarter turn is applied once: two turns would give 64 wide
  // again.
  options->image_orientation = heif_orientation_rotate_90_cw;
  heif_image_handle* handle = nullptr;
  // Without an HEVC encoder, ok stays false and only cleanup runs.
  bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok;
  if (ok) {
    heif_encoder_set_lossy_quality(enc, 92);
    // The chain stops at the first failure; EXIF is added only after encoding has produced a
    // handle.
    ok = heif_context_encode_image(ctx, img, enc, options, &handle).code == heif_error_Ok &&
         heif_context_add_exif_metadata(ctx, handle, exifTiff.data(), int(exifTiff.size())).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  }
  // Every object is released whether or not the write succeeded.
  if (handle) heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  if (enc) heif_encoder_release(enc);
  heif_context_free(ctx);
  heif_image_release(img);
  return ok;
}

}  // namespace

TEST(PhonePhoto, HeicBecomesAnUprightJpegWithItsDateCameraAndProfile) {
  // Skipped unless both the reference decoder and a HEIC reader exist.
  if (!HaveTool("heif-convert") || !FindCodec(ioHEIF) || !FindCodec(ioHEIF)->Read) GTEST_SKIP() << "no HEIC support";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg");
  // Writes the numeric orientation value 6 into the camera JPEG's EXIF.
  if (!CameraJpeg(jpg, 16, 16) || !Exiftool("-Orientation#=6", jpg)) GTEST_SKIP() << "exiftool missing";
  TImageIO camera;
  ASSERT_TRUE(camera.LoadFile(jpg));
  // Drops the 6-byte Exif header that precedes the TIFF data in a JPEG's EXIF block, leaving only
  // the TIFF structure for the HEIC.
  std::vector<uint8_t> exif(camera.Params.Exif.Raw.begin() + 6, camera.Params.Exif.Raw.end());
  // Display P3 primaries with a D65 white point and the sRGB transfer curve.
  const std::vector<uint8_t> p3 =
      IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  fs::create_directories(dir.path() / "phone");
  const std::string heic = (dir.path() / "phone" / "IMG_0001.HEIC").string();
  ASSERT_TRUE(PhoneHeic(heic, exif, p3));

  TAppSettings s;
  s.OutputFormat = 1;
  s.JPGQualityIndex = 24;
  // The camera tags must survive and the location must be dropped, which the GPSLatitude check
  // confirms.
  s.KeepMetadata = s.StripGPS = true;
  s.OutputSameAsInput = false;
  s.OutputFolder = (dir.path() / "out").string();
  fs::create_directories(s.OutputFolder);
  TConversionStages stages;
  stages.Format = PrepareForOutputFormat;
  TImageView sv;
  TImageVect dv;
  NullSink sink;
  // The row gives the file name and its folder separately; the output name keeps the stem and
  // switches to .jpg.
  const TRunSummary run = RunConversion({{"IMG_0001.HEIC", (dir.path() / "phone").string()}}, s, sv, dv, stages, sink);
  ASSERT_EQ(run.Count(TRowOutcome::Written), 1);
  const std::string out = (dir.path() / "out" / "IMG_0001.jpg").string();

  auto tags = ExiftoolTags(out, {"Orientation#", "Make", "Model", "DateTimeOriginal", "GPSLatitude", "ImageWidth",
                                 "ImageHeight", "ExifImageWidth", "ExifImageHeight"});
  // Orientation reads 1 because the pixels themselves have been turned.
  EXPECT_EQ(tags["Orientation"], "1");
  EXPECT_EQ(tags["Make"], "Kamera");
  EXPECT_EQ(tags["Model"], "K1");
  EXPECT_EQ(tags["DateTimeOriginal"], "2024:05:06 07:08:09");
  EXPECT_EQ(tags.count("GPSLatitude"), 0u);
  EXPECT_EQ(tags["ImageWidth"], "40");
  EXPECT_EQ(tags["ImageHeight"], "64");
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_EQ(back.Params.InputICCProfile.Raw, p3);
  // Upright: the stored top-left corner is shown top-right.
  EXPECT_GT(back.IEBitmap()->GetPixelRGB(36, 3).r, 180);
  // Tracing the quarter turn, output (36, 3) comes from stored (3, 3) in the red block, and output
  // (3, 3) comes from stored (3, 36), where red is 40 + 6 = 46.
  EXPECT_LT(back.IEBitmap()->GetPixelRGB(3, 3).r, 150);
  // And it looks like the reference decoder's rendering.
  const std::string ref = dir.file("ref.png");
  // heif-convert renders the reference, and ImageMagick's convert turns it into 8-bit PAM for
  // comparison.
  ASSERT_EQ(testutil::Run("heif-convert " + Shell(heic) + " " + Shell(ref) + " >/dev/null 2>&1"), 0);
  RefImage reference;
  ASSERT_TRUE(DecodeWith("convert " + Shell(ref) + " -depth 8 pam:-", reference));
  EXPECT_GT(Psnr(ToRGBA(*back.IEBitmap()), reference), 34);  // JPEG halves the chroma at the red edge
}
#endif
