/*
 * Holds the parameter record's housekeeping. ResetParams restores defaults from the global
 * settings and the owner's buffer size. ClearMetadata empties the containers cleared before each
 * read, and Assign copies another record but keeps the owner link. The DPI setters keep each
 * integer and its floating copy in step and forward the changed axis to the view attached to the
 * owning engine. FileTypeDescription builds readable text from the registry record plus format
 * fields.
 */
#include "imaging/core/params.h"

#include <cctype>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"

// The owner is not asked for its bitmap here: it may still be under construction.
TIOParamsVals::TIOParamsVals(TImageIO* owner) {
  // ResetParams runs before owner_ is stored, so it finds no owner and Width and Height stay 0.
  ResetParams();
  owner_ = owner;
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::Assign(const TIOParamsVals& s) {
  if (&s == this) return;
  // The defaulted assignment also copies owner_ and pushingDpi_, so both are put back; clearing
  // pushingDpi_ keeps a record copied during a push from ignoring its DPI setters.
  TImageIO* keep = owner_;
  *this = s;
  owner_ = keep;
  pushingDpi_ = false;
}

void TIOParamsVals::ResetParams() {
  TImageIO* keep = owner_;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  FileName.clear();
  FileType = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  Width = Height = 0;
  // Width and Height follow the owner's current buffer when it has one.
  if (keep && keep->IEBitmap()) {
    Width = keep->IEBitmap()->Width();
    Height = keep->IEBitmap()->Height();
  }
  StoredWidth = StoredHeight = 0;
  // Assigned directly rather than through SetDpiX and SetDpiY, so a reset never pushes the default
  // DPI to an attached view.
  DpiX = gs.DefaultDpiX;
  DpiY = gs.DefaultDpiY;
  DpiXf = DpiX;
  DpiYf = DpiY;
  ImageIndex = 0;
  ImageCount = 0;
  ColorMap.clear();
  NativePixelFormat = false;
  Orientation = 1;
  AdjustOrientation = false;
  ReadThumbnail = false;
  ShrinkToWidth = ShrinkToHeight = 0;
  ApplyIccProfile = false;

  JpegColorSpace = 2;
  JpegQuality = 80;
  JpegDctMethod = 0;
  JpegChromaSubsampling = 1;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = 1;
  JpegScaleUsed = 1;
  JpegWarningCount = JpegWarningCode = 0;

  PngInterlaced = false;
  PngBackground = TRGB{};
  PngFilter = 0;
  PngCompression = 5;
  PngReduce = false;

  BmpVersion = 1;
  BmpCompression = 0;
  BmpHandleAlpha = false;
  BmpNoFileHeader = false;

  PcxVersion = 5;
  PcxCompression = true;

  TgaCompressed = true;
  TgaXOrigin = TgaYOrigin = 0;
  TgaDate = std::time(nullptr);
  TgaKeyColor = TRGB{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayLevel = false;

  GifVersion = "GIF89a";
  GifInterlaced = false;
  GifTransparent = false;
  GifTransparentColor = TRGB{};
  GifBackground = TRGB{};
  GifDelay = GifLeft = GifTop = GifScreenWidth = GifScreenHeight = GifAspectRatio = 0;
  GifDisposal = 2;
  GifImageIndex = GifImageCount = 0;
  // The LZW procedures are copied from the global settings at each reset, so a later change to the
  // settings reaches a record only at its next reset.
  GifLzwDecode = gs.GifLzwDecode;
  GifLzwEncode = gs.GifLzwEncode;

  TiffCompression = 0;
  TiffPhotometric = 2;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffPlanarConfig = 1;
  TiffFillOrder = 1;
  TiffStripCount = 0;
  TiffZipLevel = 1;
  TiffPageNumber = TiffPageCount = -1;
  TiffXPos = TiffYPos = 0;
  TiffNewSubfileType = 0;
  TiffSubIndex = TiffTileIndex = -1;
  TiffImageIndex = TiffImageCount = 0;
  TiffOrientation = 1;
  TiffLzwDecode = gs.TiffLzwDecode;
  TiffLzwEncode = gs.TiffLzwEncode;

  WebPQuality = 75;
  WebPLossless = false;
  AvifQuality = 60;
  AvifLossless = false;
  JxlQuality = 90;
  JxlLossless = false;
  JxlEffort = 7;
  JxlJpegSource.reset();

  DcxImageIndex = DcxImageCount = 0;
  Jpeg2000ColorSpace = 1;
  RawCameraName.clear();
  IcoSizes.clear();
  PxmComments.clear();

  ClearMetadata();
  owner_ = keep;
}

void TIOParamsVals::ClearMetadata() {
  JpegMarkers.clear();
  IptcRecords.clear();
  Exif.Clear();
  ExifOrientation = 0;
  XmpText.clear();
  ExifThumbnail.reset();
  InputICCProfile.Clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  GifComments.clear();
  DicomTags.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  ShrunkFromWidth = ShrunkFromHeight = 0;
}

// Only the axis that was set goes to the view, so that a view handing its own new DPI to this
// record (one axis at a time) never gets the other axis overwritten by a stale value.
void TIOParamsVals::PushDpiToView(bool xAxis) {
  TIEViewLink* view = owner_ ? owner_->AttachedView() : nullptr;
  if (!view) return;
  // The axis not being set comes from the view itself: with the view at 72 x 72, setting DpiX to
  // 96 calls SetViewDpi(96, 72), and a pair equal to the view's skips the call.
  const int x = xAxis ? DpiX : view->ViewDpiX(), y = xAxis ? view->ViewDpiY() : DpiY;
  if (view->ViewDpiX() == x && view->ViewDpiY() == y) return;
  // The view hands its new DPI back to this record: those calls must not undo ours.
  pushingDpi_ = true;
  view->SetViewDpi(x, y);
  pushingDpi_ = false;
}

void TIOParamsVals::SetDpiX(int32_t v) {
  // A value that arrives during the push is dropped whole, floating copy included.
  if (pushingDpi_) return;
  DpiX = v;
  DpiXf = v;
  PushDpiToView(true);
}

void TIOParamsVals::SetDpiY(int32_t v) {
  if (pushingDpi_) return;
  DpiY = v;
  DpiYf = v;
  PushDpiToView(false);
}

void TIOParamsVals::SetImageIndex(int32_t v) {
  ImageIndex = v;
  // The generic index is mirrored into the TIFF, GIF and DCX fields, so every one of them holds
  // the same value.
  TiffImageIndex = GifImageIndex = DcxImageIndex = v;
}

void TIOParamsVals::SetImageCount(int32_t v) {
  ImageCount = v;
  TiffImageCount = GifImageCount = DcxImageCount = v;
}

void TIOParamsVals::SetOrientation(int32_t v) {
  Orientation = v;
  TiffOrientation = v;
  ExifOrientation = v;
}

std::string TIOParamsVals::FileTypeDescription() const {
  std::string s;
  // Without a registry record for FileType the text starts empty; otherwise an extension such as
  // jpg is shown as FullName + " (JPG)".
  if (const TIEFileFormatInfo* fi = FindFormatInfo(FileType)) {
    std::string ext = fi->SuitableExtension;
    for (auto& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    s = fi->FullName + " (" + ext + ")";
  }
  switch (FileType) {
    case 1: {
      static const char* const tiff[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                         " Group 4 Fax", " LZW",     " Jpeg v.5",    " Jpeg",
                                         " PackBits RLE", " ZIP",    " Deflate"};
      // Each table lookup checks its bound first. The unsigned fields need only the upper bound,
      // the signed Jpeg2000ColorSpace needs both, and an out-of-range value adds nothing.
      if (TiffCompression <= 10) s += tiff[TiffCompression];
      break;
    }
    case 2:
      if (GifInterlaced) s += " Interlaced";
      break;
    case 3: {
      static const char* const jpeg[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      if (JpegColorSpace <= 4) s += jpeg[JpegColorSpace];
      break;
    }
    case 4:
      if (!PcxCompression) s += " Uncompressed";
      break;
    case 5: {
      static const char* const bmp[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      if (BmpVersion <= 3) s += bmp[BmpVersion];
      break;
    }
    case 8:
      if (PngInterlaced) s += " Interlaced";
      break;
    case 11:
      s += TgaCompressed ? " Compressed" : " Uncompressed";
      break;
    case 13:
    case 14: {
      static const char* const j2k[] = {" Gray level", " RGB", " YCbCr"};
      if (Jpeg2000ColorSpace >= 0 && Jpeg2000ColorSpace <= 2) s += j2k[Jpeg2000ColorSpace];
      break;
    }
    case 20:
      s += " (" + RawCameraName + ")";
      break;
    default:
      break;
  }
  return s;
}
