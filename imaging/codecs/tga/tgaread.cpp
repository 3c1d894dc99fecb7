// TGA reader: colour-mapped, true-colour and gray images, raw or run-length coded, any origin.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/tga/tga.h"
#include "imaging/codecs/tga/tgaext.h"
#include "imaging/core/bitfield.h"
#include "imaging/core/globals.h"

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// 15- and 16-bit colours (pixels and map entries): five bits each of red, green and blue.
const TIEBitField kRed5(0x7C00), kGreen5(0x03E0), kBlue5(0x001F);

// Buffered bytes of the pixel data.
class Source {
 public:
  // Reads from the stream's current position, so it must be made only after the header, ID and
  // colour map have been consumed.
  explicit Source(TIEStream& s) : s_(s), buf_(65536) {}
  bool Byte(uint8_t& v) {
    if (pos_ == len_ && !Refill()) return false;
    v = buf_[pos_++];
    return true;
  }
  // Returns how many of n bytes the data could supply.
  size_t Read(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !Refill()) break;
      const size_t k = std::min(n - done, len_ - pos_);
      std::memcpy(dst + done, &buf_[pos_], k);
      pos_ += k;
      done += k;
    }
    return done;
  }

 private:
  // A read that yields 0 or a negative count is taken as the end of the data.
  bool Refill() {
    const int64_t got = s_.Read(buf_.data(), int64_t(buf_.size()));
    pos_ = 0;
    len_ = got > 0 ? size_t(got) : 0;
    return len_ > 0;
  }
  TIEStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

// Run fixes start_, reads the footer from the stream's end, then seeks back to start_ for the
// header; ReadHeader leaves the stream at the first pixel byte, where ReadPixels goes on.
class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog, std::unique_ptr<TIEMask>& alpha,
         bool ignoreAlpha)
      : s_(s), bmp_(bmp), params_(params), prog_(prog), alphaOut_(alpha), ignoreAlpha_(ignoreAlpha) {}

  bool Run(bool headerOnly);

 private:
  void ReadFooter();
  bool ReadHeader();
  bool Justified() const;
  size_t DecodePackets(Source& src, uint8_t* out);
  void StoreRow(const uint8_t* raw, int y);
  void ReadPixels();

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  std::unique_ptr<TIEMask>& alphaOut_;
  bool ignoreAlpha_;

  int64_t start_ = 0;
  uint8_t h_[18] = {};
  int type_ = 0, depth_ = 0, width_ = 0, height_ = 0, pixelBytes_ = 0;
  // topDown_ and mirror_ are bits 5 and 4 of the image descriptor byte; grayAlpha_ marks 16-bit
  // gray, mapAlpha_ an 8-bit colour-mapped image whose map has 32-bit entries.
  bool rle_ = false, grayAlpha_ = false, mapAlpha_ = false, topDown_ = false, mirror_ = false;
  // Indexed by the 8- or 4-bit pixel values; palAlpha_ stays 255 except where 32-bit map entries
  // set it.
  TRGB pal_[256] = {};
  uint8_t palAlpha_[256] = {};
  // Run-length state: a packet may run over the end of a row.
  int packetLeft_ = 0;
  bool packetRun_ = false;
  // The pixel repeated by the current run packet, up to 4 bytes.
  uint8_t runValue_[4] = {};
};

void Reader::ReadFooter() {
  const int64_t size = s_.Size();
  // Too short to hold both the header and a footer after start_: no extension data is read.
  if (size - start_ < 18 + kTgaFooterSize) return;
  uint8_t footer[kTgaFooterSize];
  s_.SetPosition(size - kTgaFooterSize);
  if (!s_.ReadExact(footer, kTgaFooterSize)) return;
  const uint32_t off = TgaFooterExtensionOffset(footer);
  // The offset counts from start_, the position where this TGA begins; only the 482 bytes the
  // reader uses must fit inside the stream.
  if (off == 0 || start_ + int64_t(off) + kTgaExtensionUsed > size) return;
  uint8_t ext[kTgaExtensionSize] = {};
  s_.SetPosition(start_ + off);
  // The array is zeroed first, so a short area reads its missing tail as 0.
  if (s_.Read(ext, kTgaExtensionSize) < kTgaExtensionUsed) return;
  TgaReadExtension(ext, params_);
}

