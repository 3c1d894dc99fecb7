// TIOParamsVals: the parameter record that travels with an image through reading and writing.
//
// One IO engine owns one record for its whole life. Only the metadata containers are cleared
// before each read; every other field keeps its value until a reader or the caller changes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/types.h"

class TImageIO;
class TIEBitmap;

// One JPEG marker kept by the reader and written back by the writer.
struct TIEJpegMarker {
  uint8_t Type = 0;  // 0xFE (COM) or 0xE0..0xEF (APP0..APP15)
  std::vector<uint8_t> Data;
};

// One directory entry of an icon or cursor file (0 in the file means 256).
struct TIEIconSize {
  int32_t Width = 0, Height = 0;
  int32_t BitCount = 0;  // from the entry, else from its colour count, else 24
};

// One element of a DICOM data set; Value is its text, or its numbers joined by backslashes for binary VRs.
struct TIEDicomTag {
  uint16_t Group = 0, Element = 0;
  std::string VR;
  std::string Value;
};

// EXIF fields the library understands; the raw APP1 payload is kept for round trips.
struct TIEExifData {
  bool HasData = false;
  std::vector<uint8_t> Raw;  // the APP1 payload, "Exif\0\0" included
  double XResolution = 0, YResolution = 0;
  int ResolutionUnit = 2;  // 2 inches, 3 centimetres
  int Orientation = 0;     // 0: absent
  std::string InteropIndex;  // "R98", "R03", ...
  std::string Make, Model, DateTime;
  std::string DateTimeOriginal;  // when the picture was taken ("YYYY:MM:DD HH:MM:SS"), "" when absent
  void Clear() { *this = TIEExifData(); }
};

class TIOParamsVals {
 public:
  explicit TIOParamsVals(TImageIO* owner = nullptr);
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = default;
  TIOParamsVals& operator=(const TIOParamsVals&) = default;
  // Copies every field but keeps this record's owner back-reference.
  void Assign(const TIOParamsVals& source);

  void ResetParams();
  void ClearMetadata();  // the pre-read clear
  std::string FileTypeDescription() const;

  // ---- common
  std::string FileName;
  int32_t FileType = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0, Height = 0;
  int32_t StoredWidth = 0, StoredHeight = 0;
  int32_t DpiX = 300, DpiY = 300;
  double DpiXf = 300, DpiYf = 300;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  std::vector<TRGB> ColorMap;  // the file's palette; ColorMapCount() == size
  bool NativePixelFormat = false;
  int32_t Orientation = 1;
  bool AdjustOrientation = false;
  bool ReadThumbnail = false;
  // Shrink on load, asked by a caller that reduces the image afterwards anyway: when both are
  // > 0, a reader that can reduce cheaply while decoding (JPEG DCT scaling, JPEG 2000 resolution
  // levels) may deliver any size from this one up instead of the whole image.
  int32_t ShrinkToWidth = 0, ShrinkToHeight = 0;
  // Set by such a reader when it did reduce: the size the whole image has (as it would have been
  // delivered). 0 x 0 after a whole read; cleared before every read.
  int32_t ShrunkFromWidth = 0, ShrunkFromHeight = 0;
  // The read converts the pixels to sRGB through the embedded profile (and drops the profile), as
  // IEGlobalSettings().ApplyIccProfiles does for every read.
  bool ApplyIccProfile = false;
  bool WantsSRGB() const { return ApplyIccProfile || IEGlobalSettings().ApplyIccProfiles; }

  int32_t ColorMapCount() const { return int32_t(ColorMap.size()); }
  // Also set the floating copy and the DPI of the view the owning IO engine is attached to.
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetDpi(int32_t x, int32_t y) { SetDpiX(x); SetDpiY(y); }
  void SetImageIndex(int32_t v);
  void SetImageCount(int32_t v);
  void SetOrientation(int32_t v);

  // ---- JPEG
  uint8_t JpegColorSpace = 2;  // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int32_t JpegQuality = 80;
  uint8_t JpegDctMethod = 0;
  uint8_t JpegChromaSubsampling = 1;
  bool JpegOptimalHuffman = false;
  int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;
  int32_t JpegScaleUsed = 1;
  int32_t JpegWarningCount = 0, JpegWarningCode = 0;
  std::vector<TIEJpegMarker> JpegMarkers;

