// Reading: what the params learn from a file and the reading options.
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/codecs/jpeg/jpeg_markers.h"
#include "imaging/codecs/jpeg/jpegx.h"
#include "imaging/core/globals.h"
#include "imaging/core/progress.h"
#include "tests/codecs/jpeg/jpeg_testutil.h"

#if __has_include(<lcms2.h>)
#include <lcms2.h>
// Defined only when the colour-management library's header is present. It gates the part of the
// R03 test that opens the built-in profile and reads its colorant and curve tags.
#define HAVE_LCMS_HEADER 1
#endif

namespace fs = std::filesystem;
using namespace jpegtest;

namespace {

// Builds the path of a named file in the jpeg folder of the test corpus.
std::string Corpus(const std::string& name) { return (testutil::CorpusDir() / "jpeg" / name).string(); }

// A small JPEG written by our own writer, with extra markers.
std::vector<uint8_t> SmallJpeg(std::vector<TIEJpegMarker> markers = {}, int w = 32, int h = 24) {
  // Encoded with our own writer, so the stream starts with the writer's JFIF APP0, which
  // SetDensity asserts on. FillPhoto gives the content, and any markers passed in are moved into
  // the params the writer emits.
  TImageIO io;
  FillPhoto(*io.IEBitmap(), w, h);
  io.Params.JpegMarkers = std::move(markers);
  return Encode(io);
}

// Sets the JFIF density fields of a stream that starts with our writer's JFIF APP0.
void SetDensity(std::vector<uint8_t>& f, uint8_t unit, uint16_t x, uint16_t y) {
  // Offsets count from the start of the stream. SOI (2 bytes), the APP0 marker (2) and its length
  // (2) put the identifier at 6. After the five identifier bytes and two version bytes, the unit
  // sits at 13 and the X and Y densities at 14 and 16. ASSERT only leaves this helper, so a
  // failure skips the patch but not the caller.
  ASSERT_EQ(std::memcmp(&f[6], "JFIF", 4), 0);
  f[13] = unit;
  // Densities are big-endian 16-bit values, so 300 becomes 0x01 then 0x2C.
  f[14] = uint8_t(x >> 8);
  f[15] = uint8_t(x);
  f[16] = uint8_t(y >> 8);
  f[17] = uint8_t(y);
}

// Wraps a built EXIF block as the payload of an APP1 marker. The blob, when given, goes to
// BuildExif with the directories; the thumbnail test uses it for an embedded JPEG.
TIEJpegMarker ExifMarker(std::vector<ExifDir> dirs, const std::vector<uint8_t>& blob = {}) {
  return {kMarkerAPP1, BuildExif(dirs, blob)};
}

// One directory with the X and Y resolution as single rationals (type 5) over 1, and the unit as a
// short (type 3). The cases below read unit 2 as inches and unit 3 as centimetres.
ExifDir ResolutionIfd(uint32_t x, uint32_t y, uint16_t unit) {
  return {{{0x11A, 5, 1, Rational(x, 1)}, {0x11B, 5, 1, Rational(y, 1)}, {0x128, 3, 1, Short(unit)}}};
}

// Reads a byte buffer with the format forced to JPEG rather than detected.
bool Load(TImageIO& io, const std::vector<uint8_t>& f) { return io.LoadFromBuffer(f.data(), int64_t(f.size()), ioJPEG); }

}  // namespace

