// The TIFF writer: one page, as a new file or inserted into an existing little-endian file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

class TIEQuantizer;
class TIETIFFIFDWriter;

// Writes the bitmap as one page and returns the number of pages of the file: 1 for a new file
// (written from the stream's position), or, with append, the count after inserting the page after
// page params.ImageIndex (or the last page) of the little-endian TIFF the stream holds. Returns 0
// with Aborting set when the page could not be written; the output choice is applied to the
// params (BitsPerSample, SamplesPerPixel, TiffPhotometric, TiffCompression).
int WriteTiffStream(TIEStream& stream, bool append, TIEBitmap& bitmap, TProgressRec& progress, TIOParamsVals& params);

// A JPEG stream of the image's inks (CMYK samples as TIFF stores them, no inversion marker).
// Library errors raise EIEJpegException.
void IEWriteTiffCmykJpeg(TIEStream& stream, TIEBitmap& image, int quality, TProgressRec& progress);

// How one page is written: the output choice, then the tags and strips.
class TTIFFWriterContext {
 public:
  // How the rows of the page are made.
  enum class TLayout : uint8_t {
    Bilevel,        // ie1g rows (inverted for fax coding)
    Gray8,          // ie8g samples
    Index8,         // ie8p indexes with the image's palette
    PaletteGray8,   // ie8p through a gray palette
    Gray16,         // ie16g samples
    Indexed,        // quantizer indexes (or gray levels) of a true-colour image at BitsPerSample bits
    RGB,            // red, green, blue
    RGBA,           // red, green, blue, alpha
    CMYKFromRGB,    // the library converter's inks
    CMYK,           // ieCMYK inks
    Lab,            // CIE L*a*b*
    RGB48,          // 16-bit red, green, blue
    Jpeg,           // one JPEG stream
  };

  TTIFFWriterContext(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                     std::atomic<bool>& aborting);
  ~TTIFFWriterContext();

  // Decides layout, compression, photometric interpretation and predictor, and applies the
  // choice to the params.
  void ChooseOutput();
  // Adds every tag of the page to the directory, writing out-of-line values and strips on the
  // way. False when writing stopped (Aborting).
  bool WritePage(TIETIFFIFDWriter& ifd);

  // The choice.
  TLayout Layout = TLayout::RGB;
  uint16_t Compression = 1;      // tag 259
  uint16_t Photometric = 2;      // tag 262
  uint16_t Predictor = 1;        // tag 317
  uint16_t JpegColorSpace = 2;   // colour space handed to the JPEG writer (compressions 6 and 7)
  bool Invert = false;           // two-level rows inverted before fax coding
  bool Fax2D = false;            // Group 3 two-dimensional coding
  int Bits = 8;                  // bits per sample
  int Samples = 3;               // samples per pixel
  std::vector<TRGB> Palette;     // ColorMap entries (photometric 3)

 private:
  void UseCopy24();
  void MakeTwoLevel();
  void SettleLayout(int bitsParam);
  void AddMainTags(TIETIFFIFDWriter& ifd);
  void AddMetadataTags(TIETIFFIFDWriter& ifd);
  void AddExifTags(TIETIFFIFDWriter& ifd);
  bool WriteStrips(TIETIFFIFDWriter& ifd);
  bool WriteJpeg(TIETIFFIFDWriter& ifd);
  int64_t RowBytes() const;
  // The row y as stored before any coding (predictor applied).
  void MakeRow(int y, uint8_t* out);

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  std::atomic<bool>& aborting_;
  TIEBitmap* work_ = nullptr;            // the image rows come from
  std::unique_ptr<TIEBitmap> copy_;      // a converted copy, when one is needed
  TIEBitmap* alpha_ = nullptr;           // the alpha plane of an RGBA page
  std::unique_ptr<TIEQuantizer> quantizer_;
  std::vector<uint8_t> scratch_;         // row conversions
  uint8_t grayOfIndex_[256] = {};        // PaletteGray8
};
