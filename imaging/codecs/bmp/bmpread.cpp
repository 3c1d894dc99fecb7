// BMP reader: core, info and extended headers; 1 to 32 bits; bit fields; RLE4, RLE8 and the
// OS/2 RLE24; JPEG and PNG payloads.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/bmp/bmp.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/png/png.h"
#include "imaging/core/bitfield.h"
#include "imaging/core/globals.h"

namespace {

// Little-endian reads: every multi-byte BMP field stores its low byte first.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Round(v / 100 * 2.54) with ties to even; 0 gives the library default.
int32_t DpiFromPelsPerMeter(int32_t ppm, int32_t fallback) {
  // Divides ppm * 254 by 10000, which is ppm * 0.0254 inches per metre. For example, 3780 ppm
  // gives num 960120, so q is 96 and r is 120, and the result is 96 dpi.
  int64_t num = int64_t(ppm) * 254, q = num / 10000, r = num % 10000;
  // C++ division truncates toward zero. This step turns q into the floor and r into a remainder in
  // [0, 10000), so the rounding below treats negative values the same way.
  if (r < 0) {
    --q;
    r += 10000;
  }
  // Rounds up when more than half remains. On an exact half it rounds up only when q is odd, so
  // the result lands on the even neighbour.
  if (2 * r > 10000 || (2 * r == 10000 && (q & 1))) ++q;
  return q == 0 ? fallback : int32_t(q);
}

// Reads n bytes; what the stream cannot supply reads as zero.
void ReadFull(TIEStream& s, uint8_t* dst, int64_t n) {
  // A negative count from the stream is treated as nothing read. The zero-filled tail means short
  // or truncated files decode the missing part as index or colour 0 rather than leftover buffer
  // bytes.
  int64_t got = n > 0 ? s.Read(dst, n) : 0;
  if (got < 0) got = 0;
  if (got < n) std::memset(dst + got, 0, size_t(n - got));
}

// Decodes one bitmap in a single pass. Run calls ReadHeaders, which fills the size, depth,
// compression, masks and palette fields. Run then either hands the data to ReadPayload, or checks
// the size with Justified, allocates, and fills rows through ReadRle or ReadUncompressed. The
// later steps rely only on the state ReadHeaders left behind.
class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog, std::unique_ptr<TIEMask>& alpha,
         bool ignoreAlpha)
      : s_(s), bmp_(bmp), params_(params), prog_(prog), alphaOut_(alpha), ignoreAlpha_(ignoreAlpha) {}

  void Run(int64_t dataSize, bool headerOnly, bool noFileHeader);

 private:
  bool ReadHeaders(int64_t& dataSize, bool noFileHeader);
  bool Justified(TIEPixelFormat fmt, bool rle);
  bool BeforeRow(int done);
  // Bottom-up files store the last image row first. With height 10, stored row 0 becomes image row
  // 9; top-down files map row to row.
  int ImageRow(int stored) const { return topDown_ ? stored : height_ - 1 - stored; }
  void ReadUncompressed();
  void ReadRle(int64_t length);
  bool ReadPayload(int64_t length);
  void StorePixel(uint8_t* row, int x, uint8_t index) const;
  void AlphaValue(int stored, int x, uint8_t a);

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  std::unique_ptr<TIEMask>& alphaOut_;
  bool ignoreAlpha_;

  // start_ is where this call began reading (the file header, or the image header when there is
  // none). dataPos_ is where pixel data begins, and it is used to measure the bytes left for RLE
  // and for the size check.
  int64_t start_ = 0, dataPos_ = 0;
  int64_t bitmapStart_ = 0;  // the bitmap's own file header inside an OS/2 bitmap array, else 0
  uint32_t headerSize_ = 0, bfOffBits_ = 0, sizeImage_ = 0, compression_ = 0;
  int width_ = 0, height_ = 0, bitCount_ = 0;
  // topDown_ comes from a negative height. native_ keeps indexes or 16-bit grey as stored. grey16_
  // marks a 16-bit mask of all ones. fileMasks_ means masks_ came from the file. mono_ means a
  // black/white table decoded as ie1g.
  bool topDown_ = false, native_ = false, grey16_ = false, fileMasks_ = false, mono_ = false;
  // OS/2 2.x headers give compression 3 and 4 other meanings (Huffman 1D, RLE24).
  bool os2_ = false;
  // Bit-field masks as read from the file; they stay zero when the file has none.
  uint32_t masks_[4] = {0, 0, 0, 0};  // R, G, B, A
  // Copy of the colour table indexed by pixel value. Slots past the table stay zero, so
  // out-of-range indexes decode as black.
  TRGB lut_[256] = {};
  double step_ = 0;
  // Starts at -1 so that the first BeforeRow call always reports, even at 0 percent.
  int lastPercent_ = -1;
  // Each flag stays true only while every alpha value seen so far is 0, or 255 respectively. If
  // either survives the whole image, the mask carries no information and is dropped.
  bool alphaSeen0_ = true, alphaSeen255_ = true;
};