// Dots per centimetre are multiplied by 2.54: 100 gives 254, 50 gives 127, and EXIF 200 gives 508.
// Per the cases, a JFIF unit with nonzero density wins over EXIF. Unit 0 (aspect ratio only) falls
// through to EXIF. With neither, or with a zero density, the result is 300.
TEST(JpegRead, ResolutionFromJfifAndExif) {
  struct Case {
    const char* what;
    uint8_t unit;
    uint16_t x, y;
    std::vector<TIEJpegMarker> markers;
    int dpiX, dpiY;
  };
  const std::vector<Case> cases = {
      {"dots per cm", 2, 100, 50, {}, 254, 127},
      {"dots per inch", 1, 72, 96, {}, 72, 96},
      {"aspect only, no EXIF: library default", 0, 1, 1, {}, 300, 300},
      {"zero density: library default", 1, 0, 0, {}, 300, 300},
      {"aspect only, EXIF in cm", 0, 1, 1, {ExifMarker({ResolutionIfd(200, 100, 3)})}, 508, 254},
      {"aspect only, EXIF in inches", 0, 1, 1, {ExifMarker({ResolutionIfd(240, 240, 2)})}, 240, 240},
      {"JFIF density wins over EXIF", 1, 150, 150, {ExifMarker({ResolutionIfd(72, 72, 2)})}, 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The density is patched into the encoded bytes afterwards, replacing what the writer put in
    // its own JFIF header. Each case therefore reads exactly the unit and densities listed.
    std::vector<uint8_t> f = SmallJpeg(c.markers);
    SetDensity(f, c.unit, c.x, c.y);
    TImageIO io;
    ASSERT_TRUE(Load(io, f));
    EXPECT_EQ(io.Params.DpiX, c.dpiX);
    EXPECT_EQ(io.Params.DpiY, c.dpiY);
  }
  // The same rules on camera files: no JFIF header, resolution only in EXIF.
  TImageIO io;
  // These files have no JFIF header, so EXIF alone decides. 200 dots per cm gives 508, and a file
  // without resolution in EXIF gives the default 300.
  ASSERT_TRUE(io.LoadFile(Corpus("exif-200dpcm.jpg")));
  EXPECT_EQ(io.Params.DpiX, 508);
  ASSERT_TRUE(io.LoadFile(Corpus("no-dpi-in-exif.jpg")));
  EXPECT_EQ(io.Params.DpiX, 300);
}

// With JpegScale 0, the Width and Height set before the load act as the wanted size. The reader
// takes the largest divisor whose result still covers it on both sides. 3200x2400 divides by 8 to
// exactly 400x300. For 3000x2400, 8 would give 375 wide, under 400, so 4 is used (750x600). A
// width of 399 is already under 400 at half size, so 1 is used.
TEST(JpegRead, ScaleZeroPicksTheLargestReductionThatKeepsTheWantedSize) {
  struct Case {
    int w, h, outW, outH, used;
  };
  for (const Case& c : {Case{3200, 2400, 400, 300, 8}, Case{3000, 2400, 750, 600, 4}, Case{399, 300, 399, 300, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TImageIO writer;
    writer.IEBitmap()->Allocate(c.w, c.h, ie24RGB);
    writer.IEBitmap()->Fill(0x336699);
    std::vector<uint8_t> f = Encode(writer);
    TImageIO io;
    io.Params.JpegScale = 0;
    io.Params.Width = 400;
    io.Params.Height = 300;
    ASSERT_TRUE(Load(io, f));
    EXPECT_EQ(io.IEBitmap()->Width(), c.outW);
    EXPECT_EQ(io.IEBitmap()->Height(), c.outH);
    EXPECT_EQ(io.Params.JpegScaleUsed, c.used);
    // StoredWidth keeps the file's full width even though the bitmap is reduced.
    EXPECT_EQ(io.Params.StoredWidth, c.w);
  }
}

// ShrinkToWidth/Height pick the greatest reduction whose size, rounded up, still covers the target
// on both sides. ShrunkFrom records the full size only when a reduction was used. Traced:
// 3000x2400 for 750x601 fits at 1/4 in width, but 600 < 601 in height, so 1/2 gives 1500x1200.
// 1001x999 at 1/4 rounds up to 251x250, while 1/8 would give 126 wide. A zero target side disables
// shrinking, and an explicit JpegScale other than 1 takes precedence.
TEST(JpegRead, ShrinkOnLoadDecodesAtTheSmallestScaleThatKeepsTheTarget) {
  struct Case {
    const char* what;
    int w, h, targetW, targetH;
    uint8_t scale;  // JpegScale
    int outW, outH, fromW, fromH;
  };
  const std::vector<Case> cases = {
      {"eighth", 3200, 2400, 400, 300, 1, 400, 300, 3200, 2400},
      {"the tighter side decides", 3000, 2400, 750, 601, 1, 1500, 1200, 3000, 2400},
      {"less than half: whole", 3000, 2000, 1501, 1000, 1, 3000, 2000, 0, 0},
      {"odd sizes round up", 1001, 999, 250, 249, 1, 251, 250, 1001, 999},
      {"no target: whole", 800, 600, 0, 300, 1, 800, 600, 0, 0},
      {"an explicit scale wins", 800, 600, 100, 75, 2, 400, 300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImageIO writer;
    FillPhoto(*writer.IEBitmap(), c.w, c.h);
    const std::vector<uint8_t> f = Encode(writer);
    TImageIO io;
    io.Params.JpegScale = c.scale;
    io.Params.ShrinkToWidth = c.targetW;
    io.Params.ShrinkToHeight = c.targetH;
    ASSERT_TRUE(Load(io, f));
    EXPECT_EQ(io.IEBitmap()->Width(), c.outW);
    EXPECT_EQ(io.IEBitmap()->Height(), c.outH);
    EXPECT_EQ(io.Params.ShrunkFromWidth, c.fromW);
    EXPECT_EQ(io.Params.ShrunkFromHeight, c.fromH);
    // The reader's fields stay with this read only.
    io.Params.ShrinkToWidth = io.Params.ShrinkToHeight = 0;
    // Clearing the target and reading again must bring ShrunkFrom back to 0, so these fields are
    // not carried from one read into the next.
    ASSERT_TRUE(Load(io, f));
    EXPECT_EQ(io.Params.ShrunkFromWidth, 0);
  }
  // Turned upright afterwards: the target is for the upright image.
  TIEJpegMarker orientation6 = ExifMarker({ExifDir{{{0x112, 3, 1, Short(6)}}}});
  // Orientation 6 swaps the sides, so the stored 800x400 image is 400x800 upright. The 100x200
  // target is measured against that, which allows 1/4, and ShrunkFrom reports the upright size.
  const std::vector<uint8_t> f = SmallJpeg({orientation6}, 800, 400);
  TImageIO io;
  io.Params.AdjustOrientation = true;
  io.Params.ShrinkToWidth = 100;
  io.Params.ShrinkToHeight = 200;
  ASSERT_TRUE(Load(io, f));
  EXPECT_EQ(io.IEBitmap()->Width(), 100);
  EXPECT_EQ(io.IEBitmap()->Height(), 200);
  EXPECT_EQ(io.Params.ShrunkFromWidth, 400);
  EXPECT_EQ(io.Params.ShrunkFromHeight, 800);
}

// JpegScale codes map 2 to 1/2, 3 to 1/4 and 4 to 1/8, matched against djpeg's -scale options. The
// out-of-range code 9 gives full size with JpegScaleUsed 1. Params.Width then equals the width
// djpeg produces.
TEST(JpegRead, FixedScalesMatchTheReferenceDecoder) {
  struct Case {
    const char* file;
    uint8_t scale;
    const char* flag;
    int used;
  };
  for (const Case& c : {Case{"testorig.jpg", 2, "-scale 1/2", 2}, Case{"3.jpg", 3, "-scale 1/4", 4},
                        Case{"tuba_restart_prog.jpg", 4, "-scale 1/8", 8}, Case{"hopper_gray.jpg", 9, "", 1}}) {
    SCOPED_TRACE(c.file);
    TImageIO io;
    io.Params.JpegScale = c.scale;
    ASSERT_TRUE(io.LoadFile(Corpus(c.file)));
    EXPECT_EQ(io.Params.JpegScaleUsed, c.used);
    testutil::RefImage ref = Djpeg(Corpus(c.file), c.flag);
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), ref), 0);
    EXPECT_EQ(io.Params.Width, ref.width);
  }
}

// JpegDctMethod 1 and 2 select the fast integer and the floating-point inverse DCT. Each must
// match djpeg run with the same -dct option exactly.
TEST(JpegRead, DctMethodsMatchTheReferenceDecoder) {
  for (auto [method, flag] : {std::pair<uint8_t, const char*>{1, "-dct fast"}, {2, "-dct float"}}) {
    SCOPED_TRACE(flag);
    TImageIO io;
    io.Params.JpegDctMethod = method;
    ASSERT_TRUE(io.LoadFile(Corpus("testorig.jpg")));
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(Corpus("testorig.jpg"), flag)), 0);
  }
}

