// Pages written with every compression and depth, read back by reference decoders: the TIFF
// library's RGBA reader (tiff2rgba) and Pillow; pixels exact for lossless compressions, close
// for JPEG. Raw samples (CMYK, Lab) are compared as the library stores them uncompressed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/core/globals.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace tiffwtest;
using namespace testutil;

namespace {

// Pillow's reader as a Python script: it converts any page to RGBA and writes it to standard
// output as a PAM stream, a header with the width, height and depth 4 followed by the raw bytes,
// which DecodeWith then reads.
const char kPilRgba[] =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGBA')\n"
    "sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size"
    " + im.tobytes())\n";

// Holds one temporary directory for all reference decodes; every call reuses the same file names
// (page.tif, rgba.tif, raw.tif), so a Save overwrites the previous page and its result must be
// decoded before the next Save.
class Refs {
 public:
  // The script is written once, when the Refs is built, and every Pil call runs it from there.
  Refs() { std::ofstream(tmp_.file("pil.py")) << kPilRgba; }
  const TempDir& Tmp() const { return tmp_; }

  // Writes one page with the writer under test and fails the test unless exactly one page came
  // out; the caller's lambda sets the parameters.
  std::string Save(TIEBitmap& b, const std::function<void(TIOParamsVals&)>& set) {
    const Written w = WritePage(b, set);
    EXPECT_EQ(w.pages, 1);
    const std::string f = tmp_.file("page.tif");
    WriteAll(f, w.bytes);
    return f;
  }
  bool Pil(const std::string& f, RefImage& out) const {
    return DecodeWith("/usr/bin/python3 " + Shell(tmp_.file("pil.py")) + " " + Shell(f), out);
  }
  // The reference library's RGBA reader, RGB only.
  bool Rgba(const std::string& f, RefImage& out) const {
    const std::string o = tmp_.file("rgba.tif");
    // tiff2rgba with -c none writes uncompressed strips and with -n leaves out the alpha sample,
    // so a successful run yields plain RGB rows that the parser can read directly.
    if (testutil::Run("tiff2rgba -c none -n " + Shell(f) + " " + Shell(o) + " 2>/dev/null") != 0) return false;
    const TiffFile t = ParseTiffFile(o);
    // Tag 277 is SamplesPerPixel, so anything but three samples counts as a failed decode.
    if (!t.ok || t.ifds[0].Get(277) != 3) return false;
    out.width = int(t.ifds[0].Get(256));
    out.height = int(t.ifds[0].Get(257));
    out.channels = 3;
    out.pixels.clear();
    // Strips are joined in StripOffsets (tag 273) order; because they are uncompressed, the result
    // is the pixel rows top to bottom.
    for (size_t s = 0; s < t.ifds[0].Find(273)->values.size(); ++s) {
      const std::vector<uint8_t> strip = t.Strip(t.ifds[0], s);
      out.pixels.insert(out.pixels.end(), strip.begin(), strip.end());
    }
    // Succeeds only if the bytes fill the image exactly, e.g. 67 x 23 pixels need 4623 bytes.
    return out.pixels.size() == size_t(out.width) * out.height * 3;
  }
  // The samples as the library stores them uncompressed, rows one after another.
  bool Raw(const std::string& f, std::vector<uint8_t>& out) const {
    const std::string o = tmp_.file("raw.tif");
    // tiffcp -c none only decompresses and keeps the stored samples, so CMYK or Lab values come
    // out unconverted.
    if (testutil::Run("tiffcp -c none " + Shell(f) + " " + Shell(o) + " 2>/dev/null") != 0) return false;
    const TiffFile t = ParseTiffFile(o);
    if (!t.ok) return false;
    out.clear();
    for (size_t s = 0; s < t.ifds[0].Find(273)->values.size(); ++s) {
      const std::vector<uint8_t> strip = t.Strip(t.ifds[0], s);
      out.insert(out.end(), strip.begin(), strip.end());
    }
    return true;
  }

