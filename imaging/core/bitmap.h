// TIEBitmap: one raster image with its palette and optional alpha plane.
//
// Rows are reached only through Scanline(y) (y = 0 is the top row), so callers never see where
// the pixels live: one bottom-up memory block, several memory blocks, a temporary file (one row
// piece valid at a time), or the legacy GUI-bitmap store.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "imaging/core/cms.h"
#include "imaging/core/types.h"

class TIEFileBuffer;
class TIEMask;

enum TIEAccessMode : uint8_t { iemRead = 1, iemWrite = 2, iemReadWrite = 3 };

// Allocator of memory storage.
enum TIEAllocator : uint8_t { ieaRuntimeHeap = 0, ieaGlobalHeap = 1, ieaMixed = 2 };

// Placement of the old image inside a resized canvas.
enum TIEHAlign : uint8_t { iehLeft = 0, iehCenter = 1, iehRight = 2 };
enum TIEVAlign : uint8_t { ievTop = 0, ievCenter = 1, ievBottom = 2 };

// A set of pixel formats (bit i = format i).
class TIEPixelFormatSet {
 public:
  TIEPixelFormatSet() = default;
  TIEPixelFormatSet(std::initializer_list<TIEPixelFormat> fs) {
    for (auto f : fs) Include(f);
  }
  void Include(TIEPixelFormat f) { bits_ |= uint16_t(1u << f); }
  bool Contains(TIEPixelFormat f) const { return (bits_ >> f) & 1u; }
  bool Empty() const { return bits_ == 0; }
  uint16_t Bits() const { return bits_; }

 private:
  uint16_t bits_ = 0;
};

class TIEBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int width, int height, TIEPixelFormat format);  // allocates
  virtual ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // ---- row access and geometry
  // Address of row y (0 = top); null when y is out of range. In ieFile storage only the row
  // handed out last is valid: callers that need two rows of one buffer copy one of them first.
  uint8_t* Scanline(int y) {
    if (fastBase_ && unsigned(y) < unsigned(height_)) {
      if (BottomUpOrigin) y = height_ - 1 - y;
      return fastBase_ + fastStep_ * y;
    }
    return ScanlineSlow(y);
  }
  int BitCount() const { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int w);   // keeps the pixels that fit; applies to the alpha channel too
  void SetHeight(int h);  // same
  TIEPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TIEPixelFormat f) { ConvertPixelFormat(f); }
  int64_t RowLength() const { return rowLength_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }

  // ---- palette (ie8p)
  TRGB* PaletteData() { return palette_.empty() ? nullptr : palette_.data(); }
  const TRGB* PaletteData() const { return palette_.empty() ? nullptr : palette_.data(); }
  TRGB GetPaletteEntry(int index) const;          // out of range: black
  void SetPaletteEntry(int index, TRGB color);    // out of range: ignored
  int PaletteLength() const { return int(palette_.size()); }
  void CopyPaletteTo(TIEBitmap& target) const;   // palette, PaletteLength, PaletteUsed

  // ---- allocation and copies
  // Same size and format on an allocated buffer keep the pixels. Fails (width and height 0) for
  // a non-positive size, ieUndefined, or a row longer than 2^31 - 1 bytes. Unwritten pixels are 0.
  // In ieTBitmap storage ie32f, ieCMYK, ieRGB48 and ieCIELab raise EIEException.
  bool Allocate(int width, int height, TIEPixelFormat format);
  void FreeImage();  // back to an empty buffer; keeps the location choice
  void Assign(TIEBitmap& source);       // everything: pixels, alpha, palette, profile, flags
  void AssignImage(TIEBitmap& source);  // size, format, pixels and palette only
  // Swaps pixels, size, format, palette, storage and origin mark with other (alpha planes and
  // settings stay): how operations that build a new image hand it over without a copy.
  void ExchangeImage(TIEBitmap& other);
  // Assign without the copy: takes the pixels, alpha plane, palette, profile and flags of source,
  // which is left empty (its settings stay).
  void TakeImage(TIEBitmap& source);

  // ---- alpha channel (ie8g plane, 255 = opaque)
  TIEBitmap* AlphaChannel();  // creates it filled with 255; null for an alpha plane itself
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  void RemoveAlphaChannel(bool merge = false, TColor background = clWhite);
  void SetAlphaFromMask(const TIEMask* mask);  // null fills the alpha with 255

  // ---- pixel operations
  // ie1g: non-zero sets all bits; ie8p/ie8g: the byte; ie16g: the word; ie24RGB/ie32RGB: a TColor;
  // ie32f: value / 255 (or the float when called through FillFloat); ieRGB48: the TColor widened;
  // ieCMYK, ieCIELab: the value's bytes in order.
  void Fill(uint32_t value);
  void FillFloat(float value);
  // Fills with a colour in the buffer's own terms (nearest palette entry, luminance for gray,
  // the CMYK converter for ieCMYK, ...).
  void FillColor(TColor color);
  void ConvertPixelFormat(TIEPixelFormat target);
  bool MakeFormatAllowed(TIEPixelFormatSet allowed, bool convert = true);
  // Canvas resize: the old image is placed by the alignments, new areas get the background
  // (and alphaFill in the alpha channel when there is one).
  void Resize(int newWidth, int newHeight, TColor background, int alphaFill, TIEHAlign h = iehLeft,
              TIEVAlign v = ievTop);

  // Pixel helpers for generic readers and tests (slow paths, not for inner loops).
  TRGB GetPixelRGB(int x, int y);  // any format, converted like ConvertPixelFormat to ie24RGB
  void SetPixelRGB(int x, int y, TRGB c);  // ie24RGB and ie32RGB only

  // ---- fields
  bool Full = false;           // known to hold only the maximum value (an all-opaque alpha)
  bool IsAlphaChannel = false;
  int64_t MemoryThreshold;     // largest pixel data kept in memory
  uint8_t BlackAndWhiteMethod = 1;  // 0 ordered dither, 1 threshold at the average luminance
  int32_t PaletteUsed = 256;
  TIEICC ColorProfile;
  double GrayRangeLow = 0, GrayRangeHigh = 0;
  uint8_t AccessMode = iemReadWrite;
  int32_t RowAlignment = 32;   // bits; takes effect at the next allocation
  uint8_t Allocator = ieaMixed;
  bool BottomUpOrigin = false;  // rows counted from the bottom

  TIELocation Location() const { return location_; }
  // Moves the pixels to another kind of storage. ieMemory and ieFile remain subject to
  // MemoryThreshold, as at every allocation; ieTBitmap raises for the formats it cannot hold.
  void SetLocation(TIELocation loc);
  int BlockCount() const { return int(blocks_.size()); }  // > 0 for split memory storage

  // Bytes per row for a width and format under an alignment in bits; -1 beyond 2^31 - 1.
  static int64_t CalcRowLength(int width, int bitCount, int alignmentBits = 32);
  // False when Allocate is sure to refuse this size under the library's settings (a ceiling on
  // heap blocks with neither split memory nor file fallback). Readers that decode before they
  // allocate ask first.
  static bool MayAllocate(int width, int height, TIEPixelFormat format);

 private:
  uint8_t* ScanlineSlow(int y);
  void FreeStorage();
  bool AllocateMemory(int64_t size);
  bool AllocateSplit();
  bool AllocateFile(int64_t size);
  bool AllocateLegacy();
  void SetFormatFields(TIEPixelFormat f);
  void UpdateFastPath();
  void SwapStorage(TIEBitmap& other);
  void FlushPiece();
  void CopyPixelsFrom(TIEBitmap& source);
  void ConvertRows(TIEBitmap& src, TIEPixelFormat target);
  std::unique_ptr<TIEBitmap> NewAlphaPlane() const;

  int width_ = 0, height_ = 0;
  int bitCount_ = 0, channelCount_ = 0;
  int64_t rowLength_ = 0;
  TIEPixelFormat format_ = ieUndefined;
  TIELocation location_ = ieFile;
  bool empty_ = true;

  std::vector<TRGB> palette_;
  std::unique_ptr<TIEBitmap> alpha_;

  // Contiguous storage (one memory block, or the legacy store): row r (top-down, after the
  // origin mark) is at fastBase_ + r * fastStep_.
  uint8_t* fastBase_ = nullptr;
  int64_t fastStep_ = 0;
  // ieMemory, single block
  uint8_t* block_ = nullptr;      // as allocated
  uint8_t* blockStart_ = nullptr; // 64-byte aligned start of the rows
  uint8_t blockKind_ = 0;         // which heap block_ came from
  // ieMemory, split
  std::vector<uint8_t*> blocks_;
  int rowsPerBlock_ = 0;
  // ieFile
  std::unique_ptr<TIEFileBuffer> file_;
  std::vector<uint8_t> mappedRow_;
  int mappedY_ = -1;
  bool mappedDirty_ = false;  // handed out with the write bit: goes back to the file
  // ieTBitmap (legacy store, top-down rows)
  std::vector<uint8_t> legacy_;
};