bool Reader::ReadHeaders(int64_t& dataSize, bool noFileHeader) {
  start_ = s_.Position();
  uint32_t bfSize = 0;
  if (noFileHeader) {
    // Without a file header there is no bfSize, so the stream's size stands in for the byte count
    // of the bitmap.
    bfSize = uint32_t(s_.Size());
  } else {
    uint8_t fh[14];
    if (!s_.ReadExact(fh, 14)) return false;
    // An OS/2 bitmap array: its first bitmap, right behind the array header, is read.
    if (fh[0] == 'B' && fh[1] == 'A') {
      // Remembers where the embedded bitmap's own file header begins, for the offset fallback
      // below.
      bitmapStart_ = s_.Position();
      if (!s_.ReadExact(fh, 14)) return false;
    }
    if (fh[0] != 'B' || fh[1] != 'M') return false;
    bfSize = U32(fh + 2);
    bfOffBits_ = U32(fh + 10);
  }
  // The header's size is used only when the caller passed 0 (unknown); a size the caller gave
  // always wins.
  if (bfSize != 0 && dataSize < 1) dataSize = bfSize;

  const int64_t hdrStart = s_.Position();
  uint8_t h[64] = {};
  if (!s_.ReadExact(h, 4)) return false;
  headerSize_ = U32(h);
  params_.ColorMap.clear();
  const TIEGlobalSettings& gs = IEGlobalSettings();
  uint32_t colors = 0;
  int entryBytes = 4;
  // OS/2 core header: 16-bit width and height, then planes and bit count. Its palette entries are
  // 3 bytes instead of 4, and it holds no resolution, so the global default dpi applies.
  if (headerSize_ == 12) {
    ReadFull(s_, h + 4, 8);
    width_ = U16(h + 4);
    height_ = U16(h + 6);
    bitCount_ = U16(h + 10);
    params_.BmpVersion = 2;
    params_.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
    if (bitCount_ <= 8) colors = 1u << bitCount_;
    entryBytes = 3;
  } else {
    // Reads at most the first 64 bytes of the header, then seeks to its true end, so the trailing
    // fields of a 108- or 124-byte header are skipped. h starts zeroed, so fields beyond a short
    // header read as 0. A 40-byte header, for example, reads 36 more bytes.
    ReadFull(s_, h + 4, std::min<int64_t>(64, headerSize_) - 4);
    s_.SetPosition(hdrStart + headerSize_);
    params_.BmpVersion = headerSize_ == 64 ? 3 : headerSize_ == 40 ? 1 : 0;
    // Any info-header size outside the Windows set (40, 52, 56, 108, 124), such as 64 or 16, is
    // treated as OS/2 2.x.
    os2_ = headerSize_ != 40 && headerSize_ != 52 && headerSize_ != 56 && headerSize_ != 108 && headerSize_ != 124;
    width_ = int32_t(U32(h + 4));
    int32_t hh = int32_t(U32(h + 8));
    if (hh < 0) {
      // Negating INT32_MIN would overflow, so that height is rejected outright.
      if (hh == INT32_MIN) return false;
      topDown_ = true;
      hh = -hh;
    }
    height_ = hh;
    bitCount_ = U16(h + 14);
    compression_ = U32(h + 16);
    sizeImage_ = U32(h + 20);
    params_.SetDpiX(DpiFromPelsPerMeter(int32_t(U32(h + 24)), gs.DefaultDpiX));
    params_.SetDpiY(DpiFromPelsPerMeter(int32_t(U32(h + 28)), gs.DefaultDpiY));
    colors = U32(h + 32);
    // A colour count above 256 is discarded. Depths of 8 bits or less then fall back to their full
    // table size, for example 16 entries for 4 bits. Deeper images keep no table.
    if (colors > 256) colors = 0;
    if (colors == 0 && bitCount_ <= 8) colors = 1u << bitCount_;
    if (bitCount_ > 8) colors = 0;
  }
  if (colors) {
    // Entries are copied in file byte order, 3 or 4 bytes each; the fourth byte of a 4-byte entry
    // is not kept.
    std::vector<uint8_t> table(size_t(colors) * size_t(entryBytes));
    ReadFull(s_, table.data(), int64_t(table.size()));
    params_.ColorMap.resize(colors);
    for (uint32_t i = 0; i < colors; ++i) {
      const uint8_t* e = &table[size_t(i) * size_t(entryBytes)];
      params_.ColorMap[i] = TRGB{e[0], e[1], e[2]};
    }
  }
  if (headerSize_ != 12 && ((compression_ == 3 && !os2_) || compression_ == 6)) {
    // Extended headers carry their masks inside; a 40-byte header is followed by them.
    fileMasks_ = true;
    // Headers of 52 bytes or more hold the red, green and blue masks at offset 40. Headers of 56
    // bytes or more add the alpha mask at 52.
    if (headerSize_ >= 52) {
      for (int i = 0; i < 3; ++i) masks_[i] = U32(h + 40 + 4 * i);
      if (headerSize_ >= 56) masks_[3] = U32(h + 52);
    } else {
      uint8_t m[16] = {};
      // With a 40-byte header the masks follow it in the stream: three masks (12 bytes), or four
      // (16 bytes) when compression is 6.
      ReadFull(s_, m, compression_ == 6 ? 16 : 12);
      for (int i = 0; i < 4; ++i) masks_[i] = U32(m + 4 * i);
    }
  }

  params_.Width = params_.StoredWidth = width_;
  params_.Height = params_.StoredHeight = height_;
  params_.SetImageCount(1);
  // Marks RLE8 (1), RLE4 (2) and OS/2 RLE24 (4 with an OS/2 header) as run-length coded.
  params_.BmpCompression = (compression_ == 1 || compression_ == 2 || (compression_ == 4 && os2_)) ? 1 : 0;
  // A zero offset, including the case with no file header, leaves the data starting right after
  // the palette or masks just read.
  if (bfOffBits_ != 0) {
    // Offsets in a bitmap array count from the start of the file; writers that count from the
    // bitmap's own header are met when the array start would point into the headers or past the end.
    int64_t at = start_ + bfOffBits_;
    if (bitmapStart_ > 0 && (at < s_.Position() || at >= s_.Size())) at = bitmapStart_ + bfOffBits_;
    s_.SetPosition(at);
  }
  dataPos_ = s_.Position();
  // Depths other than these leave BitsPerSample and SamplesPerPixel untouched; Run later rejects
  // them. 16-bit files are reported as three 5-bit samples whatever their masks are.
  switch (bitCount_) {
    case 1: params_.BitsPerSample = 1; params_.SamplesPerPixel = 1; break;
    case 2: params_.BitsPerSample = 2; params_.SamplesPerPixel = 1; break;
    case 4: params_.BitsPerSample = 4; params_.SamplesPerPixel = 1; break;
    case 8: params_.BitsPerSample = 8; params_.SamplesPerPixel = 1; break;
    case 16: params_.BitsPerSample = 5; params_.SamplesPerPixel = 3; break;
    case 24: params_.BitsPerSample = 8; params_.SamplesPerPixel = 3; break;
    case 32: params_.BitsPerSample = 8; params_.SamplesPerPixel = 4; break;
    default: break;
  }
  return true;
}

