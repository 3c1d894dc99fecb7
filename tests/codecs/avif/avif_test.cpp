// The AVIF reader on libavif against avifdec, on files made by avifenc and, for what avifenc
// cannot make, on files built from libaom's AV1 streams.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/imageio.h"
#include "tests/codecs/modern_fixtures.h"
#include "tests/core/globals_guard.h"
#ifdef IE_TEST_AOM
#include "tests/codecs/avif/avif_fixtures.h"
#endif

using namespace testutil;
using namespace modern;

namespace {

// Each avifenc test below skips, rather than fails, unless all three tools are found.
bool HaveAvifTools() { return HaveTool("avifenc") && HaveTool("avifdec") && HaveTool("convert"); }

// Saves the pattern as a PNG and returns its path, or an empty string when saving fails; shift is
// added to the first w*3 bytes of each row and wraps modulo 256, so frames made with different
// shifts differ.
std::string PatternPng(const TempDir& dir, const std::string& name, int w, int h, bool alpha, int shift = 0) {
  TImageIO io;
  Pattern(*io.IEBitmap(), w, h, alpha);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = io.IEBitmap()->Scanline(y);
    // The cast wraps: with shift 120, a byte of 200 becomes 320 - 256 = 64.
    for (int x = 0; x < w * 3; ++x) p[x] = uint8_t(p[x] + shift);
  }
  const std::string path = dir.file(name);
  return Save(io, path) ? path : "";
}

bool Avifenc(const std::string& args, const std::string& inputs, const std::string& out) {
  // Only avifenc's exit status counts, and its output is discarded; args go in unquoted so they
  // split into options, while inputs must already be quoted by the caller.
  return testutil::Run("avifenc " + args + " " + inputs + " " + Shell(out) + " >/dev/null 2>&1") == 0;
}

// The sequence alone: the top-level meta box (the still image) becomes free space, so no offset
// moves, and the brands no longer promise a still image.
std::vector<uint8_t> WithoutStillImage(std::vector<uint8_t> file) {
  // Walks only the top-level boxes, each led by a 32-bit big-endian size that includes its 8-byte
  // header.
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const size_t size = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
    // Sizes 0 and 1 (to end of file, 64-bit size) are not followed, and a 0 would otherwise never
    // advance the walk.
    if (size < 8) break;
    char* type = reinterpret_cast<char*>(&file[at + 4]);
    if (std::memcmp(type, "ftyp", 4) == 0) {
      // Starts at the compatible brands (after the major brand and minor version), so the major
      // brand is left as it was.
      for (size_t b = at + 16; b + 4 <= at + size; b += 4)
        if (std::memcmp(&file[b], "avif", 4) == 0) std::memcpy(&file[b], "MA1B", 4);
    } else if (std::memcmp(type, "meta", 4) == 0) {
      // Only the type changes, so the box keeps its size and the walk still steps past it to the
      // same next box.
      std::memcpy(type, "free", 4);
    }
    at += size;
  }
  return file;
}

}  // namespace