 private:
  TempDir tmp_;
};

// Averages the absolute difference over the first three channels only and steps each image by its
// own channel count, so an RGBA image can be compared with an RGB one; b must hold at least a's
// width times height pixels.
double MeanDiff(const RefImage& a, const RefImage& b) {
  double sum = 0;
  for (size_t i = 0; i < size_t(a.width) * a.height; ++i)
    for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a.pixels[i * a.channels + c]) - int(b.pixels[i * b.channels + c]));
  return sum / (3.0 * a.width * a.height);
}

// Gray levels a page of `bits` gray bits shows for an 8-bit gray image.
RefImage Quantized(const RefImage& src, int bits) {
  RefImage r = src;
  const int levels = (1 << bits) - 1;
  for (auto& v : r.pixels) v = uint8_t((v >> (8 - bits)) * 255 / levels);
  return r;
}

}  // namespace

TEST(TiffWriteReadback, LosslessPagesReadBackExactly) {
  if (!HaveTool("tiff2rgba")) GTEST_SKIP() << "libtiff tools missing";
  Refs refs;
  enum Kind { RGB, Palette, Palette4, Gray, Gray4, Mono, Pal8, Gray8, Gray16, Rgb48, Small };
  struct Case {
    const char* what;
    Kind kind;
    int B, S;
    int grayBits;  // > 0: the image shows gray at this depth
  };
  // B and S are written as BitsPerSample and SamplesPerPixel; grayBits is set only for the 4-bit
  // gray case, whose expected pixels are quantized to 16 levels.
  const std::vector<Case> cases = {
      {"RGB", RGB, 8, 3, 0},          {"256-colour palette", Palette, 8, 1, 0}, {"16 colours at 4 bits", Palette4, 4, 1, 0},
      {"gray at 8 bits", Gray, 8, 1, 0}, {"gray at 4 bits", Gray4, 4, 1, 4},     {"two-level", Mono, 1, 1, 0},
      {"ie8p image", Pal8, 8, 1, 0},  {"ie8g image", Gray8, 8, 1, 0},          {"ie16g image", Gray16, 16, 1, 0},
      {"ieRGB48 image", Rgb48, 16, 3, 0}, {"1 x 1 image", Small, 8, 3, 0},
  };
  for (const Case& c : cases) {
    // Every case is written with each of these compression settings of the writer's own parameter.
    for (int C : {0, 5, 8, 9, 10}) {
      SCOPED_TRACE(std::string(c.what) + ", TiffCompression " + std::to_string(C));
      TIEBitmap b;
      switch (c.kind) {
        case RGB: Gradient(b, 67, 23); break;
        case Palette: Tiles(b, 48, 32, 256); break;
        case Palette4: Tiles(b, 33, 11, 16); break;
        case Gray:
        case Gray4: GrayRamp(b, 67, 23); break;
        case Mono: Checks(b, 67, 23); break;
        case Pal8:
          Tiles(b, 33, 11, 40);
          b.ConvertPixelFormat(ie8p);
          break;
        case Gray8:
          GrayRamp(b, 67, 23);
          b.ConvertPixelFormat(ie8g);
          break;
        case Gray16:
          GrayRamp(b, 67, 23);
          b.ConvertPixelFormat(ie16g);
          break;
        case Rgb48:
          Gradient(b, 67, 23);
          b.ConvertPixelFormat(ieRGB48);
          break;
        case Small: Gradient(b, 1, 1); break;
      }
      const std::string f = refs.Save(b, [&](TIOParamsVals& p) {
        p.BitsPerSample = c.B;
        p.SamplesPerPixel = c.S;
        p.TiffCompression = uint8_t(C);
        // Four strips make strip boundaries fall inside the image, so strip offsets and counts are
        // tested as well as the coding.
        p.TiffStripCount = 4;
      });
      // tiffinfo -D decodes every strip, so a page that the TIFF library rejects fails here before
      // any pixels are compared.
      ASSERT_EQ(testutil::Run("tiffinfo -D " + Shell(f) + " > /dev/null 2>&1"), 0);
      const RefImage want = c.grayBits ? Quantized(ToRGB(b), c.grayBits) : ToRGB(b);
      RefImage lib, pil;
      // tiff2rgba must match exactly, with no tolerance, for every lossless compression.
      ASSERT_TRUE(refs.Rgba(f, lib));
      EXPECT_EQ(MaxDiff(lib, want), 0);
      // Pillow clips 16-bit gray instead of scaling it.
      if (c.kind == Gray16) continue;
      ASSERT_TRUE(refs.Pil(f, pil));
      EXPECT_EQ(MaxDiff(pil, want), 0);
    }
  }
}