// With NativePixelFormat, a one-component stream stays an 8-bit grey bitmap. ToRGB widens it only
// for the comparison with djpeg.
TEST(JpegRead, NativeGrayStaysOneByte) {
  TImageIO io;
  io.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFile(Corpus("hopper_gray.jpg")));
  ASSERT_EQ(int(io.IEBitmap()->PixelFormat()), int(ie8g));
  EXPECT_EQ(io.Params.JpegColorSpace, 1);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(Corpus("hopper_gray.jpg"))), 0);
}

// Rotated like an independent decoder's auto-orientation; the params then say "normal".
TEST(JpegRead, AdjustOrientationTurnsTheImageUpright) {
  // ImageMagick's convert provides the auto-oriented reference, which djpeg cannot produce.
  ASSERT_TRUE(testutil::HaveTool("/usr/bin/convert"));
  for (int o : {2, 3, 5, 6, 8}) {
    const std::string path = Corpus("hopper_orientation_" + std::to_string(o) + ".jpg");
    SCOPED_TRACE(path);
    TImageIO plain;
    // A plain read reports the file's orientation but leaves the pixels as stored, which is what
    // djpeg outputs.
    ASSERT_TRUE(plain.LoadFile(path));
    EXPECT_EQ(plain.Params.Orientation, o);
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*plain.IEBitmap()), Djpeg(path)), 0);

    TImageIO io;
    io.Params.AdjustOrientation = true;
    ASSERT_TRUE(io.LoadFile(path));
    EXPECT_EQ(io.Params.Orientation, 1);
    testutil::RefImage ref;
    ASSERT_TRUE(testutil::DecodeWith("/usr/bin/convert " + testutil::Shell(path) + " -auto-orient ppm:-", ref));
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), ref), 0);
  }
  // An orientation left over from the previous file does not stick to the next one.
  TImageIO io;
  // The same TImageIO is reused. After an orientation-6 file, a file without that tag must report
  // 1, so the value is not carried between reads.
  ASSERT_TRUE(io.LoadFile(Corpus("hopper_orientation_6.jpg")));
  ASSERT_TRUE(io.LoadFile(Corpus("testorig.jpg")));
  EXPECT_EQ(io.Params.Orientation, 1);
}

