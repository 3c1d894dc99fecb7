/*
 * Exercises the camera RAW reader with a DNG that dngfixture::MakeDng builds in memory and Save
 * writes to a temporary file. The file must be detected as ioRAW, load both at 8 bits and natively
 * at 16, report its size and camera name, and keep its red left half and blue right half after
 * development. ReadFileParams must report the same facts without filling the bitmap. A second test
 * cuts the same file short and feeds a buffer of patterned bytes named as a .nef, and both loads
 * must fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/codecs/raw/dng_fixture.h"
#include "tests/testutil.h"

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;
using dngfixture::MakeDng;

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// path is returned to a loader.
std::string Save(const Bytes& b, const TempDir& tmp, const std::string& name) {
  const std::string file = tmp.file(name);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return file;
}

}  // namespace

// A camera file is found by content and by extension and developed with its colours.
TEST(RawRead, DevelopsMinimalDng) {
  TempDir tmp;
  // Saved as shot.raw, so the type has to come from the file's content as well as from a generic
  // extension.
  const std::string file = Save(MakeDng(64, 32), tmp, "shot.raw");
  EXPECT_EQ(DetectFileType(file, false), ioRAW);
  for (bool native : {false, true}) {
    TImageIO io;
    io.NativePixelFormat = native;
    // Each pass uses a fresh TImageIO, so the native flag of the first pass cannot leak into the
    // second.
    ASSERT_TRUE(io.LoadFile(file)) << native;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.PixelFormat(), native ? ieRGB48 : ie24RGB);
    EXPECT_EQ(b.Width(), 64);
    EXPECT_EQ(b.Height(), 32);
    EXPECT_EQ(io.Params.FileType, ioRAW);
    EXPECT_EQ(io.Params.SamplesPerPixel, 3);
    EXPECT_EQ(io.Params.BitsPerSample, native ? 16 : 8);
    EXPECT_EQ(io.Params.RawCameraName, "Korvanto Testcam 1");
    EXPECT_EQ(io.Params.FileTypeDescription(), "Camera RAW (RAW) (Korvanto Testcam 1)");
    // Pixel (12,16) lies in the left half, where red sites hold 50000 against 3000 elsewhere, and
    // (50,16) in the right half, where blue sites do; the factor of 2 leaves room for demosaicing
    // and the colour matrix.
    const TRGB left = b.GetPixelRGB(12, 16), right = b.GetPixelRGB(50, 16);
    EXPECT_GT(left.r, 2 * left.g) << int(left.r) << " " << int(left.g) << " " << int(left.b);
    EXPECT_GT(left.r, 2 * left.b);
    EXPECT_GT(right.b, 2 * right.r) << int(right.r) << " " << int(right.g) << " " << int(right.b);
    EXPECT_GT(right.b, 2 * right.g);
  }
  TImageIO params;
  params.ReadFileParams(file);
  EXPECT_EQ(params.Params.FileType, ioRAW);
  EXPECT_EQ(params.Params.Width, 64);
  EXPECT_EQ(params.Params.RawCameraName, "Korvanto Testcam 1");
  // Only the parameters are read; the bitmap of this engine was never loaded, so it must stay
  // empty.
  EXPECT_TRUE(params.IEBitmap()->IsEmpty());
}

// Cut-off sensor data and files of no camera fail the read.
TEST(RawRead, BrokenFilesRefused) {
  TempDir tmp;
  Bytes cut = MakeDng(64, 32);
  // MakeDng places the pixel strip last, after the directory and tag data, so dropping 300 bytes
  // cuts only sensor data.
  cut.resize(cut.size() - 300);
  Bytes noise(4096);
  // A fixed byte pattern keeps the run repeatable; it matches no camera, whatever the extension
  // says.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  for (const auto& [bytes, name] : {std::pair{cut, "cut.raw"}, std::pair{noise, "noise.nef"}}) {
    TImageIO io;
    EXPECT_FALSE(io.LoadFile(Save(bytes, tmp, name))) << name;
  }
}