TEST(TiffWriteReadback, FaxPagesReadBackExactly) {
  Refs refs;
  TIEBitmap b;
  Checks(b, 1731, 40);  // more than one make-up code a row, and rows of every kind
  // Overwrites bytes 100 to 179 of each row: rows 0, 3, 6 and so on get 0xFF and the others 0x00,
  // giving long same-colour runs next to the checks.
  for (int y = 0; y < 40; ++y) std::fill(b.Scanline(y) + 100, b.Scanline(y) + 180, y % 3 ? 0x00 : 0xFF);
  const RefImage want = ToRGB(b);
  // The four fax compression settings are each tried with both fill orders, so bit-reversed strips
  // must decode to the same pixels.
  for (int C : {1, 2, 3, 4}) {
    for (int fillOrder : {1, 2}) {
      SCOPED_TRACE("TiffCompression " + std::to_string(C) + ", fill order " + std::to_string(fillOrder));
      const std::string f = refs.Save(b, [&](TIOParamsVals& p) {
        p.BitsPerSample = p.SamplesPerPixel = 1;
        p.TiffCompression = uint8_t(C);
        p.TiffFillOrder = fillOrder;
        p.TiffStripCount = 3;
      });
      RefImage lib, pil;
      ASSERT_TRUE(refs.Rgba(f, lib));
      EXPECT_EQ(MaxDiff(lib, want), 0);
      ASSERT_TRUE(refs.Pil(f, pil));
      EXPECT_EQ(MaxDiff(pil, want), 0);
    }
  }
}