TEST(JpegRead, ThumbnailFromExif) {
  // Uncompressed RGB thumbnail: the strip of the camera's IFD1, 80 x 60 at TIFF offset 648.
  {
    // The raw RGB thumbnail is located by hand to serve as the reference. The identifier and its
    // two NUL bytes take 6 bytes before the TIFF header, and the strip starts 648 bytes into that
    // header.
    const std::string path = Corpus("exif-rgb-thumbnail-sony-d700.jpg");
    std::vector<uint8_t> file = IEReadWholeFile(path);
    // The literal has six chars (the written NUL plus the terminator). Dropping the last one
    // searches for E, x, i, f, NUL.
    auto exif = std::search(file.begin(), file.end(), std::begin("Exif\0"), std::end("Exif\0") - 1);
    ASSERT_NE(exif, file.end());
    const uint8_t* strip = &*exif + 6 + 648;
    TImageIO io;
    io.Params.ReadThumbnail = true;
    ASSERT_TRUE(io.LoadFile(path));
    TIEBitmap& bmp = *io.IEBitmap();
    ASSERT_EQ(bmp.Width(), 80);
    ASSERT_EQ(bmp.Height(), 60);
    int worst = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        TRGB c = bmp.GetPixelRGB(x, y);
        // The strip is packed row-major at 3 bytes per pixel, so pixel (x, y) starts at (y*80 +
        // x)*3.
        const uint8_t* s = strip + (y * 80 + x) * 3;
        worst = std::max({worst, std::abs(c.r - s[0]), std::abs(c.g - s[1]), std::abs(c.b - s[2])});
      }
    EXPECT_EQ(worst, 0);
    // StoredWidth still reports 672 while the bitmap holds the 80-pixel thumbnail.
    EXPECT_EQ(io.Params.StoredWidth, 672);
  }
  // A JPEG thumbnail in IFD1 decodes like the reference decoder decodes those bytes.
  {
    TImageIO small;
    FillPhoto(*small.IEBitmap(), 16, 12, 5);
    std::vector<uint8_t> thumb = Encode(small);
    ExifDir ifd0 = ResolutionIfd(72, 72, 2);
    // Chains IFD0 on to the thumbnail directory, making it IFD1.
    ifd0.next = 1;
    // The thumbnail directory has compression 6 (JPEG), an offset entry and a length entry; Put32
    // then writes the encoded thumbnail's size into the length.
    ExifDir ifd1{{{0x103, 3, 1, Short(6)}, {0x201, 4, 1, {}, -1, true}, {0x202, 4, 1, {}}}};
    jpegtest::Put32(ifd1.entries[2].value, uint32_t(thumb.size()));
    std::vector<uint8_t> f = SmallJpeg({ExifMarker({ifd0, ifd1}, thumb)}, 64, 48);
    TImageIO io;
    io.Params.ReadThumbnail = true;
    ASSERT_TRUE(Load(io, f));
    testutil::TempDir tmp;
    // The same thumbnail bytes are written out so djpeg can decode them as the reference.
    WriteFile(tmp.file("t.jpg"), thumb);
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(tmp.file("t.jpg"))), 0);
    ASSERT_NE(io.Params.ExifThumbnail, nullptr);
  }
  // No usable thumbnail (none, or a 28-byte stub): the image itself.
  for (const char* name : {"testorig.jpg", "FujiFilm.jpg"}) {
    SCOPED_TRACE(name);
    TImageIO io;
    io.Params.ReadThumbnail = true;
    ASSERT_TRUE(io.LoadFile(Corpus(name)));
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(Corpus(name))), 0);
  }
}

TEST(JpegRead, ProfilesAreCollectedFromTheirChunks) {
  // Each corpus file our reader loads is compared with the profile djpeg extracts with -icc. A
  // file without one must leave InputICCProfile empty.
  ASSERT_TRUE(testutil::HaveTool("djpeg"));
  testutil::TempDir tmp;
  int withProfile = 0;
  for (const fs::path& f : testutil::CorpusFiles("jpeg")) {
    TImageIO io;
    if (!io.LoadFile(f.string())) continue;
    SCOPED_TRACE(f.filename().string());
    std::string icc;
    std::string out = tmp.file("p.icc");
    // Removing the previous output first matters because the check below only asks whether the
    // file exists and is non-empty. Otherwise an earlier file's profile could be counted again.
    fs::remove(out);
    // The reference reads the markers of lossless and 12-bit files once their frame says 8 bits.
    std::string source = f.string();
    std::vector<uint8_t> bytes = IEReadWholeFile(source);
    // For lossless and 12-bit frames, a copy is patched. The precision byte after the marker and
    // two-byte length is set to 8, and the marker becomes SOF1, so the 8-bit library reads far
    // enough to reach the markers.
    const TJpegxFrameKind kind = JpegxFrameKind(bytes.data(), bytes.size());
    if (kind.NeedsOwnDecoder()) {
      const uint8_t sof[2] = {0xFF, uint8_t(kind.Sof)};
      auto at = std::search(bytes.begin(), bytes.end(), sof, sof + 2);
      ASSERT_NE(at, bytes.end());
      at[4] = 8;
      at[1] = 0xC1;
      source = tmp.file("eight.jpg");
      WriteFile(source, bytes);
    }
    // djpeg's exit status and pixel output are ignored; only the profile file matters.
    testutil::Run("djpeg -icc " + testutil::Shell(out) + " " + testutil::Shell(source) + " >/dev/null 2>&1");
    if (fs::exists(out) && fs::file_size(out) > 0) {
      std::vector<uint8_t> ref = IEReadWholeFile(out);
      // The profile must appear with the same bytes both in the params and on the bitmap.
      EXPECT_EQ(io.Params.InputICCProfile.Raw, ref);
      EXPECT_EQ(io.IEBitmap()->ColorProfile.Raw, ref);
      ++withProfile;
    } else if (f.filename() == "icc-after-SOF.jpg") {
      // Two chunks both claiming to be 1 of 1: the first complete profile is taken.
      EXPECT_EQ(std::string(io.Params.InputICCProfile.Raw.begin(), io.Params.InputICCProfile.Raw.end()), "profile");
    } else {
      EXPECT_TRUE(io.Params.InputICCProfile.Empty());
    }
  }
  // At least 10 files must have had a profile, so the comparison above does not pass with nothing
  // compared.
  EXPECT_GE(withProfile, 10);
  // A file without a profile read into the same buffer drops the previous file's profile.
  TImageIO io;
  // cat.jpg has a profile and testorig.jpg has none. Loading them in turn into one TImageIO must
  // clear the bitmap's profile.
  ASSERT_TRUE(io.LoadFile(Corpus("cat.jpg")));
  ASSERT_FALSE(io.IEBitmap()->ColorProfile.Empty());
  ASSERT_TRUE(io.LoadFile(Corpus("testorig.jpg")));
  EXPECT_TRUE(io.IEBitmap()->ColorProfile.Empty());
}