// The image (pixels, palette, grey range and black-and-white method, no alpha) converted to a
// format in a buffer of its own; null when the memory for it cannot be had. Writers convert
// through it and fail their write on null.
std::unique_ptr<TIEBitmap> IEConvertedCopy(TIEBitmap& source, TIEPixelFormat format);

// A 1-bit or 8-bit mask (used to hand an alpha plane to writers).
class TIEMask {
 public:
  TIEMask() = default;
  TIEMask(int width, int height, int bitsPerPixel);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_; }
  bool Full = false;  // every value is the maximum
  uint8_t* Scanline(int y) { return data_.data() + int64_t(y) * rowLen_; }
  const uint8_t* Scanline(int y) const { return data_.data() + int64_t(y) * rowLen_; }
  int64_t RowLength() const { return rowLen_; }
  uint8_t GetPixel(int x, int y) const;  // 0..255 (1-bit masks give 0 or 255)
  // Builds an 8-bit mask from an alpha plane; Full is computed.
  static std::unique_ptr<TIEMask> FromAlpha(TIEBitmap& alpha);

 private:
  int width_ = 0, height_ = 0, bits_ = 8;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> data_;
};

// Exact lossless geometry on any pixel format, alpha plane included.
enum TIEFlipDir : uint8_t { FlipHorizontal = 0, FlipVertical = 1 };
void IEFlipBitmap(TIEBitmap& bmp, TIEFlipDir dir);
// quarterTurns counter-clockwise as seen on screen: 1 = 90, 2 = 180, 3 = 270.
void IERotateQuarters(TIEBitmap& bmp, int quarterTurns);
// Brings an EXIF/TIFF orientation (1..8) to normal orientation.
void IEApplyOrientation(TIEBitmap& bmp, int orientation);

// The first two distinct colours of an ie24RGB image in reading order; answers how many there
// are, 3 standing for "more than two". Writers of two-colour files start from it.
int IEFirstTwoColors(TIEBitmap& rgb24, TRGB colors[2]);