TEST(AvifLibavif, ReadsWhatTheReferenceDecoderShowsWithTheFilesTransforms) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  TempDir dir;
  struct Case {
    const char* args;
    bool alpha;
    const char* ops;  // the transforms of the file, as ImageMagick applies them to avifdec's output
    // sourceWidth and sourceHeight size the PNG; width and height are expected after crop and
    // rotation, e.g. --irot 1 on 64 x 48 gives 48 x 64.
    int sourceWidth, sourceHeight, width, height, bits;
  } cases[] = {
      {"-y 420 --min 10 --max 20", false, "", 64, 48, 64, 48, 8},
      {"-y 444 --min 0 --max 0", true, "", 64, 48, 64, 48, 8},
      {"-y 400", false, "", 64, 48, 64, 48, 8},
      {"-g 2x2 -y 420", true, "", 128, 128, 128, 128, 8},  // tiles of at least 64 x 64
      {"-y 444 --crop 8,4,40,30", false, "-crop 40x30+8+4 +repage", 64, 48, 40, 30, 8},
      {"-d 10 -y 420 --imir 1", true, "-flop", 64, 48, 64, 48, 10},
      {"-d 10 -y 444 --imir 0", false, "-flip", 64, 48, 64, 48, 10},
      {"-d 12 -y 422 --irot 1 --imir 0", true, "-rotate -90 -flip", 64, 48, 48, 64, 12},
      {"-d 12 -y 420 --irot 3 --imir 1", false, "-rotate 90 -flop", 64, 48, 48, 64, 12},
  };
  for (const Case& c : cases) {
    // The same file names are rewritten in every case.
    const std::string png = PatternPng(dir, "p.png", c.sourceWidth, c.sourceHeight, c.alpha);
    const std::string out = dir.file("t.avif");
    ASSERT_TRUE(Avifenc(c.args, Shell(png), out)) << c.args;
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(out)) << c.args;
    EXPECT_EQ(DetectFileType(out, true), ioAVIF);
    EXPECT_EQ(io.Params.Width, c.width) << c.args;
    EXPECT_EQ(io.Params.Height, c.height) << c.args;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.args;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.alpha ? 4 : 3) << c.args;
    EXPECT_EQ(io.Params.ImageCount, 1);
    // The default read must equal avifdec's output once the case's ops are applied to it.
    EXPECT_EQ(MaxDiff(ToRGBA(*io.IEBitmap()), Avifdec(out, dir.file("ref.png"), 0, c.ops)), 0) << c.args;
    // Only 10- and 12-bit cases go on to the deep read.
    if (c.bits == 8) continue;
    // Deep pictures keep their depth when asked, turned the same way (libavif's 8- and 16-bit
    // conversions upsample chroma by different routes: a level or two apart).
    TImageIO wide;
    // Both 10- and 12-bit files are expected as ieRGB48.
    wide.NativePixelFormat = true;
    ASSERT_TRUE(wide.LoadFile(out)) << c.args;
    ASSERT_EQ(wide.IEBitmap()->PixelFormat(), ieRGB48) << c.args;
    EXPECT_EQ(wide.IEBitmap()->Width(), c.width);
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
      const auto* w = reinterpret_cast<const uint16_t*>(wide.IEBitmap()->Scanline(y));
      const uint8_t* e = io.IEBitmap()->Scanline(y);
      for (int x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(int(w[x * 3 + ch] >> 8) - int(e[x * 3 + 2 - ch])));
    }
    EXPECT_LE(worst, 2) << c.args;
  }
}

// A camera JPEG stored turned: avifenc moves its EXIF orientation into the file's rotation and keeps
// the EXIF. The picture is turned once, and the metadata comes along.
TEST(AvifLibavif, CameraOrientationTurnsOnceAndMetadataComesAlong) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg"), out = dir.file("camera.avif");
  // Orientation 6 is the EXIF value for a picture to be turned 90 degrees clockwise; a missing
  // helper tool skips the test.
  if (!CameraJpeg(jpg, 64, 48) || !Exiftool("-Orientation#=6", jpg)) GTEST_SKIP() << "exiftool missing";
  ASSERT_TRUE(Avifenc("-y 444", Shell(jpg), out));
  TImageIO io;
  // With the turn applied, the 64 x 48 source reads as 48 x 64 and the orientation reads 1, so
  // nothing turns it again.
  io.Params.AdjustOrientation = true;
  ASSERT_TRUE(io.LoadFile(out));
  EXPECT_EQ(io.Params.Width, 48);
  EXPECT_EQ(io.Params.Height, 64);
  EXPECT_EQ(io.Params.Orientation, 1);
  // The camera JPEG's EXIF make and XMP text must survive avifenc.
  EXPECT_EQ(io.Params.Exif.Make, "Kamera");
  EXPECT_NE(io.Params.XmpText.find("Harbour"), std::string::npos);
  EXPECT_EQ(MaxDiff(ToRGBA(*io.IEBitmap()), Avifdec(out, dir.file("ref.png"), 0, "-rotate 90")), 0);
}