// The expected list is rebuilt from the raw segments. COM and APP0 to APP15 are kept, the first
// APP0 is skipped, and each payload drops the marker and length bytes (the segment's first 4). Our
// list must match it entry by entry in count, type and data.
TEST(JpegRead, MarkersAreKeptInFileOrderWithoutTheFirstApp0) {
  for (const char* name : {"ExifTool.jpg", "jfif-jfxx-thumbnail-olympus-d320l.jpg", "icc-after-SOF.jpg"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = IEReadWholeFile(Corpus(name));
    std::vector<TIEJpegMarker> expected;
    bool firstApp0 = true;
    for (const Segment& s : Segments(file)) {
      bool kept = s.code == kMarkerCOM || (s.code >= 0xE0 && s.code <= 0xEF);
      if (!kept) continue;
      if (s.code == kMarkerAPP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      expected.push_back({s.code, std::vector<uint8_t>(s.bytes.begin() + 4, s.bytes.end())});
    }
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(Corpus(name)));
    ASSERT_EQ(io.Params.JpegMarkers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(io.Params.JpegMarkers[i].Type, expected[i].Type) << i;
      EXPECT_EQ(io.Params.JpegMarkers[i].Data, expected[i].Data) << i;
    }
  }
}

TEST(JpegRead, MetadataContainers) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(Corpus("exif-xmp-metadata.jpg")));
  EXPECT_NE(io.Params.XmpText.find("<x:xmpmeta"), std::string::npos);
  ASSERT_TRUE(io.LoadFile(Corpus("iptc.jpg")));
  ASSERT_EQ(io.Params.IptcRecords.size(), 1u);
  // The single record must begin at the 13-character identifier itself.
  EXPECT_EQ(std::string(io.Params.IptcRecords[0].begin(), io.Params.IptcRecords[0].begin() + 13), "Photoshop 3.0");
  EXPECT_TRUE(io.Params.Exif.HasData);
  ASSERT_TRUE(io.LoadFile(Corpus("Nikon.jpg")));
  EXPECT_EQ(io.Params.Exif.Make, "NIKON");
  EXPECT_EQ(io.Params.Exif.InteropIndex, "R98");
  EXPECT_TRUE(io.Params.XmpText.empty());  // cleared before every read
}

// An EXIF chain runs from IFD0 through the Exif IFD to the interoperability IFD, which carries the
// index R03 (count 4 with its NUL). ExifR03Handling 0 leaves the profile out. With 1 or 2,
// InputICCProfile is filled and the bitmap's profile is valid.
TEST(JpegRead, R03FilesGetTheBuiltInProfile) {
  if (IER03Profile().empty()) GTEST_SKIP() << "built without a colour-management engine";
  ExifDir ifd0 = ResolutionIfd(72, 72, 2);
  ifd0.entries.push_back({0x8769, 4, 1, {}, 1});
  ExifDir exifIfd{{{0xA005, 4, 1, {}, 2}}};
  ExifDir interop{{{0x0001, 2, 4, Ascii("R03")}}};
  const std::vector<uint8_t> f = SmallJpeg({ExifMarker({ifd0, exifIfd, interop})});
  // The global is saved and restored after the loop so later tests see the setting they started
  // with.
  uint8_t saved = IEGlobalSettings().ExifR03Handling;
  for (uint8_t handling : {0, 1, 2}) {
    SCOPED_TRACE(int(handling));
    IEGlobalSettings().ExifR03Handling = handling;
    TImageIO io;
    ASSERT_TRUE(Load(io, f));
    EXPECT_EQ(io.Params.Exif.InteropIndex, "R03");
    EXPECT_EQ(io.Params.InputICCProfile.Empty(), handling == 0);
    EXPECT_EQ(io.IEBitmap()->ColorProfile.IsValid(), handling != 0);
  }
  IEGlobalSettings().ExifR03Handling = saved;

#ifdef HAVE_LCMS_HEADER
  // The colorants (adapted to the D50 connection space) are the published ones of the space.
  const std::vector<uint8_t>& p = IER03Profile();
  // The profile bytes are opened with the colour-management library so their content is checked,
  // not just their presence.
  cmsHPROFILE h = cmsOpenProfileFromMem(p.data(), cmsUInt32Number(p.size()));
  ASSERT_NE(h, nullptr);
  struct Want {
    cmsTagSignature sig;
    double X, Y, Z;
  };
  for (const Want& w : {Want{cmsSigRedColorantTag, 0.6097, 0.3111, 0.0195},
                        Want{cmsSigGreenColorantTag, 0.2053, 0.6257, 0.0609},
                        Want{cmsSigBlueColorantTag, 0.1492, 0.0632, 0.7446}}) {
    auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(h, w.sig));
    ASSERT_NE(xyz, nullptr);
    EXPECT_NEAR(xyz->X, w.X, 0.0015);
    EXPECT_NEAR(xyz->Y, w.Y, 0.0015);
    EXPECT_NEAR(xyz->Z, w.Z, 0.0015);
  }
  auto* trc = static_cast<cmsToneCurve*>(cmsReadTag(h, cmsSigRedTRCTag));
  ASSERT_NE(trc, nullptr);
  // The red tone curve is checked as a single gamma: 563/256 ≈ 2.199, within 0.01.
  EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), 563.0 / 256.0, 0.01);
  cmsCloseProfile(h);