// Refuses images whose size the file's remaining bytes cannot account for, so that a forged
// header cannot make us reserve gigabytes.
bool Reader::Justified(TIEPixelFormat fmt, bool rle) {
  // Destination row length rounded up to 32 bits. For example, width 1000 at 24 bits per pixel
  // gives (24000 + 31) / 32 * 4 = 3000 bytes.
  const int64_t rowLength = (int64_t(width_) * IEBitsPerPixel[fmt] + 31) / 32 * 4;
  if (rowLength != TIEBitmap::CalcRowLength(width_, IEBitsPerPixel[fmt])) return false;  // 32-bit row overflow
  const int64_t storage = rowLength * int64_t(height_);
  if (storage <= IEGlobalSettings().FreeAllocation) return true;
  int64_t avail = std::max<int64_t>(0, s_.Size() - dataPos_);
  // RLE data is accepted if each remaining byte has to cover at most 1024 pixels. A 1000 by 1000
  // image needs at least 977 bytes left.
  if (rle) return avail * 1024 >= int64_t(width_) * height_;
  int64_t fileRow = (int64_t(width_) * bitCount_ + 31) / 32 * 4;
  // Uncompressed data must supply at least a quarter of the stored pixel bytes. For 1000 by 1000
  // at 24 bits, fileRow is 3000, so 750000 bytes must remain.
  return avail * 4 >= fileRow * height_;
}