TEST(AvifLibavif, ImageSequencesGiveTheirFramesWithOrWithoutAStillImage) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  TempDir dir;
  // Shifts of 0, 60 and 120 make the three frames visibly different.
  const std::string frames = Shell(PatternPng(dir, "a.png", 40, 30, true)) + " " +
                             Shell(PatternPng(dir, "b.png", 40, 30, true, 60)) + " " +
                             Shell(PatternPng(dir, "c.png", 40, 30, true, 120));
  const std::string both = dir.file("both.avif"), alone = dir.file("alone.avif");
  ASSERT_TRUE(Avifenc("-y 420 --min 0 --max 10", frames, both));
  const std::vector<uint8_t> original = ReadBytes(both);
  WriteBytes(alone, WithoutStillImage(original));
  // An unchanged file means there was no meta box or avif brand to rewrite.
  ASSERT_NE(ReadBytes(alone), original) << "avifenc wrote no still image to take out";
  for (const std::string& file : {both, alone}) {
    EXPECT_EQ(DetectFileType(file, true), ioAVIF) << file;
    RefImage first;
    // Index 2 is the last of the three frames.
    for (int index : {0, 2}) {
      TImageIO io;
      io.Params.ImageIndex = index;
      ASSERT_TRUE(io.LoadFile(file)) << file << " frame " << index;
      EXPECT_EQ(io.Params.ImageCount, 3);
      EXPECT_EQ(io.Params.SamplesPerPixel, 4);
      const RefImage ours = ToRGBA(*io.IEBitmap());
      EXPECT_EQ(MaxDiff(ours, Avifdec(file, dir.file("ref.png"), index)), 0) << file << " frame " << index;
      if (index == 0) first = ours;
      else EXPECT_GT(MaxDiff(ours, first), 40) << "a different frame";
    }
    TImageIO beyond;
    // Index 3 is one past the last frame.
    beyond.Params.ImageIndex = 3;
    EXPECT_FALSE(beyond.LoadFile(file));
  }
  // The sequence-only file is also damaged and read, expected to give 0.
  EXPECT_EQ(ReadDamaged(ReadBytes(alone), ioAVIF), 0);
}

TEST(AvifLibavif, DamagedFilesEndCleanly) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  TempDir dir;
  const std::string out = dir.file("d.avif");
  // Depth, mirror, crop and alpha come together in the one file that gets damaged.
  ASSERT_TRUE(Avifenc("-d 10 --imir 1 --crop 8,8,32,16 -y 444", Shell(PatternPng(dir, "p.png", 48, 32, true)), out));
  const std::vector<uint8_t> good = ReadBytes(out);
  EXPECT_EQ(ReadDamaged(good, ioAVIF), 0);
  TImageIO ok;
  // The undamaged file must still load from memory with its type given.
  EXPECT_TRUE(ok.LoadFromBuffer(good.data(), int64_t(good.size()), ioAVIF));
}

#ifdef IE_TEST_AOM

namespace {

// Luma ramps from 40 by less than 150 across and less than 40 down, so it stays below 256; chroma
// planes are (w + 1) / 2 by (h + 1) / 2 and are filled even for monochrome.
avif_fixtures::Planes Picture(int w, int h, bool mono) {
  avif_fixtures::Planes p;
  p.w = w;
  p.h = h;
  p.mono = mono;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.y.push_back(uint8_t(40 + (x * 150) / w + (y * 40) / h));
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      p.u.push_back(uint8_t(100 + x));
      p.v.push_back(uint8_t(160 - y));
    }
  return p;
}

}  // namespace

// Alpha coded in limited range (16 opaque-less to 235 opaque): opaque must read 255, not 235.
TEST(AvifLibavif, LimitedRangeAlphaIsExpanded) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  using namespace avif_fixtures;
  Planes a = Picture(48, 32, true);
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) a.y[size_t(y * a.w + x)] = x < 16 ? 235 : x < 32 ? 126 : 16;
  // The colour is coded in full range and only the alpha in limited range.
  Item color{EncodeAv1(Picture(48, 32, false), false), 48, 32, {}};
  Item alpha{EncodeAv1(a, true), 48, 32, {}};
  ASSERT_FALSE(color.av1.data.empty());
  ASSERT_FALSE(alpha.av1.data.empty());
  TempDir dir;
  const std::string file = dir.file("limited.avif");
  WriteBytes(file, Mux(color, alpha));
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(file));
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  TIEBitmap& alphaPlane = *io.IEBitmap()->AlphaChannel();
  // Row 5 is sampled at columns 3, 20 and 40, one in each band.
  EXPECT_EQ(alphaPlane.Scanline(5)[3], 255);
  EXPECT_NEAR(alphaPlane.Scanline(5)[20], 128, 1);
  EXPECT_EQ(alphaPlane.Scanline(5)[40], 0);
  const RefImage ours = ToRGBA(*io.IEBitmap()), ref = Avifdec(file, dir.file("ref.png"));
  EXPECT_EQ(AlphaMaxDiff(ours, ref), 0);
  EXPECT_EQ(MaxDiff(ours, ref), 0);
}