#endif
}

// Cut to 60% of its bytes, the file still loads, and the missing data produces warnings. The
// bitmap keeps its full 149 rows and equals djpeg's decode of the same cut file, so rows past the
// cut are filled the same way.
TEST(JpegRead, TruncatedFileFinishesWithWarnings) {
  std::vector<uint8_t> f = IEReadWholeFile(Corpus("testorig.jpg"));
  f.resize(f.size() * 6 / 10);
  testutil::TempDir tmp;
  WriteFile(tmp.file("cut.jpg"), f);
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(tmp.file("cut.jpg")));
  EXPECT_GT(io.Params.JpegWarningCount, 0);
  EXPECT_EQ(io.IEBitmap()->Height(), 149);
  EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(tmp.file("cut.jpg"))), 0);
}

TEST(JpegRead, WarningsAreCountedWithTheLastCode) {
  TImageIO io;
  // This file has bytes between segments, which the library reports as JWRN_EXTRANEOUS_DATA.
  // JpegWarningCode holds the last code reported.
  ASSERT_TRUE(io.LoadFile(Corpus("0x00-to-0xFF-between-segments.jpg")));
  EXPECT_GT(io.Params.JpegWarningCount, 0);
  EXPECT_EQ(io.Params.JpegWarningCode, JWRN_EXTRANEOUS_DATA);
  // A clean file read into the same TImageIO resets both count and code to 0.
  ASSERT_TRUE(io.LoadFile(Corpus("testorig.jpg")));
  EXPECT_EQ(io.Params.JpegWarningCount, 0);
  EXPECT_EQ(io.Params.JpegWarningCode, 0);
}

// ReadFileParams fills the header fields only. The bitmap allocated beforehand stays 3 pixels
// wide, while the params get the file type, progressive flag, colour space and the scale used for
// the requested JpegScale 2.
TEST(JpegRead, ParamsOnlyLeavesThePixelsAlone) {
  TImageIO io;
  io.IEBitmap()->Allocate(3, 3, ie8g);
  io.Params.JpegScale = 2;
  io.ReadFileParams(Corpus("3.jpg"));
  EXPECT_EQ(io.Params.FileType, ioJPEG);
  EXPECT_EQ(io.Params.Width, 650);
  EXPECT_EQ(io.Params.Height, 470);
  EXPECT_EQ(io.Params.JpegScaleUsed, 2);
  EXPECT_TRUE(io.Params.JpegProgressive);
  EXPECT_EQ(io.Params.JpegColorSpace, 2);
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
}

TEST(JpegRead, NotAJpegIsRefusedBeforeAnyAllocation) {
  std::vector<uint8_t> png = IEReadWholeFile(testutil::CorpusFiles("png").at(0).string());
  TImageIO io;
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  // The PNG is rejected before the bitmap is touched, so the 2x2 allocation survives.
  EXPECT_FALSE(Load(io, png));
  EXPECT_EQ(io.IEBitmap()->Width(), 2);
  std::vector<uint8_t> empty;
  EXPECT_FALSE(Load(io, empty));
}

// A few hundred bytes that claim gigapixels are refused instead of padded out to a huge decode.
TEST(JpegRead, ImplausibleDimensionsAreRefused) {
  std::vector<uint8_t> f = SmallJpeg();
  auto segs = Segments(f);
  for (Segment& s : segs)
    if (s.code == 0xC0) {
      // In SOF0, precision is at index 4, then height (5, 6) and width (7, 8), big-endian; 0xEA60
      // is 60000.
      s.bytes[5] = s.bytes[7] = 0xEA;  // 60000 x 60000
      s.bytes[6] = s.bytes[8] = 0x60;
    }
  f = Join(segs);
  TImageIO io;
  // A full load is refused, but a ParamsOnly read of the same stream completes without Aborting
  // and reports the claimed width. The limit therefore applies to decoding, not to reading the
  // header.
  EXPECT_FALSE(Load(io, f));
  TIEMemoryStream ms(f.data(), int64_t(f.size()));
  TIEBitmap scratch;
  TIOParamsVals params;
  // IEReadJpegStream signals failure by setting the Aborting flag of the progress record, so each
  // direct call wires one up.
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIEJpegReadOptions o;
  o.ParamsOnly = true;
  IEReadJpegStream(ms, scratch, params, pr, o);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(params.Width, 60000);
}