  // ---- PNG
  bool PngInterlaced = false;
  TRGB PngBackground{};
  uint8_t PngFilter = 0;
  int32_t PngCompression = 5;
  // Writing: the smallest colour type and bit depth that hold the same pixels (grey, palette,
  // no alpha, 8 bits in place of 16).
  bool PngReduce = false;
  std::vector<std::string> PngTextKeys, PngTextValues;

  // ---- BMP
  uint8_t BmpVersion = 1;
  uint8_t BmpCompression = 0;
  bool BmpHandleAlpha = false;
  bool BmpNoFileHeader = false;

  // ---- PCX
  uint8_t PcxVersion = 5;
  bool PcxCompression = true;

  // ---- TGA
  bool TgaCompressed = true;
  std::string TgaImageId, TgaAuthor, TgaJobName;
  int32_t TgaXOrigin = 0, TgaYOrigin = 0;
  std::time_t TgaDate = 0;
  TRGB TgaKeyColor{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // ---- GIF
  std::string GifVersion = "GIF89a";
  bool GifInterlaced = false;
  bool GifTransparent = false;
  TRGB GifTransparentColor{};
  TRGB GifBackground{};
  int32_t GifDelay = 0, GifLeft = 0, GifTop = 0, GifScreenWidth = 0, GifScreenHeight = 0, GifAspectRatio = 0;
  uint8_t GifDisposal = 2;
  std::vector<std::string> GifComments;
  int32_t GifImageIndex = 0, GifImageCount = 0;
  TIEGifLzwDecodeProc GifLzwDecode = nullptr;  // from the library-wide settings at reset
  TIEGifLzwEncodeProc GifLzwEncode = nullptr;

  // ---- TIFF
  uint8_t TiffCompression = 0;
  uint8_t TiffPhotometric = 2;  // 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 4 mask, 5 CMYK, 6 YCbCr, 7 CIELab
  int32_t TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;
  int32_t TiffPlanarConfig = 1;
  int32_t TiffFillOrder = 1;
  int32_t TiffStripCount = 0;
  int32_t TiffZipLevel = 1;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int32_t TiffPageNumber = -1, TiffPageCount = -1;
  int32_t TiffXPos = 0, TiffYPos = 0;
  int32_t TiffNewSubfileType = 0;
  int32_t TiffSubIndex = -1, TiffTileIndex = -1;
  int32_t TiffImageIndex = 0, TiffImageCount = 0;
  int32_t TiffOrientation = 1;
  TIETiffLzwDecodeProc TiffLzwDecode = nullptr;  // from the library-wide settings at reset
  TIETiffLzwEncodeProc TiffLzwEncode = nullptr;

  // ---- WebP, AVIF (HEIF family) and JPEG XL writers
  int32_t WebPQuality = 75;  // 0..100
  bool WebPLossless = false;
  int32_t AvifQuality = 60;  // 0..100
  bool AvifLossless = false;
  int32_t JxlQuality = 90;  // 0..100, mapped to the encoder's distance
  bool JxlLossless = false;
  int32_t JxlEffort = 7;    // 1..9
  // A JPEG file to store losslessly inside the JPEG XL output in place of the pixels (the writer
  // falls back to the pixels when the encoder cannot take that JPEG); null: none.
  std::shared_ptr<const std::vector<uint8_t>> JxlJpegSource;

  // ---- other formats
  int32_t DcxImageIndex = 0, DcxImageCount = 0;
  int32_t Jpeg2000ColorSpace = 1;  // 0 gray, 1 RGB, 2 YCbCr
  std::string RawCameraName;
  std::vector<TIEIconSize> IcoSizes;    // the first 16 entries of the last icon or cursor directory
  std::vector<std::string> PxmComments;  // the "#" comments of the last portable bitmap header

  // ---- metadata containers (cleared before every read)
  TIEICC InputICCProfile;
  TIEExifData Exif;
  int32_t ExifOrientation = 0;
  std::vector<std::vector<uint8_t>> IptcRecords;  // raw APP13 payloads
  std::string XmpText;
  std::shared_ptr<TIEBitmap> ExifThumbnail;
  std::vector<TIEDicomTag> DicomTags;

  TImageIO* Owner() const { return owner_; }

 private:
  void PushDpiToView(bool xAxis);

  TImageIO* owner_ = nullptr;
  bool pushingDpi_ = false;  // the view calls back into the setters while it takes our DPI
};
