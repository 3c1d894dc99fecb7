/*
 * Checks how a conversion carries metadata and colour from source to output. The pure helpers are
 * tested first: XMP rewriting and the filter that keeps one Photoshop resource. End-to-end runs
 * follow, checking camera tags, orientation, GPS stripping, ICC profiles, CMYK sources and JPEG XL
 * recompression for each output type. Each end-to-end test goes through ConvertOne, which runs
 * RunConversion on a single row with the real format stage. MaxDeltaE judges colour results in Lab
 * rather than by raw sample values. Tests that need exiftool, djxl, ImageMagick, a CMYK profile or
 * the corpus skip when it is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/carry.h"
#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/formatstage.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imagevect.h"
#include "tests/codecs/modern_fixtures.h"

using namespace testutil;
using namespace modern;
namespace fs = std::filesystem;

namespace {

// Keeps the log lines in text and ignores progress and visibility calls, so a run under test shows
// nothing.
class QuietSink : public TStatusSink {
 public:
  std::string text;
  void Clear() override {}
  void AddLine(const std::string& line) override { text += line + "\n"; }
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
};

// Converts one file with the real format stage (and the effects when given) into outDir.
std::string ConvertOne(const std::string& source, const fs::path& outDir, TAppSettings s,
                       const TEffectSettings* effects = nullptr) {
  // Output goes to outDir under the source's stem; OverwriteFile keeps that exact name instead of
  // a numbered one, which the path returned below relies on.
  s.OutputSameAsInput = false;
  s.OutputFolder = outDir.string();
  s.OverwriteFile = true;
  fs::create_directories(outDir);
  TConversionStages stages;
  stages.Format = PrepareForOutputFormat;
  // The effects slot is filled only when settings are given; otherwise it stays empty and the run
  // applies no effects.
  if (effects) stages.Effects = [effects](TImageView& src, TImageVect& dst) { ApplyEffects(*effects, src, dst); };
  TImageView sv;
  TImageVect dv;
  QuietSink sink;
  const fs::path p(source);
  // One row: the file name and its folder, run with a fresh view and vector.
  RunConversion({{p.filename().string(), p.parent_path().string()}}, s, sv, dv, stages, sink);
  // The path is predicted from the stem and the format's extension, not reported by the run, so
  // callers check that it exists.
  return (outDir / p.stem()).string() + OutputExtensionOf(s.OutputFormat);
}

// Builds an RGB profile from the listed chromaticities with the sRGB transfer curve, so only the
// primaries differ from sRGB.
TIEICC DisplayP3() {
  TIEICC icc;
  icc.Raw = IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  return icc;
}

// Lab (D65 white) of 8-bit samples of the sRGB curve in the colour space of a matrix.
struct Lab {
  double L, a, b;
};
// Linearises each 8-bit sample with the sRGB curve, maps it to XYZ with the given matrix, and
// divides by the D65 white. The CIE cube root is used above 216/24389, with the linear segment
// below it. For example, 255,255,255 through either matrix gives XYZ of about 0.9505, 1.0, 1.089,
// so each t is about 1 and the result is L 100, a 0, b 0.
Lab ToLab(const uint8_t rgb[3], const double m[3][3]) {
  double lin[3], xyz[3];
  for (int c = 0; c < 3; ++c) {
    const double v = rgb[c] / 255.0;
    lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  for (int r = 0; r < 3; ++r) xyz[r] = m[r][0] * lin[0] + m[r][1] * lin[1] + m[r][2] * lin[2];
  const double white[3] = {0.95047, 1.0, 1.08883};
  double f[3];
  for (int c = 0; c < 3; ++c) {
    const double t = xyz[c] / white[c];
    f[c] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  }
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}
// Each matrix's rows sum to the D65 white used in ToLab, so full white lands on L 100 in both
// spaces.
constexpr double kSrgbToXyz[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
constexpr double kP3ToXyz[3][3] = {{0.4866, 0.2657, 0.1982}, {0.2290, 0.6917, 0.0793}, {0.0, 0.0451, 1.0439}};

// Largest colour difference (CIE76) between two images read as sRGB or Display P3.
double MaxDeltaE(TIEBitmap& a, bool aIsP3, TIEBitmap& b, bool bIsP3) {
  // Walks a's dimensions only, so b must be at least as large. The flag picks each image's matrix,
  // so a P3 value and the sRGB value of the same colour come out close.
  double worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB pa = a.GetPixelRGB(x, y), pb = b.GetPixelRGB(x, y);
      const uint8_t ra[3] = {pa.r, pa.g, pa.b}, rb[3] = {pb.r, pb.g, pb.b};
      const Lab la = ToLab(ra, aIsP3 ? kP3ToXyz : kSrgbToXyz), lb = ToLab(rb, bIsP3 ? kP3ToXyz : kSrgbToXyz);
      // CIE76 is the plain Euclidean distance between the two Lab triples.
      worst = std::max(worst, std::sqrt((la.L - lb.L) * (la.L - lb.L) + (la.a - lb.a) * (la.a - lb.a) +
                                        (la.b - lb.b) * (la.b - lb.b)));
    }
  return worst;
}

// Colours inside sRGB as well as Display P3, written as P3 values into a tagged PNG.
std::string P3Png(const TempDir& dir) {
  TImageIO io;
  TIEBitmap& b = *io.IEBitmap();
  b.Allocate(24, 16, ie24RGB);
  // Gradient across 24x16 pixels: red runs 60 to 135 down the rows, green 90 to 182 and blue 150
  // to 219 across the columns.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(60 + 5 * y), uint8_t(90 + 4 * x), uint8_t(150 + 3 * x)});
  // Tags the pixels with the P3 profile so the PNG writer embeds it; the colour test checks it is
  // read back byte for byte.
  io.Params.InputICCProfile = DisplayP3();
  const std::string path = dir.file("wide.png");
  // An empty path signals a failed save, which the caller asserts against.
  return Save(io, path) ? path : "";
}

TAppSettings To(int outputFormat) {
  TAppSettings s;
  s.OutputFormat = outputFormat;
  s.JPGQualityIndex = 24;  // 100
  return s;
}

// The output types the metadata test loops over.
const int kMetadataTypes[] = {1, 2, 3, 7, 8, 9};  // jpg png tif webp jxl avif

}  // namespace

// XmpForOutput takes the output width, height and a GPS-strip flag. Orientation becomes 1 and the
// pixel dimensions become 300 and 200. exif:GPS names go, but xexif:GPSNote stays because only the
// exif prefix counts. Thumbnails go and other tags stay. Both attribute form, with either quote
// style, and element form are handled.
TEST(CarryBlocks, XmpMadeTrueForTheOutput) {
  const std::string attrs =
      "<rdf:Description tiff:Orientation=\"6\" exif:PixelXDimension='4032' exif:GPSLatitude=\"48,51N\"\n"
      "  exif:GPSLongitude=\"2,21E\" xexif:GPSNote=\"keep\" dc:format=\"image/jpeg\"/>";
  const std::string elems =
      "<rdf:Description><tiff:Orientation>8</tiff:Orientation><exif:GPSAltitude>35/1</exif:GPSAltitude>"
      "<exif:GPSTimeStamp/><exif:PixelYDimension>3024</exif:PixelYDimension>"
      "<xmp:Thumbnails><rdf:Alt><rdf:li>base64</rdf:li></rdf:Alt></xmp:Thumbnails><dc:title>t</dc:title>"
      "</rdf:Description>";
  EXPECT_EQ(XmpForOutput(attrs, 300, 200, true),
            "<rdf:Description tiff:Orientation=\"1\" exif:PixelXDimension='300' xexif:GPSNote=\"keep\" "
            "dc:format=\"image/jpeg\"/>");
  EXPECT_EQ(XmpForOutput(elems, 300, 200, true),
            "<rdf:Description><tiff:Orientation>1</tiff:Orientation><exif:PixelYDimension>200</exif:PixelYDimension>"
            "<dc:title>t</dc:title></rdf:Description>");
  // With the flag false, GPS elements, including the self-closing one, survive, yet the thumbnail
  // is still removed.
  const std::string kept = XmpForOutput(elems, 300, 200, false);
  EXPECT_NE(kept.find("<exif:GPSAltitude>35/1</exif:GPSAltitude><exif:GPSTimeStamp/>"), std::string::npos);
  EXPECT_EQ(kept.find("Thumbnails"), std::string::npos);
  EXPECT_EQ(XmpForOutput("", 1, 1, true), "");
  // Empty input stays empty, and an attribute whose quote never closes is passed through
  // unchanged.
  EXPECT_EQ(XmpForOutput("<a exif:GPSLatitude=\"unclosed", 1, 1, true), "<a exif:GPSLatitude=\"unclosed");
}

TEST(CarryBlocks, PhotoshopResourcesKeepOnlyTheIptcRecord) {
  // Builds one resource: the 8BIM signature, a big-endian 16-bit id, then the Pascal name padded
  // so that the length byte plus the name is even. After that come a big-endian 32-bit size and
  // the data, padded to even length. For example, an empty name takes 2 bytes, while "thumb" takes
  // 6 with no pad.
  auto resource = [](uint16_t id, const std::string& name, const std::string& data) {
    std::string r = "8BIM";
    r += char(id >> 8);
    r += char(id & 0xFF);
    r += char(name.size());
    r += name;
    if ((name.size() + 1) % 2) r += '\0';
    for (int s = 24; s >= 0; s -= 8) r += char((data.size() >> s) & 0xFF);
    r += data;
    if (data.size() % 2) r += '\0';
    return r;
  };
  // The header keeps its terminating NUL (14 bytes) and must appear unchanged at the front of the
  // result.
  const std::string head("Photoshop 3.0\0", 14);
  const std::string iptc = resource(0x0404, "", "\x1C\x02\x05\x00\x03" "abc");
  const std::string all = head + resource(0x040C, "thumb", "JPEGDATA") + iptc + resource(0x0422, "x", "exif");
  const std::vector<uint8_t> in(all.begin(), all.end());
  const std::vector<uint8_t> out = IptcResourceOnly(in);
  EXPECT_EQ(std::string(out.begin(), out.end()), head + iptc);
  // A final resource cut three bytes short is dropped, leaving the same result as the whole input.
  std::vector<uint8_t> cut(in.begin(), in.end() - 3);  // the last resource runs past the end
  EXPECT_EQ(IptcResourceOnly(cut), out);
  // With no IPTC resource the result is empty, not a bare header.
  const std::string noIptc = head + resource(0x040C, "", "x");
  EXPECT_TRUE(IptcResourceOnly(std::vector<uint8_t>(noIptc.begin(), noIptc.end())).empty());
}

TEST(CarryMetadata, CameraTagsReachEveryOutputThatHoldsThem) {
  TempDir dir;
  const std::string jpg = dir.file("camera.jpg");
  // Orientation#=6 writes the numeric value; a failure of either the fixture or exiftool skips the
  // test.
  if (!CameraJpeg(jpg, 48, 32) || !Exiftool("-Orientation#=6", jpg)) GTEST_SKIP() << "exiftool missing";
  {
    // The same file with a wide-gamut profile (the JPEG writer embeds it).
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(jpg));
    io.Params.InputICCProfile = DisplayP3();
    io.Params.JpegQuality = 95;
    // Resaving re-encodes the JPEG with the P3 profile embedded and keeps orientation 6 in the
    // parameters.
    io.Params.ExifOrientation = 6;
    ASSERT_TRUE(Save(io, jpg));
  }
  for (bool strip : {false, true})
    for (int type : kMetadataTypes) {
      TAppSettings s = To(type);
      s.KeepMetadata = true;
      s.StripGPS = strip;
      // Kept and stripped outputs go to separate folders so both sets stay on disk.
      const std::string out = ConvertOne(jpg, dir.path() / (strip ? "strip" : "keep"), s);
      const std::string what = out + (strip ? " stripped" : "");
      ASSERT_TRUE(fs::exists(out)) << what;
      auto tags = ExiftoolTags(out, {"Make", "DateTimeOriginal", "Title", "Orientation#", "GPSLatitudeRef"});
      EXPECT_EQ(tags["Make"], "Kamera") << what;
      EXPECT_EQ(tags["DateTimeOriginal"], "2024:05:06 07:08:09") << what;
      EXPECT_EQ(tags["Title"], "Harbour") << what;
      // Depending on the format, the orientation tag is either dropped or reset to 1; either way
      // nothing turns the upright pixels again.
      EXPECT_TRUE(tags["Orientation"].empty() || tags["Orientation"] == "1") << what << ": " << tags["Orientation"];
      // The tag map has no key when exiftool reports nothing, so absence must match exactly the
      // stripped runs.
      EXPECT_EQ(tags.count("GPSLatitudeRef") == 0, strip) << what;
      TImageIO back;
      ASSERT_TRUE(back.LoadFile(out)) << what;
      // The source is 48 wide and 32 high with orientation 6, so an upright output is 32 wide and
      // 48 high.
      EXPECT_EQ(back.IEBitmap()->Width(), 32) << what << ": turned upright";
      EXPECT_EQ(back.IEBitmap()->Height(), 48) << what;
      EXPECT_EQ(back.Params.InputICCProfile.ColorSpace(), kIccRgb) << what << ": the profile";
    }
}

TEST(CarryMetadata, WithoutTheSettingsOutputsIgnoreEveryTag) {
  TempDir dir;
  const std::string tagged = dir.file("tagged.jpg"), bare = dir.file("bare.jpg");
  if (!CameraJpeg(tagged, 40, 24) || !Exiftool("-Orientation#=6", tagged)) GTEST_SKIP() << "exiftool missing";
  {
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(tagged));
    io.Params.InputICCProfile = DisplayP3();
    io.Params.ExifOrientation = 6;
    ASSERT_TRUE(Save(io, tagged));
  }
  fs::copy_file(tagged, bare);
  // What every run uses stays: the orientation (photos come out upright) and the resolution.
  ASSERT_TRUE(Exiftool("-all= -tagsfromfile @ -Orientation -XResolution -YResolution -ResolutionUnit", bare));
  ASSERT_EQ(ExiftoolTag(bare, "Make"), "");
  // Without KeepMetadata, a tagged file and its bare copy must give byte-identical outputs for
  // every format 0 to 9.
  for (int type = 0; type < 10; ++type) {
    const TAppSettings s = To(type);
    const std::string a = ConvertOne(tagged, dir.path() / "a", s), b = ConvertOne(bare, dir.path() / "b", s);
    ASSERT_TRUE(fs::exists(a)) << a;
    if (type == 9 && !fs::exists(b)) continue;  // no AV1 encoder here
    EXPECT_EQ(ReadBytes(a), ReadBytes(b)) << a;
    EXPECT_EQ(ExiftoolTag(a, "Make"), "") << a;
  }
}

TEST(CarryColour, WideGamutKeepsItsLookWithOrWithoutTheProfile) {
  TempDir dir;
  const std::string png = P3Png(dir);
  ASSERT_FALSE(png.empty());
  TImageIO source;
  ASSERT_TRUE(source.LoadFile(png));
  ASSERT_EQ(source.Params.InputICCProfile.Raw, DisplayP3().Raw);
  struct Case {
    int type;
    bool keep, toSrgb;
    bool profileOut;  // the output carries the profile (values stay P3)
    double maxDeltaE;
  } cases[] = {
      {2, true, false, true, 0.01},   // PNG: the same values and the profile
      {1, true, false, true, 4.0},    // JPEG at quality 100 (chroma at half resolution)
      {0, true, false, false, 1.0},   // BMP holds no profile: converted to sRGB
      {2, false, true, false, 1.0},   // --to-srgb alone
      {7, true, true, false, 1.0},    // WebP lossless forced to sRGB
  };
  for (const Case& c : cases) {
    TAppSettings s = To(c.type);
    s.KeepMetadata = c.keep;
    s.ConvertToSRGB = c.toSrgb;
    // Lossless WebP is set for every case but matters only for type 7.
    s.WebPLossless = true;
    // The pointer difference gives the case index, so each case writes into its own folder, o0 to
    // o4.
    const std::string out = ConvertOne(png, dir.path() / ("o" + std::to_string(&c - cases)), s);
    TImageIO back;
    ASSERT_TRUE(back.LoadFile(out)) << out;
    EXPECT_EQ(back.Params.InputICCProfile.Empty(), !c.profileOut) << out;
    // The output is read as P3 only when it carries the profile; otherwise its values are taken as
    // sRGB.
    EXPECT_LE(MaxDeltaE(*source.IEBitmap(), true, *back.IEBitmap(), c.profileOut), c.maxDeltaE) << out;
  }
  // Without either setting the values go out untouched and untagged: the colours change.
  const std::string plain = ConvertOne(png, dir.path() / "plain", To(0));
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(plain));
  EXPECT_GT(MaxDeltaE(*source.IEBitmap(), true, *back.IEBitmap(), false), 5.0);
}

// The source is made by converting a PNG from sRGB to CMYK with ImageMagick.
TEST(CarryColour, CmykSourceGoesThroughItsOwnProfile) {
  const std::string cmykProfile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  if (!fs::exists(cmykProfile) || !HaveTool("convert")) GTEST_SKIP() << "CMYK profile or ImageMagick missing";
  TempDir dir;
  TImageIO io;
  Pattern(*io.IEBitmap(), 40, 30, false);
  ASSERT_TRUE(Save(io, dir.file("p.png")));
  const std::string cmyk = dir.file("cmyk.jpg");
  ASSERT_EQ(testutil::Run("convert " + Shell(dir.file("p.png")) + " -profile /usr/share/color/icc/ghostscript/srgb.icc -profile " +
                Shell(cmykProfile) + " -quality 95 " + Shell(cmyk)),
            0);
  TImageIO plain;
  ASSERT_TRUE(plain.LoadFile(cmyk));
  // A plain read keeps the CMYK profile attached and leaves it unapplied.
  ASSERT_EQ(plain.Params.InputICCProfile.ColorSpace(), kIccCmyk);
  TImageIO applied;
  applied.Params.ApplyIccProfile = true;
  ASSERT_TRUE(applied.LoadFile(cmyk));
  // With ApplyIccProfile the reader converts through the profile and drops it; this read is the
  // reference.
  ASSERT_TRUE(applied.Params.InputICCProfile.Empty()) << "the reader applied the CMYK profile";
  TAppSettings s = To(2);
  s.KeepMetadata = true;
  const std::string out = ConvertOne(cmyk, dir.path() / "o", s);
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(out));
  EXPECT_TRUE(back.Params.InputICCProfile.Empty());
  // The PNG output must match the profile-applied read exactly, carry no profile, and differ from
  // the plain read by more than 3.
  EXPECT_EQ(MaxDiff(ToRGB(*back.IEBitmap()), ToRGB(*applied.IEBitmap())), 0);
  EXPECT_GT(MaxDiff(ToRGB(*back.IEBitmap()), ToRGB(*plain.IEBitmap())), 3) << "the press conversion differs";
}

TEST(CarryJpegXl, JpegGoesInWholeOnlyWhilePixelsAreUnchanged) {
  if (!HaveTool("djxl")) GTEST_SKIP() << "djxl missing";
  TempDir dir;
  const std::string jpg = dir.file("a.jpg");
  if (!CameraJpeg(jpg, 64, 48)) GTEST_SKIP() << "exiftool missing";
  TAppSettings s = To(8);
  s.JXLFromJPEG = true;
  const std::string whole = ConvertOne(jpg, dir.path() / "whole", s);
  // With JXLFromJPEG and no effects, djxl must rebuild the original JPEG byte for byte.
  ASSERT_EQ(testutil::Run("djxl " + Shell(whole) + " " + Shell(dir.file("back.jpg")) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadBytes(dir.file("back.jpg")), ReadBytes(jpg));

  TEffectSettings fx;
  SetEffectDefaults(fx, "");
  fx.FlipEnabled = true;
  fx.FlipHorizontally = true;
  const std::string flipped = ConvertOne(jpg, dir.path() / "flipped", s, &fx);
  // The exit code is not asserted here; only the bytes are compared.
  testutil::Run("djxl " + Shell(flipped) + " " + Shell(dir.file("flipped.jpg")) + " >/dev/null 2>&1");
  EXPECT_NE(ReadBytes(dir.file("flipped.jpg")), ReadBytes(jpg));
  TImageIO back;
  ASSERT_TRUE(back.LoadFile(flipped));
  // Compares blue at the two ends of the top row to see that the flip reached the pixels.
  EXPECT_GT(back.IEBitmap()->GetPixelRGB(0, 0).b, back.IEBitmap()->GetPixelRGB(63, 0).b) << "flipped pixels";

  s.KeepMetadata = s.StripGPS = true;  // the whole JPEG would keep its location
  const std::string located = ConvertOne(jpg, dir.path() / "nogps", s);
  // No GPS may remain, so with StripGPS set the output cannot be the unchanged JPEG.
  EXPECT_EQ(ExiftoolTag(located, "GPSLatitudeRef"), "");
}

TEST(CarryMetadata, PhotoshopDocumentBringsItsTags) {
  TempDir dir;
  const fs::path corpus = CorpusDir() / "psd" / "1layer.psd";
  if (!fs::exists(corpus) || !HaveTool("exiftool")) GTEST_SKIP() << "corpus PSD or exiftool missing";
  const std::string psd = dir.file("doc.psd");
  fs::copy_file(corpus, psd);
  // Writes an EXIF, an XMP and an IPTC tag into the PSD; the JPEG output must carry all three.
  ASSERT_TRUE(Exiftool("-Make=Kamera -XMP-dc:Title=Harbour -IPTC:Keywords=boat", psd));
  TAppSettings s = To(1);
  s.KeepMetadata = true;
  const std::string out = ConvertOne(psd, dir.path() / "o", s);
  auto tags = ExiftoolTags(out, {"Make", "Title", "Keywords"});
  EXPECT_EQ(tags["Make"], "Kamera");
  EXPECT_EQ(tags["Title"], "Harbour");
  EXPECT_EQ(tags["Keywords"], "boat");
}

TEST(CarryMetadata, PngTurnedByItsExifComesOutUpright) {
  TempDir dir;
  const std::string png = dir.file("turned.png");
  {
    TImageIO io;
    // The pattern is 40 wide and 20 high; with orientation 6 an upright output is 20 wide.
    Pattern(*io.IEBitmap(), 40, 20, false);
    ASSERT_TRUE(Save(io, png));
  }
  if (!HaveTool("exiftool") || !Exiftool("-Orientation#=6 -Make=Kamera", png)) GTEST_SKIP() << "exiftool missing";
  for (int type : {1, 2}) {
    TAppSettings s = To(type);
    s.KeepMetadata = true;
    const std::string out = ConvertOne(png, dir.path() / "o", s);
    TImageIO back;
    ASSERT_TRUE(back.LoadFile(out));
    EXPECT_EQ(back.IEBitmap()->Width(), 20) << out;
    EXPECT_EQ(ExiftoolTags(out, {"Orientation#"})["Orientation"], "1") << out;
  }
}

// A TIFF keeps camera names in its page directory and IPTC in a tag of its own; with no EXIF
// directory at all they are the photo's metadata still.
TEST(CarryMetadata, TiffPageTagsAndIptcTravelWithoutAnExifDirectory) {
  TempDir dir;
  const std::string tif = dir.file("page.tif");
  {
    TImageIO io;
    Pattern(*io.IEBitmap(), 40, 20, false);
    ASSERT_TRUE(Save(io, tif));
  }
  if (!HaveTool("exiftool") ||
      !Exiftool("-Make=Kamera -Artist=Ana -GPSLatitude=48.85 -GPSLatitudeRef=N -IPTC:Keywords=boat", tif))
    GTEST_SKIP() << "exiftool missing";
  // Guards the premise: exiftool must have put the tags in the page directory, not in an EXIF
  // directory.
  ASSERT_EQ(ExiftoolTag(tif, "ExifVersion"), "") << "the fixture must hold no EXIF directory";
  for (bool strip : {false, true})
    for (int type : {1, 3}) {
      TAppSettings s = To(type);
      s.KeepMetadata = true;
      s.StripGPS = strip;
      const std::string out = ConvertOne(tif, dir.path() / (strip ? "strip" : "keep"), s);
      auto tags = ExiftoolTags(out, {"Make", "Artist", "Keywords", "GPSLatitudeRef"});
      EXPECT_EQ(tags["Make"], "Kamera") << out;
      EXPECT_EQ(tags["Artist"], "Ana") << out;
      EXPECT_EQ(tags["Keywords"], "boat") << out;
      EXPECT_EQ(tags.count("GPSLatitudeRef") == 0, strip) << out;
    }
}