// Abbreviated streams (tables kept apart, as in TIFF) and row-limited reads.
TEST(JpegRead, TablesStreamAndRowLimit) {
  // testorig.jpg is split into a tables-only stream (SOI, every DQT and DHT, EOI) and an image
  // stream holding every other segment.
  std::vector<uint8_t> file = IEReadWholeFile(Corpus("testorig.jpg"));
  std::vector<Segment> tables{{0xD8, {0xFF, 0xD8}}}, image;
  for (const Segment& s : Segments(file)) (s.code == 0xDB || s.code == 0xC4 ? tables : image).push_back(s);
  tables.push_back({0xD9, {0xFF, 0xD9}});
  std::vector<uint8_t> t = Join(tables), im = Join(image);
  TIEMemoryStream ts(t.data(), int64_t(t.size()));
  TIEMemoryStream is(im.data(), int64_t(im.size()));
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIEJpegReadOptions o;
  o.Tables = &ts;
  // With the tables passed through Tables, the image decodes fully. The return value is the row
  // count, and the pixels match djpeg on the original file.
  EXPECT_EQ(IEReadJpegStream(is, bmp, params, pr, o), 149);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(bmp), Djpeg(Corpus("testorig.jpg"))), 0);

  // Without the tables the image cannot be decoded.
  is.SetPosition(0);
  // Rewound and read with default options, the image stream has no tables to decode with: 0 rows,
  // and Aborting is set.
  EXPECT_EQ(IEReadJpegStream(is, bmp, params, pr, {}), 0);
  EXPECT_TRUE(aborting);

  // The flag stays set after a failure, so it is cleared before the next call.
  aborting = false;
  TIEMemoryStream whole(file.data(), int64_t(file.size()));
  // Options are reset so Tables no longer points at the tables stream. RowLimit 10 then stops the
  // read after 10 rows without flagging failure.
  o = {};
  o.RowLimit = 10;
  EXPECT_EQ(IEReadJpegStream(whole, bmp, params, pr, o), 10);
  EXPECT_FALSE(aborting);
}

// The callback sets Aborting from 50% up to, but not at, 100. LoadFile returns false even though
// the bitmap already has its full 512 rows, and a last notification of 100 still arrives.
TEST(JpegRead, AbortFromProgressStopsTheRead) {
  TImageIO io;
  int last = 0;
  io.OnProgress = [&](TImageIO* sender, int percent) {
    last = percent;
    if (percent >= 50 && percent < 100) sender->Aborting = true;
  };
  EXPECT_FALSE(io.LoadFile(Corpus("tuba_restart_prog.jpg")));
  EXPECT_EQ(io.IEBitmap()->Height(), 512);
  EXPECT_EQ(last, 100);  // the finishing notification still comes
}

// ieCMYK stores 255 - ink. Files with the APP14 transform marker store it that way too; files
// without it (and TIFF strips, which say so by the flag) store ink amounts.
TEST(JpegRead, CmykInversionFollowsTheTransformMarker) {
  // The image is encoded as CMYK (JpegColorSpace 3), then copied with every APP14 segment removed.
  // The size check proves the writer emitted one.
  TImageIO writer;
  FillPhoto(*writer.IEBitmap(), 24, 16);
  writer.Params.JpegColorSpace = 3;
  const std::vector<uint8_t> marked = Encode(writer);
  std::vector<Segment> segs = Segments(marked);
  segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Segment& s) { return s.code == kMarkerAPP14; }),
             segs.end());
  const std::vector<uint8_t> unmarked = Join(segs);
  ASSERT_LT(unmarked.size(), marked.size());

  // Reads with Native, so the bitmap stays ieCMYK, and with InvertCMYK as given. The params are
  // discarded.
  auto readNative = [](const std::vector<uint8_t>& f, bool invertFlag, TIEBitmap& bmp) {
    TIEMemoryStream ms(f.data(), int64_t(f.size()));
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TIEJpegReadOptions o;
    o.Native = true;
    o.InvertCMYK = invertFlag;
    IEReadJpegStream(ms, bmp, params, pr, o);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(int(bmp.PixelFormat()), int(ieCMYK));
  };
  TIEBitmap asStored, noMarker, flagged;
  readNative(marked, false, asStored);
  readNative(unmarked, false, noMarker);
  readNative(marked, true, flagged);
  // Each row is 24 pixels of 4 bytes. Removing the marker inverts every byte (255 - v), and the
  // flag on the marked file yields the unmarked bytes.
  for (int y = 0; y < 16; ++y)
    for (int i = 0; i < 24 * 4; ++i) {
      ASSERT_EQ(noMarker.Scanline(y)[i], 255 - asStored.Scanline(y)[i]) << y << "," << i;
      ASSERT_EQ(flagged.Scanline(y)[i], noMarker.Scanline(y)[i]) << y << "," << i;
    }
}

// With the library-wide option on, an embedded profile is applied to the pixels; afterwards the
// profile is gone from the params and the markers, since it no longer describes the pixels.
TEST(JpegRead, AppliedProfileLeavesTheParams) {
  if (!IECmsAvailable() || IER03Profile().empty()) GTEST_SKIP() << "no colour-management engine";
  TImageIO writer;
  FillPhoto(*writer.IEBitmap(), 32, 8);
  writer.Params.InputICCProfile.Raw = IER03Profile();
  // The R03 profile is embedded as the input profile, and a plain load keeps it in the params.
  const std::vector<uint8_t> f = Encode(writer);

  TImageIO plain;
  ASSERT_TRUE(Load(plain, f));
  ASSERT_FALSE(plain.Params.InputICCProfile.Empty());
  bool saved = IEGlobalSettings().ApplyIccProfiles;
  IEGlobalSettings().ApplyIccProfiles = true;
  TImageIO io;
  bool ok = Load(io, f);
  // The global is restored before the ASSERT so a failed load cannot leave it switched on for
  // later tests.
  IEGlobalSettings().ApplyIccProfiles = saved;
  ASSERT_TRUE(ok);
  EXPECT_TRUE(io.Params.InputICCProfile.Empty());
  for (const TIEJpegMarker& m : io.Params.JpegMarkers) EXPECT_FALSE(IEIsIccMarker(m));
  // The wider space's colours come out more saturated in the output space.
  EXPECT_GT(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), testutil::ToRGB(*plain.IEBitmap())), 3);
}