bool Reader::ReadHeader() {
  s_.SetPosition(start_);
  if (!s_.ReadExact(h_, 18)) return false;
  const int idLength = h_[0], mapType = h_[1], mapFirst = U16(h_ + 3), mapLength = U16(h_ + 5), mapBits = h_[7];
  type_ = h_[2];
  depth_ = h_[16];
  width_ = U16(h_ + 12);
  height_ = U16(h_ + 14);
  params_.TgaXOrigin = U16(h_ + 8);
  params_.TgaYOrigin = U16(h_ + 10);
  // Types 1, 2 and 3 are colour-mapped, true-colour and gray; 9, 10 and 11 are the same with
  // run-length coding.
  const bool typeOk = type_ == 1 || type_ == 2 || type_ == 3 || type_ == 9 || type_ == 10 || type_ == 11;
  const bool depthOk = depth_ == 1 || depth_ == 4 || depth_ == 8 || depth_ == 16 || depth_ == 24 || depth_ == 32;
  if (!typeOk || !depthOk || mapType > 1) return false;
  rle_ = type_ >= 9;
  // Packed 1- and 4-bit pixels have no run-length form.
  if (rle_ && depth_ < 8) return false;
  const bool gray = type_ == 3 || type_ == 11;
  grayAlpha_ = gray && depth_ == 16;
  topDown_ = (h_[17] & 0x20) != 0;
  mirror_ = (h_[17] & 0x10) != 0;

  // The image ID is kept up to its first 0.
  std::vector<char> id(static_cast<size_t>(idLength));
  if (!s_.ReadExact(id.data(), idLength)) return false;
  params_.TgaImageId.assign(id.data(), std::find(id.begin(), id.end(), '\0') - id.begin());

  for (int i = 0; i < 256; ++i) {
    // Default palette for indexes the file's map does not cover: 2 bits of blue, 3 of green, 3 of
    // red, so index 0 gives (60, 28, 28) and 255 gives (252, 252, 252).
    pal_[i] = TRGB{uint8_t((i & 3) * 64 + 60), uint8_t(((i >> 2) & 7) * 32 + 28), uint8_t((i >> 5) * 32 + 28)};
    palAlpha_[i] = 255;
  }
  params_.ColorMap.clear();
  if (mapType == 1) {
    const int entryBytes = mapBits == 15 || mapBits == 16 ? 2 : mapBits == 24 ? 3 : mapBits == 32 ? 4 : 0;
    if (entryBytes == 0) {
      // A map of unknown entries is only skipped where the pixels do not index it.
      if (mapLength > 0 && (type_ == 1 || type_ == 9)) return false;
      // Entries of an unknown width are skipped at their bit count rounded up to whole bytes.
      s_.Seek(int64_t(mapLength) * ((mapBits + 7) / 8), TSeekOrigin::Current);
    } else {
      const int64_t mapBytes = int64_t(mapLength) * entryBytes;
      // Rejects a map longer than what is left of the stream before allocating for it.
      if (mapBytes > s_.Size() - s_.Position()) return false;
      std::vector<uint8_t> map(static_cast<size_t>(mapBytes));
      if (!s_.ReadExact(map.data(), mapBytes)) return false;
      // Entries land at mapFirst + k; those past index 255 are read but dropped: mapFirst 250 with
      // 10 entries stores 6.
      for (int k = 0; k < mapLength && mapFirst + k < 256; ++k) {
        const uint8_t* e = &map[size_t(k) * size_t(entryBytes)];
        TRGB& c = pal_[mapFirst + k];
        if (entryBytes == 2) {
          const uint16_t v = U16(e);
          // The masks take the low 15 bits, so bit 15 of a 16-bit entry is ignored.
          c = TRGB{kBlue5(v), kGreen5(v), kRed5(v)};
        } else {
          c = TRGB{e[0], e[1], e[2]};
          if (entryBytes == 4) palAlpha_[mapFirst + k] = e[3];
        }
      }
      mapAlpha_ = entryBytes == 4 && depth_ == 8 && !gray;
      // Copies pal_ from index 0, so defaults below mapFirst are included.
      params_.ColorMap.assign(pal_, pal_ + std::min(mapLength, 256));
    }
    // A map means colour; the gray branch below can still set it back to true for 8-bit gray.
    params_.TgaGrayLevel = false;
  }
  // Gray images index no map, whatever the file carries.
  if ((mapType == 0 || gray) && depth_ == 8) {
    for (int i = 0; i < 256; ++i) pal_[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    params_.TgaGrayLevel = true;
  } else if (mapType == 0 && depth_ == 1) {
    pal_[0] = TRGB{0, 0, 0};
    pal_[1] = TRGB{255, 255, 255};
  }
  params_.TgaCompressed = rle_;

  params_.Width = params_.StoredWidth = width_;
  params_.Height = params_.StoredHeight = height_;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // TGA stores no resolution, so the global defaults are reported.
  params_.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  params_.SetImageCount(1);
  switch (depth_) {
    case 1: params_.BitsPerSample = 1; params_.SamplesPerPixel = 1; break;
    case 4: params_.BitsPerSample = 4; params_.SamplesPerPixel = 1; break;
    case 8: params_.BitsPerSample = 8; params_.SamplesPerPixel = 1; break;
    case 16:
      params_.BitsPerSample = grayAlpha_ ? 8 : 5;
      params_.SamplesPerPixel = grayAlpha_ ? 2 : 3;
      break;
    case 24: params_.BitsPerSample = 8; params_.SamplesPerPixel = 3; break;
    default: params_.BitsPerSample = 8; params_.SamplesPerPixel = 4; break;
  }
  // 0 for 1- and 4-bit pixels; those rows are sized from bits in ReadPixels, and they never reach
  // DecodePackets because run-length coding was refused for them.
  pixelBytes_ = depth_ / 8;
  return true;
}

// Refuses images far larger than the file can fill, so that a forged header cannot make us
// reserve gigabytes; a packet of 1 + pixelBytes bytes covers at most 128 pixels.
bool Reader::Justified() const {
  // The bitmap is 1-bit for depth 1 and 24-bit otherwise; images within FreeAllocation pass
  // without looking at the data. With run-length coding 1,000,000 pixels need at least 7,813 bytes
  // left (1,000,000 / 128 rounded up).
  const int bits = depth_ == 1 ? 1 : 24;
  const int64_t storage = TIEBitmap::CalcRowLength(width_, bits) * int64_t(height_);
  if (storage <= IEGlobalSettings().FreeAllocation) return true;
  const int64_t avail = std::max<int64_t>(0, s_.Size() - s_.Position());
  const int64_t pixels = int64_t(width_) * height_;
  if (rle_) return avail * 128 >= pixels;
  return avail * 8 >= (pixels * depth_ + 7) / 8;
}

// Fills width pixel values from packets; returns the pixels the data could supply.
size_t Reader::DecodePackets(Source& src, uint8_t* out) {
  // A packet header holds the pixel count minus 1 in its low 7 bits and a run flag in the top bit:
  // 0x83 is 4 copies of the next pixel, 0x02 is 3 literal pixels. packetLeft_ and the Source both
  // persist across calls, so the rest of a packet feeds the next row.
  const int pb = pixelBytes_;
  int x = 0;
  while (x < width_) {
    if (packetLeft_ == 0) {
      uint8_t hd;
      if (!src.Byte(hd)) break;
      packetLeft_ = (hd & 127) + 1;
      packetRun_ = (hd & 128) != 0;
      // A run whose value is cut off is dropped and the row ends there.
      if (packetRun_ && src.Read(runValue_, size_t(pb)) < size_t(pb)) {
        packetLeft_ = 0;
        break;
      }
    }
    const int k = std::min(packetLeft_, width_ - x);
    uint8_t* d = out + size_t(x) * size_t(pb);
    if (packetRun_) {
      for (int i = 0; i < k; ++i, d += pb) std::memcpy(d, runValue_, size_t(pb));
    } else {
      const size_t want = size_t(k) * size_t(pb), got = src.Read(d, want);
      if (got < want) {
        // Only whole pixels of a cut raw packet are counted.
        x += int(got / size_t(pb));
        packetLeft_ = 0;
        break;
      }
    }
    x += k;
    packetLeft_ -= k;
  }
  return size_t(x);
}

// Turns one row of file pixels into the bitmap row y (and the alpha mask).
void Reader::StoreRow(const uint8_t* raw, int y) {
  // Bitmap rows hold blue, green and red per pixel; mirroring reverses the destination column, not
  // the source.
  uint8_t* dst = bmp_.Scanline(y);
  uint8_t* alpha = alphaOut_ ? alphaOut_->Scanline(y) : nullptr;
  const int w = width_;
  if (depth_ == 1) {
    const int bytes = (w + 7) / 8;
    if (!mirror_) {
      std::memcpy(dst, raw, size_t(bytes));
      return;
    }
    std::memset(dst, 0, size_t(bytes));
    for (int x = 0; x < w; ++x)
      if (raw[x >> 3] & (0x80 >> (x & 7))) dst[(w - 1 - x) >> 3] |= uint8_t(0x80 >> ((w - 1 - x) & 7));
    return;
  }
  for (int i = 0; i < w; ++i) {
    const int x = mirror_ ? w - 1 - i : i;
    uint8_t* d = dst + 3 * x;
    switch (depth_) {
      case 4:
      case 8: {
        // Packed 4-bit pixels put the first pixel in the high nibble: raw[0] = 0x3A gives indexes
        // 3 and 10.
        const uint8_t index = depth_ == 8 ? raw[i] : uint8_t((raw[i >> 1] >> ((i & 1) ? 0 : 4)) & 15);
        const TRGB c = pal_[index];
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
        if (alpha) alpha[x] = palAlpha_[index];
        break;
      }
      case 16: {
        const uint8_t* p = raw + 2 * i;
        if (grayAlpha_) {
          // Gray-and-alpha pixels are the gray byte followed by the alpha byte.
          d[0] = d[1] = d[2] = p[0];
          if (alpha) alpha[x] = p[1];
        } else {
          const uint16_t v = U16(p);
          d[0] = kBlue5(v);
          d[1] = kGreen5(v);
          d[2] = kRed5(v);
        }
        break;
      }
      default: {
        const uint8_t* p = raw + size_t(i) * size_t(pixelBytes_);
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
        if (alpha) alpha[x] = depth_ == 32 ? p[3] : 255;
        break;
      }
    }
  }
}

void Reader::ReadPixels() {
  Source src(s_);
  // A width of 5 at 4 bits gives 3 bytes; at 24 bits, 15.
  const size_t rowBytes = depth_ < 8 ? size_t((int64_t(width_) * depth_ + 7) / 8) : size_t(width_) * size_t(pixelBytes_);
  std::vector<uint8_t> raw(rowBytes + 4);
  // height_ is above 0 here, as Run checks before reading.
  const double step = 100.0 / height_;
  int lastPercent = -1;
  int k = 0;
  bool any = false;
  for (; k < height_; ++k) {
    const int pc = int(k * step);
    if (pc != lastPercent) {
      lastPercent = pc;
      prog_.Report(pc);
    }
    if (prog_.Aborted()) return;
    // Both branches give bytes, for comparison with rowBytes.
    const size_t got = rle_ ? DecodePackets(src, raw.data()) * size_t(pixelBytes_) : src.Read(raw.data(), rowBytes);
    if (got == 0 && !any) {
      // A header without pixel data is no picture.
      prog_.Abort();
      return;
    }
    any = true;
    // The missing tail of a short row becomes 0: index 0 or black.
    if (got < rowBytes) std::memset(raw.data() + got, 0, rowBytes - got);
    // Without the top-down bit the file stores the bottom row first, so file row k goes to bitmap
    // row height - 1 - k.
    StoreRow(raw.data(), topDown_ ? k : height_ - 1 - k);
    // Cut-short data: what was decoded stays, the rows not reached are blank.
    if (got < rowBytes) break;
  }
  // ++k skips the cut row that was just stored; after a full read k equals height_ and nothing is
  // cleared.
  for (++k; k < height_; ++k) std::memset(bmp_.Scanline(topDown_ ? k : height_ - 1 - k), 0, size_t(bmp_.RowLength()));
  bmp_.Scanline(0);
}

bool Reader::Run(bool headerOnly) {
  // Kept so that footer, extension and header offsets work for a TGA that does not begin at the
  // stream's start.
  start_ = s_.Position();
  ReadFooter();
  if (!ReadHeader()) return false;
  // A header-only read returns before the size and data checks.
  if (headerOnly) return true;
  if (width_ == 0 || height_ == 0 || !Justified()) return false;
  if (!bmp_.Allocate(width_, height_, depth_ == 1 ? ie1g : ie24RGB)) return false;

  // Drops any mask the caller passed in, so no earlier alpha survives this read.
  alphaOut_.reset();
  if (!ignoreAlpha_ && (depth_ == 32 || mapAlpha_ || grayAlpha_)) {
    // The mask starts opaque, so rows the data never reaches stay 255.
    alphaOut_ = std::make_unique<TIEMask>(width_, height_, 8);
    for (int y = 0; y < height_; ++y) std::memset(alphaOut_->Scanline(y), 255, size_t(alphaOut_->RowLength()));
  }
  ReadPixels();
  if (alphaOut_) {
    // All opaque says nothing; all 0 is a filler some writers leave, not an invisible picture.
    bool all255 = true, all0 = true;
    // Stops scanning once the alpha is known to be neither all 255 nor all 0.
    for (int y = 0; y < height_ && (all255 || all0); ++y) {
      const uint8_t* a = alphaOut_->Scanline(y);
      for (int x = 0; x < width_; ++x) {
        all255 = all255 && a[x] == 255;
        all0 = all0 && a[x] == 0;
      }
    }
    if (all255 || all0) alphaOut_.reset();
    else alphaOut_->Full = false;
  }
  return true;
}

}  // namespace

void ReadTgaStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TIEMask>& alphaMask, bool headerOnly, TProgressRec& progress) {
  try {
    Reader r(stream, bitmap, params, progress, alphaMask, ignoreAlpha);
    // Every failure, from Run or an exception, is reported only through the progress abort.
    if (!r.Run(headerOnly)) progress.Abort();
  } catch (...) {
    progress.Abort();
  }
}