TEST(TiffWriteReadback, AlphaSurvivesAsAnUnassociatedSample) {
  Refs refs;
  TIEBitmap b;
  Gradient(b, 30, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x) b.AlphaChannel()->Scanline(y)[x] = uint8_t((x * 9 + y) & 255);
  for (int C : {0, 5, 8}) {
    SCOPED_TRACE("TiffCompression " + std::to_string(C));
    const std::string f = refs.Save(b, [&](TIOParamsVals& p) { p.TiffCompression = uint8_t(C); });
    RefImage pil;
    ASSERT_TRUE(refs.Pil(f, pil));
    // Pillow must report four channels; otherwise the alpha sample was lost or not marked as
    // alpha.
    ASSERT_EQ(pil.channels, 4);
    EXPECT_EQ(MaxDiff(pil, ToRGB(b)), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(pil.pixels[(size_t(y) * 30 + x) * 4 + 3], b.AlphaChannel()->Scanline(y)[x]);
  }
}

TEST(TiffWriteReadback, JpegPagesAreClose) {
  Refs refs;
  TIEBitmap b;
  b.Allocate(96, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) b.SetPixelRGB(x, y, Rgb(uint8_t(x * 255 / 95), uint8_t(y * 4), uint8_t((x + y) * 255 / 158)));
  const RefImage src = ToRGB(b);
  struct Case {
    int C, colorSpace;
  };
  // Each pair is a compression setting and a JPEG colour space setting of the writer; only colour
  // space 1 (gray) and 3 (inks) get their own checks below.
  for (const Case& c : std::vector<Case>{{7, 2}, {7, 0}, {7, 1}, {6, 2}, {7, 3}}) {
    SCOPED_TRACE("TiffCompression " + std::to_string(c.C) + ", colour space " + std::to_string(c.colorSpace));
    const std::string f = refs.Save(b, [&](TIOParamsVals& p) {
      p.TiffCompression = uint8_t(c.C);
      p.TiffJpegColorSpace = uint8_t(c.colorSpace);
      p.TiffJpegQuality = 90;
    });
    if (c.colorSpace == 3) {
      // Inks, as the library decodes them, against the image's inks.
      std::vector<uint8_t> raw;
      ASSERT_TRUE(refs.Raw(f, raw));
      TIEBitmap inks;
      inks.Assign(b);
      inks.ConvertPixelFormat(ieCMYK);
      // Four samples a pixel, uncompressed, for the whole 96 x 64 page.
      ASSERT_EQ(raw.size(), size_t(96) * 64 * 4);
      double sum = 0;
      for (int y = 0; y < 64; ++y)
        for (int i = 0; i < 96 * 4; ++i) sum += std::abs(int(raw[size_t(y) * 96 * 4 + size_t(i)]) - (255 - inks.Scanline(y)[i]));
      EXPECT_LT(sum / raw.size(), 3.0);
      continue;
    }
    RefImage lib;
    ASSERT_TRUE(refs.Rgba(f, lib));
    if (c.colorSpace == 1) {
      // Gray: the image's luminance.
      for (size_t i = 0; i < size_t(lib.width) * lib.height; ++i) {
        const uint8_t* s = &src.pixels[i * 3];
        const int luma = int(std::lround(0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]));
        // A tolerance of 12 per pixel allows for JPEG loss on top of the rounding of the luminance
        // formula.
        ASSERT_NEAR(lib.pixels[i * 3], luma, 12) << i;
      }
    } else {
      EXPECT_LT(MeanDiff(lib, src), 3.0);
    }
    // Pillow is checked only for compression setting 7, against the TIFF library's result, not the
    // source, with a tighter mean of 1.
    if (c.C == 7) {
      RefImage pil;
      ASSERT_TRUE(refs.Pil(f, pil));
      EXPECT_LT(MeanDiff(pil, lib), 1.0);
    }
  }
}

TEST(TiffWriteReadback, CmykAndLabSamplesAreStoredAsConverted) {
  Refs refs;
  TIEBitmap rgb;
  Gradient(rgb, 20, 7);
  struct Case {
    const char* what;
    TIEPixelFormat format;
    int P;
  };
  for (const Case& c : std::vector<Case>{{"ieCMYK image", ieCMYK, 2}, {"RGB image as CMYK", ie24RGB, 5},
                                         {"RGB image as CIE L*a*b*", ie24RGB, 7}}) {
    SCOPED_TRACE(c.what);
    TIEBitmap b;
    b.Assign(rgb);
    if (c.format != ie24RGB) b.ConvertPixelFormat(c.format);
    const std::string f = refs.Save(b, [&](TIOParamsVals& p) {
      p.TiffPhotometric = uint8_t(c.P);
      // Setting 5 stores four samples a pixel and the others three.
      p.SamplesPerPixel = c.P == 5 ? 4 : 3;
      p.TiffCompression = 5;
    });
    std::vector<uint8_t> raw, want;
    ASSERT_TRUE(refs.Raw(f, raw));
    TIEBitmap conv;
    conv.Assign(b);
    // The expected samples come from converting with the library's own CMYK or Lab conversion, so
    // the test checks storage, not the conversion.
    conv.ConvertPixelFormat(c.P == 7 ? ieCIELab : ieCMYK);
    for (int y = 0; y < conv.Height(); ++y) {
      const uint8_t* r = conv.Scanline(y);
      // Samples in one row: four for CMYK and three for Lab.
      const int n = conv.Width() * (c.P == 7 ? 3 : 4);
      for (int i = 0; i < n; ++i) want.push_back(c.P == 7 ? r[i] : uint8_t(255 - r[i]));  // inks, not 255 - ink
    }
    // The whole sample stream must match byte for byte; the LZW setting used here is lossless.
    EXPECT_EQ(raw, want);
  }
}