// Rows of a buffer kept in a temporary file are handed out one at a time; decoding straight into
// them, and encoding from them, must still see every row.
TEST(JpegRead, FileBackedBuffers) {
  TImageIO io;
  // MemoryThreshold 0 makes the bitmap keep its rows in a temporary file (ieFile). The decode into
  // it must still match djpeg.
  io.IEBitmap()->MemoryThreshold = 0;
  ASSERT_TRUE(io.LoadFile(Corpus("testorig.jpg")));
  ASSERT_EQ(io.IEBitmap()->Location(), ieFile);
  const testutil::RefImage ref = Djpeg(Corpus("testorig.jpg"));
  EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), ref), 0);

  TImageIO back;
  io.Params.JpegQuality = 100;
  io.Params.JpegChromaSubsampling = 2;
  // The bitmap is re-encoded from the file-backed rows at quality 100, so a row the encoder never
  // saw would show as a large difference from the reference.
  ASSERT_TRUE(Load(back, Encode(io)));
  EXPECT_LE(testutil::MaxDiff(testutil::ToRGB(*back.IEBitmap()), ref), 8);
}

namespace {

// A stream encoded by the library itself: `components` planes of a gradient in `space`, with an
// optional progressive scan script.
std::vector<uint8_t> LibraryJpeg(int components, J_COLOR_SPACE space, const std::vector<jpeg_scan_info>& scans = {}) {
  const int w = 16, h = 16;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The library's standard error manager is used, so a library error ends the process instead of
  // returning.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output and updates buf and size. The bytes are copied into the
  // vector and the buffer released with free.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  // The script is installed after jpeg_set_defaults, which resets scan_info. The vector must stay
  // alive until jpeg_finish_compress.
  if (!scans.empty()) {
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(w * components));
  while (c.next_scanline < c.image_height) {
    // Sample (i*9 + row*13) & 0xFF: row 1, i = 2 gives 31.
    for (int i = 0; i < w * components; ++i) row[size_t(i)] = JSAMPLE((i * 9 + int(c.next_scanline) * 13) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  std::free(buf);
  return out;
}

// A valid progressive script of `total` scans (946..1135) for three components: one DC scan, then
// each AC coefficient of each component alone, refined bit by bit in 5 or 6 scans.
std::vector<jpeg_scan_info> ManyScans(int total) {
  // The first scan codes the DC of all three components. Each of the 3*63 = 189 AC coefficients
  // then gets a first scan at point transform steps-1 and steps-1 refinements down to 0. For a
  // total of 1000, sixes = 1000 - 1 - 945 = 54, giving 1 + 54*6 + 135*5 = 1000. Totals outside
  // 946..1135 are not met exactly.
  std::vector<jpeg_scan_info> s{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  int sixes = total - 1 - 3 * 63 * 5;
  for (int comp = 0; comp < 3; ++comp)
    for (int k = 1; k <= 63; ++k) {
      const int steps = sixes-- > 0 ? 6 : 5;
      s.push_back({1, {comp, 0, 0, 0}, k, k, 0, steps - 1});
      for (int al = steps - 2; al >= 0; --al) s.push_back({1, {comp, 0, 0, 0}, k, k, al + 1, al});
    }
  return s;
}

}  // namespace

// Two components have no colour model to be shown in: refused before the bitmap is touched.
TEST(JpegRead, ComponentLayoutsWithoutAColourModelAreRefusedBeforeAllocating) {
  // Grayscale loads 16 wide. Two components with no colour space are refused, and the 2x2 bitmap
  // keeps its size and the marker pixel set below.
  struct Case {
    int components;
    J_COLOR_SPACE space;
    bool ok;
  } cases[] = {{1, JCS_GRAYSCALE, true}, {2, JCS_UNKNOWN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    std::vector<uint8_t> f = LibraryJpeg(c.components, c.space);
    TImageIO io;
    io.IEBitmap()->Allocate(2, 2, ie24RGB);
    io.IEBitmap()->SetPixelRGB(1, 1, TRGB{1, 2, 3});
    EXPECT_EQ(Load(io, f), c.ok);
    EXPECT_EQ(io.IEBitmap()->Width(), c.ok ? 16 : 2);
    if (!c.ok) {
      EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 1), (TRGB{1, 2, 3}));
    }
  }
}

// Each scan of a progressive stream is another pass over the whole image: more than 1000 is a
// file built to keep the decoder busy.
TEST(JpegRead, ProgressiveStreamsOfMoreThanAThousandScansAreRefused) {
  testutil::TempDir tmp;
  // 1000 scans decode like djpeg, and 1001 are refused with the bitmap untouched. The stream is
  // written out so djpeg can read it.
  for (int scans : {1000, 1001}) {
    SCOPED_TRACE(scans);
    const std::vector<uint8_t> f = LibraryJpeg(3, JCS_RGB, ManyScans(scans));
    const std::string file = tmp.file("scans.jpg");
    WriteFile(file, f);
    TImageIO io;
    io.IEBitmap()->Allocate(2, 2, ie24RGB);
    const bool ok = Load(io, f);
    EXPECT_EQ(ok, scans <= 1000);
    if (ok) {
      EXPECT_TRUE(io.Params.JpegProgressive);
      EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), Djpeg(file)), 0);
    } else {
      EXPECT_EQ(io.IEBitmap()->Width(), 2);
    }
  }
}
