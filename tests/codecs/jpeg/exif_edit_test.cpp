/*
 * Tests IEExifForOutput and IEExifHasGps on EXIF blocks that exiftool writes into a camera JPEG.
 * TurnedCameraExif builds the block and returns it as the reader keeps it. IEExifForOutput
 * rewrites it for the pixels actually written, and Wrapped puts the result into a fresh JPEG so
 * exiftool can read the tags back. Each test skips when exiftool is unavailable.
 */
#include <gtest/gtest.h>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;

namespace {

// A camera JPEG turned by its EXIF (orientation 6), with a thumbnail and the pixel sizes; its
// EXIF block as the reader keeps it.
bool TurnedCameraExif(const TempDir& dir, std::vector<uint8_t>& raw, bool bigEndian) {
  // The thumbnail is a 16 x 12 pattern saved as its own JPEG, then embedded by exiftool.
  const std::string jpg = dir.file("c.jpg"), thumb = dir.file("t.jpg");
  if (!CameraJpeg(jpg, 48, 32)) return false;
  TImageIO t;
  Pattern(*t.IEBitmap(), 16, 12, false);
  if (!Save(t, thumb)) return false;
  // The byte order is set explicitly, so both little- and big-endian blocks get tested.
  if (!Exiftool(std::string(bigEndian ? "-ExifByteOrder=MM " : "-ExifByteOrder=II ") +
                    "-Orientation#=6 -ExifImageWidth=48 -ExifImageHeight=32 '-ThumbnailImage<=" + thumb + "'",
                jpg))
    return false;
  TImageIO io;
  if (!io.LoadFile(jpg)) return false;
  raw = io.Params.Exif.Raw;
  return io.Params.Exif.HasData;
}

// The block in a JPEG of its own, for exiftool to read.
std::string Wrapped(const TempDir& dir, const std::vector<uint8_t>& raw) {
  TImageIO io;
  Pattern(*io.IEBitmap(), 8, 8, false);
  // Parsing into Params.Exif is what makes Save write the block.
  IEParseExif(raw.data(), raw.size(), io.Params.Exif);
  const std::string path = dir.file("w.jpg");
  // An empty path signals a failed save.
  return Save(io, path) ? path : "";
}

}  // namespace

TEST(ExifForOutput, TrueForTheWrittenPixelsWithoutThumbnailOrLocation) {
  TempDir dir;
  for (bool bigEndian : {false, true}) {
    std::vector<uint8_t> raw;
    if (!TurnedCameraExif(dir, raw, bigEndian)) GTEST_SKIP() << "exiftool missing";
    ASSERT_TRUE(IEExifHasGps(raw));
    for (bool strip : {false, true}) {
      // The turned 48 x 32 image is written as 32 x 48, so the output must claim that size with
      // orientation 1.
      const std::vector<uint8_t> out = IEExifForOutput(raw, 32, 48, strip);
      ASSERT_FALSE(out.empty());
      // The thumbnail accounts for more than 200 bytes, so a smaller block shows it was dropped.
      EXPECT_LT(out.size() + 200, raw.size()) << "the thumbnail's bytes are gone";
      EXPECT_EQ(IEExifHasGps(out), !strip);
      const std::string jpg = Wrapped(dir, out);
      EXPECT_EQ(ExiftoolTag(jpg, "Orientation#"), "1");
      EXPECT_EQ(ExiftoolTag(jpg, "ExifImageWidth"), "32");
      EXPECT_EQ(ExiftoolTag(jpg, "ExifImageHeight"), "48");
      EXPECT_EQ(ExiftoolTag(jpg, "ThumbnailLength"), "");
      EXPECT_EQ(ExiftoolTag(jpg, "Model"), "K1");
      EXPECT_EQ(ExiftoolTag(jpg, "DateTimeOriginal"), "2024:05:06 07:08:09");
      EXPECT_EQ(ExiftoolTag(jpg, "GPSLatitudeRef").empty(), strip) << (bigEndian ? "MM" : "II");
      std::string warnings;
      // exiftool's validation warnings must not mention GPS, even when the GPS block was removed.
      testutil::Run("exiftool -validate -warning -s3 " + Shell(jpg) + " 2>&1", &warnings);
      EXPECT_EQ(warnings.find("GPS"), std::string::npos) << warnings;
    }
  }
}

TEST(ExifForOutput, SizesBeyondAShortBecomeLongs) {
  TempDir dir;
  std::vector<uint8_t> raw;
  if (!TurnedCameraExif(dir, raw, false)) GTEST_SKIP() << "exiftool missing";
  // 70000 does not fit in 16 bits, so the width has to be stored as a long.
  const std::vector<uint8_t> out = IEExifForOutput(raw, 70000, 3, false);
  const std::string jpg = Wrapped(dir, out);
  EXPECT_EQ(ExiftoolTag(jpg, "ExifImageWidth"), "70000");
}

TEST(ExifForOutput, DamagedBlocksNeverReadOutside) {
  TempDir dir;
  std::vector<uint8_t> raw;
  if (!TurnedCameraExif(dir, raw, true)) GTEST_SKIP() << "exiftool missing";
  // Every seventh truncation point is tried; only the absence of out-of-bounds reads is tested.
  for (size_t cut = 0; cut < raw.size(); cut += 7) {
    const std::vector<uint8_t> part(raw.begin(), raw.begin() + ptrdiff_t(cut));
    IEExifForOutput(part, 10, 10, true);
    IEExifHasGps(part);
  }
  // Damaging one byte in every five past offset 6 must yield either nothing or a block no larger
  // than its input.
  for (size_t at = 6; at < raw.size(); at += 5) {
    std::vector<uint8_t> bad = raw;
    bad[at] = uint8_t(bad[at] + 0x81);
    const std::vector<uint8_t> out = IEExifForOutput(bad, 10, 10, true);
    EXPECT_TRUE(out.empty() || out.size() <= bad.size());
  }
  EXPECT_TRUE(IEExifForOutput({}, 1, 1, false).empty());
}