// Two spatial layers, the first at half size: the layer the file selects is the picture, whatever
// the full stack decodes to.
TEST(AvifLibavif, LayeredImageShowsItsSelectedLayer) {
  if (!HaveAvifTools()) GTEST_SKIP() << "libavif tools missing";
  using namespace avif_fixtures;
  // Both layers land in the one temporal unit.
  const Av1 layers = EncodeAv1(Picture(64, 48, false), false, 2);
  ASSERT_FALSE(layers.data.empty());
  TempDir dir;
  struct Case {
    int layer, width, height;
  } cases[] = {{0, 32, 24}, {1, 64, 48}};
  for (const Case& c : cases) {
    const std::string file = dir.file("layered.avif");
    // A1op and Lsel follow av1C as essential properties; the empty alpha item leaves a one-item
    // file.
    WriteBytes(file, Mux(Item{layers, c.width, c.height, {A1op(0), Lsel(c.layer)}}, Item{}));
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(file)) << "layer " << c.layer;
    EXPECT_EQ(io.Params.Width, c.width);
    EXPECT_EQ(io.Params.Height, c.height);
    EXPECT_EQ(io.Params.ImageCount, 1);
    const RefImage ref = Avifdec(file, dir.file("ref.png"));
    // avifdec must honour the selection too, or the comparison would not test it.
    ASSERT_EQ(ref.width, c.width);
    EXPECT_EQ(MaxDiff(ToRGBA(*io.IEBitmap()), ref), 0) << "layer " << c.layer;
  }
}

// A flat picture packs into a few hundred bytes: beyond the free allowance such a file cannot back
// its bitmap, whether its container says the size or understates it.
TEST(AvifLibavif, PicturesTheFileCannotBackAreRefused) {
  using namespace avif_fixtures;
  // Flat content makes the 1024 x 768 stream small.
  Planes flat = Picture(1024, 768, false);
  std::fill(flat.y.begin(), flat.y.end(), 90);
  std::fill(flat.u.begin(), flat.u.end(), 128);
  std::fill(flat.v.begin(), flat.v.end(), 128);
  const Av1 av1 = EncodeAv1(flat, false);
  ASSERT_FALSE(av1.data.empty());
  // The understated file claims 16 x 16 in ispe while the stream codes 1024 x 768.
  const Bytes honest = Mux(Item{av1, 1024, 768, {}}, Item{}), understated = Mux(Item{av1, 16, 16, {}}, Item{});
  ASSERT_LT(honest.size(), 2000u);
  {
    TImageIO io;
    // Without a lowered allowance the honest file loads at full width.
    ASSERT_TRUE(io.LoadFromBuffer(honest.data(), int64_t(honest.size()), ioAVIF));
    EXPECT_EQ(io.IEBitmap()->Width(), 1024);
  }
  GlobalsGuard guard;
  // 256 << 10 is 262144 bytes, well under 1024 * 768 * 3 = 2359296 for an RGB bitmap.
  IEGlobalSettings().FreeAllocation = int64_t(256) << 10;
  for (const Bytes* file : {&honest, &understated}) {
    TImageIO io;
    // Both are refused: the true size cannot be backed by so few bytes, and the 16 x 16 claim does
    // not hide the stream's real size.
    EXPECT_FALSE(io.LoadFromBuffer(file->data(), int64_t(file->size()), ioAVIF));
  }
}

#endif  // IE_TEST_AOM