bool Reader::BeforeRow(int done) {
  // Turns the row count into a percentage with step_ and reports only when the whole number
  // changes. The return value stops the row loops once the progress record is aborted.
  int pc = int(done * step_);
  if (pc != lastPercent_) {
    lastPercent_ = pc;
    prog_.Report(pc);
  }
  return !prog_.Aborted();
}

void Reader::AlphaValue(int stored, int x, uint8_t a) {
  // Writes to the image row rather than the stored row, so bottom-up files land in the right
  // place.
  alphaOut_->Scanline(ImageRow(stored))[x] = a;
  if (a != 0) alphaSeen0_ = false;
  if (a != 255) alphaSeen255_ = false;
}

void Reader::StorePixel(uint8_t* row, int x, uint8_t index) const {
  // In native mode the index byte goes straight into the ie8p row. Otherwise the index is expanded
  // through lut_ into three bytes, taken in the order b, g, r of the table entry.
  if (native_) {
    row[x] = index;
  } else {
    uint8_t* p = row + int64_t(x) * 3;
    p[0] = lut_[index].b;
    p[1] = lut_[index].g;
    p[2] = lut_[index].r;
  }
}

void Reader::ReadUncompressed() {
  // Stored rows are padded to 4 bytes. For example, width 5 at 4 bits gives (20 + 31) / 32 * 4 = 4
  // bytes.
  const int64_t fileRow = (int64_t(width_) * bitCount_ + 31) / 32 * 4;
  std::vector<uint8_t> buf(static_cast<size_t>(fileRow));
  const auto& cm = params_.ColorMap;
  // ie1g is decoded here with bits meaning black=0, white=1. A file whose table lists white first
  // has its bits flipped after reading.
  const bool invert1 = bitCount_ == 1 && cm.size() == 2 && cm[0] == TRGB{255, 255, 255} && cm[1] == TRGB{0, 0, 0};

  TIEBitField ch[4];
  bool standard32 = true;
  // A file whose bit fields name an alpha channel has one; the fourth byte of plain 32-bit
  // files is read only on request, as old writers leave garbage there.
  const bool declaredAlpha = fileMasks_ && masks_[3] != 0;
  if (bitCount_ == 16) {
    // Without masks in the file, 16-bit pixels use 5-5-5 masks and have no alpha.
    uint32_t m[4] = {0x7C00, 0x03E0, 0x001F, 0};
    if (fileMasks_) std::copy(masks_, masks_ + 4, m);
    for (int i = 0; i < 4; ++i) ch[i] = TIEBitField(m[i]);
  } else if (bitCount_ == 32 && fileMasks_ &&
             !(masks_[0] == 0xFF0000 && masks_[1] == 0xFF00 && masks_[2] == 0xFF &&
               (masks_[3] == 0 || masks_[3] == 0xFF000000u))) {
    // 32-bit masks other than the usual byte layout (red 0xFF0000, green 0xFF00, blue 0xFF, alpha
    // absent or top byte) are decoded through TIEBitField. The usual layout is read byte by byte.
    standard32 = false;
    for (int i = 0; i < 4; ++i) ch[i] = TIEBitField(masks_[i]);
  }
  // Alpha is collected when the file declares an alpha mask. For plain or standard-layout 32-bit
  // data it is also collected unless the caller asked to ignore it.
  const bool wantAlpha = (bitCount_ == 16 && declaredAlpha) ||
                         (bitCount_ == 32 && (declaredAlpha || (!ignoreAlpha_ && standard32)));
  if (wantAlpha) {
    alphaOut_ = std::make_unique<TIEMask>(width_, height_, 8);
    // The mask starts fully opaque, so rows never reached after an abort stay 255.
    for (int y = 0; y < height_; ++y) std::memset(alphaOut_->Scanline(y), 255, size_t(alphaOut_->RowLength()));
  }

  for (int k = 0; k < height_; ++k) {
    if (!BeforeRow(k)) break;
    uint8_t* dst = bmp_.Scanline(ImageRow(k));
    // For 1-bit mono and 24-bit data the stored row has the same padded length as the bitmap row,
    // so it is read straight into the scanline.
    if ((bitCount_ == 1 && mono_) || bitCount_ == 24) {
      ReadFull(s_, dst, fileRow);
      if (invert1)
        for (int64_t i = 0; i < fileRow; ++i) dst[i] = uint8_t(~dst[i]);
      continue;
    }
    ReadFull(s_, buf.data(), fileRow);
    const uint8_t* b = buf.data();
    switch (bitCount_) {
      case 1:
        // Pixels are packed most significant bit first. For example, x = 10 reads byte 1 shifted
        // right by 5.
        for (int x = 0; x < width_; ++x) StorePixel(dst, x, uint8_t((b[x >> 3] >> (7 - (x & 7))) & 1));
        break;
      case 2:
        for (int x = 0; x < width_; ++x) StorePixel(dst, x, uint8_t((b[x >> 2] >> (6 - 2 * (x & 3))) & 3));
        break;
      case 4:
        // An even x takes the high nibble and an odd x the low nibble.
        for (int x = 0; x < width_; ++x) StorePixel(dst, x, uint8_t((b[x >> 1] >> ((x & 1) ? 0 : 4)) & 15));
        break;
      case 8:
        if (native_) std::memcpy(dst, b, size_t(width_));
        else
          for (int x = 0; x < width_; ++x) StorePixel(dst, x, b[x]);
        break;
      case 16:
        for (int x = 0; x < width_; ++x) {
          uint16_t v = U16(b + 2 * x);
          // 16-bit grey in native mode keeps the whole value. Otherwise its top 8 bits become all
          // three colour bytes.
          if (grey16_) {
            if (native_) std::memcpy(dst + 2 * x, &v, 2);
            else dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = uint8_t(v >> 8);
          } else {
            // The three output bytes take ch[2], ch[1], ch[0] in that order; ch[3] feeds the alpha
            // mask.
            dst[3 * x] = ch[2](v);
            dst[3 * x + 1] = ch[1](v);
            dst[3 * x + 2] = ch[0](v);
            if (wantAlpha) AlphaValue(k, x, ch[3](v));
          }
        }
        break;
      case 32:
        for (int x = 0; x < width_; ++x) {
          const uint8_t* p = b + 4 * x;
          if (standard32) {
            dst[3 * x] = p[0];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = p[2];
            if (wantAlpha) AlphaValue(k, x, p[3]);
          } else {
            uint32_t v = U32(p);
            dst[3 * x] = ch[2](v);
            dst[3 * x + 1] = ch[1](v);
            dst[3 * x + 2] = ch[0](v);
            if (wantAlpha) AlphaValue(k, x, ch[3](v));
          }
        }
        break;
      default:
        break;
    }
  }
  // A mask whose values are all 0 or all 255 is dropped, so the caller gets no mask.
  if (wantAlpha && (alphaSeen0_ || alphaSeen255_)) alphaOut_.reset();
}

