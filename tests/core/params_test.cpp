/*
 * Tests the per-image parameter record, TIOParamsVals, and the file-format registry that its
 * descriptions draw on. One group checks reset defaults, metadata clearing, and setters that keep
 * mirrored fields in step. Another group attaches a fake view to a TImageIO: DPI set through
 * Params is pushed to the view, and a change made on the view comes back through
 * TImageIO::ViewChanged. The registry tests fix the built-in table's order and contents, extension
 * lookups, and adding and removing a plugin entry. Only the reset test changes global settings,
 * and it does so under a GlobalsGuard.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <iterator>

#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/core/params.h"
#include "imaging/core/registry.h"
#include "tests/core/globals_guard.h"

namespace {

// A view that, like the image holder, hands every DPI change back to its IO engine.
class FakeView : public TIEViewLink {
 public:
  // Holds a reference to the engine, so io must outlive the view; the DPI test detaches the view
  // before its scope ends.
  explicit FakeView(TImageIO& io) : io_(io) {}
  TIEBitmap* CurrentBitmap() override { return &bitmap; }
  int ViewDpiX() const override { return dpiX; }
  int ViewDpiY() const override { return dpiY; }
  // Both values are stored before the engine is notified, so whatever ViewChanged reads back is
  // the new pair; the DPI test relies on this to see 50 and 60 reach io.Params.
  void SetViewDpi(int x, int y) override {
    dpiX = x;
    dpiY = y;
    io_.ViewChanged();
  }
  TColor ViewBackground() const override { return clBlack; }
  void SetViewBackground(TColor) override {}
  void ViewUpdate() override {}

  TIEBitmap bitmap;
  // Attaching the view makes io.Params report these 96s, which shows the engine takes its starting
  // DPI from the view.
  int dpiX = 96, dpiY = 96;

 private:
  TImageIO& io_;
};

// Does nothing; it exists only as a distinct function pointer, so the test can show that
// ResetParams copies the global GifLzwDecode.
void FakeGifDecode(TIEStream&, int, int, uint8_t*, bool) {}

}  // namespace

TEST(Params, ResetGivesTheDefaults) {
  GlobalsGuard guard;
  // DpiX and DpiXf both become 150 after the reset, so they come from this global, while DpiY
  // still resets to 300.
  IEGlobalSettings().DefaultDpiX = 150;
  IEGlobalSettings().GifLzwDecode = FakeGifDecode;
  TIOParamsVals p;
  // Non-default values are set first so the reset is seen to overwrite them: JpegQuality goes from
  // 5 to 80, and GifVersion from "GIF87a" to "GIF89a".
  p.JpegQuality = 5;
  p.GifVersion = "GIF87a";
  p.ResetParams();
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiXf, 150);
  EXPECT_EQ(p.DpiY, 300);
  EXPECT_EQ(p.Orientation, 1);
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegChromaSubsampling, 1);
  EXPECT_EQ(p.JpegScale, 1);
  EXPECT_EQ(p.JpegScaleUsed, 1);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_EQ(p.BmpVersion, 1);
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_TRUE(p.PcxCompression);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_EQ(p.TgaAspectRatio, 1.0);
  EXPECT_EQ(p.TgaGamma, 2.2);
  // The reset stamps TgaDate with the current time; up to 5 seconds of difference is allowed
  // between the reset and this check.
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), p.TgaDate)), 5.0);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.GifLzwDecode, FakeGifDecode);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.TiffPlanarConfig, 1);
  EXPECT_EQ(p.TiffZipLevel, 1);
  // These page and index fields reset to -1 rather than 0.
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffPageCount, -1);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.TiffTileIndex, -1);

  // The size defaults to the attached image's.
  TImageIO io;
  // On a TImageIO the reset takes Width and Height from the engine's own bitmap, here 7 by 5; a
  // standalone TIOParamsVals has no bitmap to read.
  io.IEBitmap()->Allocate(7, 5, ie8g);
  io.Params.ResetParams();
  EXPECT_EQ(io.Params.Width, 7);
  EXPECT_EQ(io.Params.Height, 5);
}

TEST(Params, PreReadClearTouchesOnlyMetadata) {
  TIOParamsVals p;
  p.GifInterlaced = true;
  p.GifTransparent = true;
  p.JpegQuality = 33;
  // A four-entry colour map; after the clear, ColorMapCount still reports 4.
  p.ColorMap.assign(4, TRGB{});
  p.JpegMarkers.push_back({0xFE, {1}});
  p.GifComments = {"hello"};
  p.PngTextKeys = {"k"};
  p.PngTextValues = {"v"};
  p.TiffImageDescription = "d";
  p.TgaAuthor = "a";
  p.XmpText = "<x/>";
  p.InputICCProfile.Raw = {1};
  p.Exif.HasData = true;
  p.IptcRecords.push_back({1});
  p.ExifThumbnail = std::make_shared<TIEBitmap>();
  // The clear removes text, markers, profiles, Exif, IPTC and the thumbnail, but leaves format
  // fields and the colour map alone.
  p.ClearMetadata();
  EXPECT_TRUE(p.JpegMarkers.empty());
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_TRUE(p.PngTextKeys.empty() && p.PngTextValues.empty());
  EXPECT_TRUE(p.TiffImageDescription.empty() && p.TgaAuthor.empty() && p.XmpText.empty());
  EXPECT_TRUE(p.InputICCProfile.Empty());
  EXPECT_FALSE(p.Exif.HasData);
  EXPECT_TRUE(p.IptcRecords.empty());
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  // What a GIF read left stays for the next file's reader to overwrite or not.
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_TRUE(p.GifTransparent);
  EXPECT_EQ(p.JpegQuality, 33);
  EXPECT_EQ(p.ColorMapCount(), 4);
}

TEST(Params, SettersWriteTheirCopies) {
  TIOParamsVals p;
  // One call writes the shared index and each per-format copy, so the TIFF, GIF and DCX readers
  // all see 3 whichever field they read.
  p.SetImageIndex(3);
  EXPECT_EQ(p.ImageIndex, 3);
  EXPECT_EQ(p.TiffImageIndex, 3);
  EXPECT_EQ(p.GifImageIndex, 3);
  EXPECT_EQ(p.DcxImageIndex, 3);
  p.SetImageCount(9);
  EXPECT_EQ(p.TiffImageCount, 9);
  EXPECT_EQ(p.GifImageCount, 9);
  p.SetOrientation(6);
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.ExifOrientation, 6);
  // The setter also updates the floating-point copy DpiYf.
  p.SetDpiY(72);
  EXPECT_EQ(p.DpiYf, 72);
}

TEST(Params, DpiSettersReachTheAttachedView) {
  TImageIO io;
  FakeView view(io);
  io.SetAttachedView(&view);
  EXPECT_EQ(io.Params.DpiX, 96);

  // The setter pushes X to the view; the view's Y stays 96 because Params.DpiY was still 96.
  io.Params.SetDpiX(72);
  EXPECT_EQ(view.dpiX, 72);
  EXPECT_EQ(view.dpiY, 96);

  // A value stored directly (as readers do) is not overwritten by the view's echo.
  io.Params.DpiY = 150;
  // The view echoes the change back through ViewChanged, yet Params.DpiY stays 150, so an echo of
  // a change made through a setter does not overwrite Params.
  io.Params.SetDpiX(300);
  EXPECT_EQ(view.dpiX, 300);
  EXPECT_EQ(io.Params.DpiY, 150);

  // The view's own change comes through whole.
  view.SetViewDpi(50, 60);
  EXPECT_EQ(io.Params.DpiX, 50);
  EXPECT_EQ(io.Params.DpiY, 60);
  EXPECT_EQ(view.dpiX, 50);
  EXPECT_EQ(view.dpiY, 60);
  // The view is declared after io and is destroyed first, so it is detached here and io keeps no
  // pointer to it.
  io.SetAttachedView(nullptr);
}

TEST(Params, FileTypeDescription) {
  struct Case {
    int32_t type;
    void (*setup)(TIOParamsVals&);
    const char* expected;
  } cases[] = {
      {0, [](TIOParamsVals&) {}, ""},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 2; }, "JPEG Bitmap (JPEG) YCbCr"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 0; }, "JPEG Bitmap (JPEG)"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 4; }, "JPEG Bitmap (JPEG) YCbCrK"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 1; }, "Windows Bitmap (BMP) ver.3"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 3; }, "Windows Bitmap (BMP) OS/2 v.2"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 5; }, "TIFF Bitmap (TIFF) LZW"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 6; }, "TIFF Bitmap (TIFF) Jpeg v.5"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 10; }, "TIFF Bitmap (TIFF) Deflate"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 11; }, "TIFF Bitmap (TIFF)"},
      {2, [](TIOParamsVals& p) { p.GifInterlaced = true; }, "CompuServe Bitmap (GIF) Interlaced"},
      {4, [](TIOParamsVals& p) { p.PcxCompression = false; }, "PaintBrush (PCX) Uncompressed"},
      {4, [](TIOParamsVals& p) { p.PcxCompression = true; }, "PaintBrush (PCX)"},
      {8, [](TIOParamsVals& p) { p.PngInterlaced = true; }, "Portable Network Graphics (PNG) Interlaced"},
      {11, [](TIOParamsVals& p) { p.TgaCompressed = true; }, "Targa Bitmap (TARGA) Compressed"},
      {11, [](TIOParamsVals& p) { p.TgaCompressed = false; }, "Targa Bitmap (TARGA) Uncompressed"},
      {14, [](TIOParamsVals& p) { p.Jpeg2000ColorSpace = 0; }, "JPEG2000 Code Stream (J2K) Gray level"},
      {20, [](TIOParamsVals& p) { p.RawCameraName = "Cam X"; }, "Camera RAW (RAW) (Cam X)"},
      {15, [](TIOParamsVals&) {}, ""},  // not registered
  };
  // Each case starts from a fresh record, so one case's setup cannot carry into the next.
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.FileType = c.type;
    c.setup(p);
    // The description is the registry's FullName, then the upper-cased SuitableExtension in
    // brackets, then a per-format suffix; code 15 is not registered and TIFF compression 11 has no
    // suffix.
    EXPECT_EQ(p.FileTypeDescription(), c.expected) << c.type;
  }
}

TEST(Registry, BuiltInTable) {
  struct Row {
    int32_t code;
    const char* name;
    const char* exts;
    const char* suitable;
    bool read, write;
    uint16_t page;
  } rows[] = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, true, 8},
      {2, "CompuServe Bitmap", "GIF", "gif", true, true, 16},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", true, true, 4},
      {4, "PaintBrush", "PCX", "pcx", true, true, 64},
      {5, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, true, 32},
      {21, "Raw Bitmap", "", "", true, true, 0},
      {6, "Windows Icon", "ICO", "ico", true, true, 0},
      {7, "Windows Cursor", "CUR", "cur", true, false, 0},
      {8, "Portable Network Graphics", "PNG", "png", true, true, 128},
      {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", true, true, 0},
      {9, "Windows Metafile", "WMF", "wmf", true, false, 0},
      {10, "Enhanced Windows Metafile", "EMF", "emf", true, false, 0},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", true, true, 256},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PNM;PAM", "pxm", true, true, 0},
      {16, "Wireless Bitmap", "WBMP", "wbmp", true, true, 0},
      {13, "JPEG2000", "JP2", "jp2", true, true, 512},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", true, true, 512},
      {17, "PostScript Level 2", "PS;EPS", "eps", false, true, 0},
      {18, "Adobe PDF", "PDF", "pdf", false, true, 0},
      {19, "Multipage PCX", "DCX", "dcx", true, true, 0},
      {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", true, false, 0},
      {24, "Photoshop PSD", "PSD;PSB", "psd", true, true, 0},
      {25, "Vectorial objects", "IEV", "iev", true, true, 0},
      {26, "Layers", "LYR", "lyr", true, true, 0},
      {27, "Layers and objects", "ALL", "all", true, true, 0},
  };
  const auto formats = IEFileFormats();
  // Entries are compared by position, so the built-ins must come first and in exactly this order
  // (code 21 sits between 5 and 6); extra entries after them, such as plugins, are allowed.
  ASSERT_GE(formats.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TIEFileFormatInfo& f = *formats[i];
    const Row& r = rows[i];
    EXPECT_EQ(f.FileType, r.code) << i;
    EXPECT_EQ(f.FullName, r.name) << r.code;
    EXPECT_EQ(f.Extensions, r.exts) << r.code;
    EXPECT_EQ(f.SuitableExtension, r.suitable) << r.code;
    // Only the presence of the read and write functions is checked, not which functions they are.
    EXPECT_EQ(f.ReadFunction != nullptr, r.read) << r.code;
    EXPECT_EQ(f.WriteFunction != nullptr, r.write) << r.code;
    EXPECT_EQ(f.DialogPage, r.page) << r.code;
    EXPECT_TRUE(f.InternalFormat) << r.code;
  }
  // These codes fall inside the built-in range but have no entry.
  for (int32_t absent : {15, 22, 23, 29}) EXPECT_EQ(FindFormatInfo(absent), nullptr) << absent;
}

TEST(Registry, LookupsByExtension) {
  const struct {
    const char* ext;
    int32_t code;
  } cases[] = {{".JPG", 3}, {"jpg", 3}, {".Jpe", 3}, {"tiff", 1}, {"pix", 11}, {"V2", 28}, {"sr2", 20},
               {"", 0},     {".", 0},   {"gif.", 0}, {"xyz", 0},  {"..jpg", 0}};
  for (const auto& c : cases) {
    const TIEFileFormatInfo* f = FindFormatInfoByExtension(c.ext);
    // Lookup ignores one leading dot and letter case, but rejects an empty name, a lone dot, a
    // trailing dot and a doubled dot.
    EXPECT_EQ(f ? f->FileType : 0, c.code) << c.ext;
  }
  // "JPG;JPEG;JPE;JIF" holds 4 extensions, indexed from zero, so index 2 is "JPE" and index 4 is
  // out of range and gives an empty string.
  EXPECT_EQ(GetFileExtensionsCount(3), 4);
  EXPECT_EQ(GetFileExtension(3, 2), "JPE");
  EXPECT_EQ(GetFileExtension(3, 4), "");
  // Code 21 has an empty extension list and 99 is not registered; both count 0.
  EXPECT_EQ(GetFileExtensionsCount(21), 0);
  EXPECT_EQ(GetFileExtensionsCount(99), 0);
}

TEST(Registry, RegisterAndUnregisterAPluginFormat) {
  TIEFileFormatInfo info;
  info.FileType = 77;
  info.FullName = "Plug";
  info.Extensions = "ABC;DEF";
  // SuitableExtension is left unset, and registration fills it with the first extension, "ABC".
  RegisterFileFormat(info);
  const TIEFileFormatInfo* f = FindFormatInfo(77);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->SuitableExtension, "ABC");
  // A new format is appended after the built-ins, which BuiltInTable's ASSERT_GE tolerates.
  EXPECT_EQ(IEFileFormats().back(), f);
  EXPECT_EQ(FindFormatInfoByExtension(".def"), f);
  EXPECT_EQ(GetFileExtensionsCount(77), 2);
  EXPECT_EQ(GetFileExtension(77, 1), "DEF");
  TIOParamsVals p;
  p.FileType = 77;
  // With no per-format suffix, the description is just FullName plus the upper-cased suitable
  // extension.
  EXPECT_EQ(p.FileTypeDescription(), "Plug (ABC)");
  // Removing the entry leaves later tests with only the built-ins; after this, lookup by code and
  // by extension both return null.
  UnregisterFileFormat(77);
  EXPECT_EQ(FindFormatInfo(77), nullptr);
  EXPECT_EQ(FindFormatInfoByExtension("abc"), nullptr);
}