void Reader::ReadRle(int64_t length) {
  const int64_t avail = std::max<int64_t>(0, s_.Size() - s_.Position());
  // A length that is unknown (0 or less) or larger than the remaining bytes is cut to what the
  // stream still holds.
  if (length <= 0 || length > avail) length = avail;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  ReadFull(s_, data.data(), length);
  const bool rle4 = bitCount_ == 4, rle24 = bitCount_ == 24;

  // Pixels that no code reaches keep index 0 (black in RLE24): one row is made, the others copy it.
  const size_t rowBytes = size_t(bmp_.RowLength());
  std::vector<uint8_t> blank(rowBytes, 0);
  if (!rle24)
    for (int x = 0; x < width_; ++x) StorePixel(blank.data(), x, 0);
  for (int y = 0; y < height_; ++y) std::memcpy(bmp_.Scanline(y), blank.data(), rowBytes);
  int k = 0;
  int64_t x = 0;
  uint8_t* row = nullptr;
  int rowOf = -1;
  // The next pixel of the current row: an index, or in RLE24 the blue-green-red triple at bgr.
  auto put = [&](uint8_t index, const uint8_t* bgr = nullptr) {
    // Rows past the bottom, which a delta code can reach, are ignored.
    if (k >= height_) return;
    int64_t at = x++;
    // Codes running past the row are dropped; some encoders pad odd rows this way.
    if (at >= width_) return;
    // The scanline is fetched only when a pixel lands on a new row, so rows skipped by end-of-line
    // or delta codes keep their blank fill.
    if (rowOf != k) {
      row = bmp_.Scanline(ImageRow(k));
      rowOf = k;
    }
    if (bgr) std::memcpy(row + at * 3, bgr, 3);
    else StorePixel(row, int(at), index);
  };
  if (!BeforeRow(0)) return;
  size_t pos = 0;
  const size_t n = data.size();
  // Codes are byte pairs. Decoding stops at the end of the data, once every row is passed, or at
  // an end-of-bitmap code.
  while (pos + 1 < n && k < height_) {
    const uint8_t count = data[pos], value = data[pos + 1];
    pos += 2;
    // OS/2 RLE24: a run is a count followed by three colour bytes, value and the next two.
    if (count > 0 && rle24) {
      // The run's colour is three bytes: value and the two that follow.
      if (pos + 1 >= n) break;
      const uint8_t bgr[3] = {value, data[pos], data[pos + 1]};
      pos += 2;
      for (int i = 0; i < count; ++i) put(0, bgr);
    } else if (count > 0) {
      // RLE4 runs alternate high and low nibbles. For example, count 5 with value 0x12 gives 1, 2,
      // 1, 2, 1.
      for (int i = 0; i < count; ++i) put(rle4 ? uint8_t((i & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      ++k;
      x = 0;
      if (k >= height_ || !BeforeRow(k)) break;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (pos + 1 >= n) break;
      // The delta moves right by the first byte and down by the second in stored-row order; the
      // new row is fetched by put on its next pixel.
      x += data[pos];
      k += data[pos + 1];
      pos += 2;
    } else if (rle24) {
      const size_t bytes = size_t(value) * 3;
      // Absolute RLE24 pixels are three bytes each; a triple cut off by the end of the data is not
      // drawn.
      for (int i = 0; i < value && pos + size_t(i) * 3 + 2 < n; ++i) put(0, &data[pos + size_t(i) * 3]);
      pos += bytes + (bytes & 1);
    } else {
      // Absolute runs are padded to an even byte count. For RLE4, 5 pixels take 3 bytes plus 1 pad
      // byte; for RLE8, 3 pixels take 3 bytes plus 1 pad byte.
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      for (int i = 0; i < value; ++i) {
        size_t at = pos + (rle4 ? size_t(i / 2) : size_t(i));
        if (at >= n) break;
        put(rle4 ? uint8_t((i & 1) ? data[at] & 15 : data[at] >> 4) : data[at]);
      }
      pos += bytes + (bytes & 1);
    }
  }
}

// A JPEG or PNG file carried whole as the pixel data, decoded by its own reader.
bool Reader::ReadPayload(int64_t length) {
  const int64_t avail = std::max<int64_t>(0, s_.Size() - s_.Position());
  if (length <= 0 || length > avail) length = avail;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  // A short read fails the whole payload, unlike pixel rows, which are zero-filled.
  if (!s_.ReadExact(data.data(), length)) return false;
  TIEMemoryStream payload(data.data(), length);
  // The payload's own fields (markers, text chunks) describe no BMP: they stay out of the params.
  TIOParamsVals scratch;
  scratch.NativePixelFormat = params_.NativePixelFormat;
  // Compression 4 (here never OS/2) is a JPEG payload; otherwise, compression 5, the payload is
  // PNG.
  if (compression_ == 4) {
    TIEJpegReadOptions o;
    o.Metadata = false;
    o.Native = params_.NativePixelFormat;
    IEReadJpegStream(payload, bmp_, scratch, prog_, o);
  } else {
    ReadPngStream(payload, bmp_, scratch, false, prog_);
  }
  // Success needs a non-empty bitmap. Width, height and sample layout then come from the decoded
  // image, not from the BMP header.
  if (prog_.Aborted() || bmp_.IsEmpty()) return false;
  params_.Width = params_.StoredWidth = bmp_.Width();
  params_.Height = params_.StoredHeight = bmp_.Height();
  params_.BitsPerSample = scratch.BitsPerSample;
  params_.SamplesPerPixel = scratch.SamplesPerPixel;
  params_.ColorMap = scratch.ColorMap;
  return true;
}

void Reader::Run(int64_t dataSize, bool headerOnly, bool noFileHeader) {
  if (!ReadHeaders(dataSize, noFileHeader)) {
    prog_.Abort();
    return;
  }
  const uint32_t c = compression_;
  // OS/2 files use compression 4 for RLE24, so only Windows headers treat 4 as JPEG. Compression 5
  // is PNG for both.
  const bool payload = (c == 4 && !os2_) || c == 5;
  // With headerOnly, the params and ColorMap are already filled by ReadHeaders and no pixels are
  // read.
  if (headerOnly) return;
  if (payload) {
    // The payload length is sizeImage if set, else the bytes the file declares after the headers.
    // Otherwise it is 0, which ReadPayload takes as up to the end of the stream.
    if (!ReadPayload(sizeImage_ > 0 ? int64_t(sizeImage_)
                                    : dataSize > 0 ? dataSize - (dataPos_ - start_) : 0))
      prog_.Abort();
    return;
  }
  // A zero-sized or unsupported image is a failed read, never an empty success.
  bool supported = false;
  // Allowed depth and compression pairs: RLE4 only at 4 bits, RLE8 only at 8, bit fields at 16, 24
  // and 32, alpha bit fields at 32, and OS/2 RLE24 at 24.
  switch (bitCount_) {
    case 1:
    case 2: supported = c == 0; break;
    case 4: supported = c == 0 || c == 2; break;
    case 8: supported = c == 0 || c == 1; break;
    case 16: supported = c == 0 || c == 3; break;
    case 24: supported = c == 0 || (c == 3 && !os2_) || (c == 4 && os2_); break;
    case 32: supported = c == 0 || c == 3 || c == 6; break;
    default: break;
  }
  if (os2_ && c == 3) supported = false;  // Huffman 1D
  if (width_ <= 0 || height_ <= 0 || !supported) {
    prog_.Abort();
    return;
  }
  // Native mode keeps 2-, 4- and 8-bit indexes as ie8p. 1-bit images go to ie1g or ie24RGB.
  native_ = params_.NativePixelFormat && (bitCount_ == 2 || bitCount_ == 4 || bitCount_ == 8);
  if (bitCount_ == 16) {
    if (fileMasks_)
      for (int i = 0; i < 3; ++i) grey16_ = grey16_ || masks_[i] == 0xFFFFFFFFu;
    native_ = params_.NativePixelFormat && grey16_;
  }
  // A 1-bit table other than black and white holds colours that ie1g cannot show.
  const auto& table = params_.ColorMap;
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  mono_ = bitCount_ == 1 && table.size() == 2 &&
          ((table[0] == black && table[1] == white) || (table[0] == white && table[1] == black));
  TIEPixelFormat fmt = ie24RGB;
  if (mono_) fmt = ie1g;
  else if (native_) fmt = bitCount_ == 16 ? ie16g : ie8p;
  const bool rle = c == 1 || c == 2 || c == 4;
  if (!Justified(fmt, rle) || !bmp_.Allocate(width_, height_, fmt)) {
    prog_.Abort();
    return;
  }
  const auto& cm = params_.ColorMap;
  // At most 256 entries are copied; the rest of lut_ stays zero.
  for (size_t i = 0; i < cm.size() && i < 256; ++i) lut_[i] = cm[i];
  if (fmt == ie8p) {
    for (size_t i = 0; i < 256; ++i) bmp_.SetPaletteEntry(int(i), lut_[i]);
    // Marks as used only the entries this depth can address, for example 16 for 4 bits.
    bmp_.PaletteUsed = 1 << bitCount_;
  }
  step_ = 100.0 / height_;
  // The RLE length prefers the declared file size minus the headers, then sizeImage. ReadRle
  // clamps either one to the bytes remaining.
  if (rle) ReadRle(dataSize > 0 ? dataSize - (dataPos_ - start_) : int64_t(sizeImage_));
  else ReadUncompressed();
  bmp_.Scanline(0);
}

}  // namespace

void ReadBmpStream(TIEStream& stream, TIEBitmap& bitmap, int64_t dataSize, TIOParamsVals& params,
                   TProgressRec& progress, bool headerOnly, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha) {
  // Any exception thrown while reading becomes an abort, so callers see one failure path.
  try {
    Reader r(stream, bitmap, params, progress, alphaMask, ignoreAlpha);
    r.Run(dataSize, headerOnly, noFileHeader);
  } catch (...) {
    progress.Abort();
  }
}
