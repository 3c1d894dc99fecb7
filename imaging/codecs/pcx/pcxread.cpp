// PCX reader: 1-bit, packed 2/4/8-bit, bit-plane 2 to 16 colours and 24-bit three-plane images.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/pcx/pcx.h"
#include "imaging/core/globals.h"

namespace {

// Reads one PCX image. ReadPcxStream builds a Reader. Run calls ReadHeader, which validates the
// 128-byte header, picks a Layout, sets the DPI, and builds the palette from the header's 16
// entries or a 256-entry palette at the end of the data. Run then checks Justified, allocates a
// 1-bit or 24-bit bitmap and reads all coded bytes into memory. Decoder then supplies one row of
// bpl_ × planes_ bytes at a time, which DecodeRow turns into pixels. Any failure or exception ends
// in progress.Abort.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// How the plane lines of a row become pixels.
enum class Layout { Mono, Packed, BitPlanes, Rgb, Unsupported };

// Bytes of the image data, raw or run-length coded; runs carry over from one line to the next.
class Decoder {
 public:
  Decoder(const uint8_t* p, const uint8_t* end, bool rle) : p_(p), end_(end), rle_(rle) {}

  // Fills n bytes; returns how many the data could supply.
  size_t Fill(uint8_t* dst, size_t n) {
    if (!rle_) {
      size_t k = std::min(n, size_t(end_ - p_));
      std::memcpy(dst, p_, k);
      p_ += k;
      return k;
    }
    size_t done = 0;
    while (done < n) {
      // A run left over from the previous call, possibly from the end of the previous line, is
      // emitted first.
      if (left_) {
        const size_t k = std::min(left_, n - done);
        std::memset(dst + done, value_, k);
        done += k;
        left_ -= k;
        continue;
      }
      // Literal bytes up to the next count byte.
      while (done < n && p_ != end_ && *p_ < 0xC0) dst[done++] = *p_++;
      if (done == n || p_ == end_) break;
      // A count byte with no value byte after it is dropped, and the data counts as used up.
      if (p_ + 1 == end_) {
        p_ = end_;
        break;
      }
      // The low 6 bits give a run of 0 to 63. For example, 0xC5 0x20 yields five bytes of 0x20,
      // and a count of 0 yields nothing.
      left_ = *p_ & 0x3F;
      value_ = p_[1];
      p_ += 2;
    }
    return done;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool rle_;
  uint8_t value_ = 0;
  size_t left_ = 0;
};

class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), prog_(prog) {}

  bool Run(bool headerOnly, int64_t dataSize);

 private:
  bool ReadHeader(int64_t dataSize);
  bool Justified() const;
  void DecodeRow(const uint8_t* line, uint8_t* dst) const;

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;

  int64_t start_ = 0, dataSize_ = 0;
  uint8_t h_[128] = {};
  int width_ = 0, height_ = 0, bits_ = 0, planes_ = 0, bpl_ = 0;
  // trailingPalette_ is set only when the marker byte was found, so those 769 bytes are left out
  // of the pixel data.
  bool rle_ = true, trailingPalette_ = false;
  Layout layout_ = Layout::Unsupported;
  TRGB lut_[256] = {};
};

bool Reader::ReadHeader(int64_t dataSize) {
  start_ = s_.Position();
  const int64_t avail = std::max<int64_t>(0, s_.Size() - start_);
  // A negative dataSize means up to the end of the stream; a larger one is cut to what the stream
  // holds.
  dataSize_ = dataSize < 0 ? avail : std::min(dataSize, avail);
  if (dataSize_ < 128 || !s_.ReadExact(h_, 128)) return false;
  const uint8_t encoding = h_[2];
  bits_ = h_[3];
  // Accepts only the PCX identifier byte 10, 1 to 8 bits per plane, and encoding 0 (raw) or 1
  // (run-length).
  if (h_[0] != 10 || bits_ == 0 || bits_ > 8 || encoding > 1) return false;
  rle_ = encoding == 1;
  // The window's corners are inclusive. For example, xmin 0 and xmax 639 give a width of 640.
  width_ = int(U16(h_ + 8)) - int(U16(h_ + 4)) + 1;
  height_ = int(U16(h_ + 10)) - int(U16(h_ + 6)) + 1;
  planes_ = h_[65];
  bpl_ = U16(h_ + 66);
  if (width_ <= 0 || height_ <= 0) return false;

  if (planes_ == 1 && bits_ == 1) layout_ = Layout::Mono;
  else if (planes_ == 1 && (bits_ == 2 || bits_ == 4 || bits_ == 8)) layout_ = Layout::Packed;
  else if (bits_ == 1 && planes_ >= 2 && planes_ <= 4) layout_ = Layout::BitPlanes;
  else if (bits_ == 8 && planes_ == 3) layout_ = Layout::Rgb;
  // Other layouts would come back as an empty picture: refuse them instead.
  if (layout_ == Layout::Unsupported) return false;
  // A line shorter than its pixels cannot be decoded without reading into the next plane.
  if (bpl_ < (int64_t(width_) * bits_ + 7) / 8) return false;

  const TIEGlobalSettings& gs = IEGlobalSettings();
  const uint16_t dpiX = U16(h_ + 12), dpiY = U16(h_ + 14);
  // A zero horizontal DPI uses both defaults; a zero vertical DPI alone uses only the default
  // vertical value.
  if (dpiX == 0) params_.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  else params_.SetDpi(dpiX, dpiY == 0 ? gs.DefaultDpiY : dpiY);

  // The header's 16 entries start at byte 16, with their three bytes stored into TRGB in reverse
  // order.
  for (int i = 0; i < 16; ++i) lut_[i] = TRGB{h_[16 + 3 * i + 2], h_[16 + 3 * i + 1], h_[16 + 3 * i]};
  if (planes_ == 1 && bits_ > 4) {
    uint8_t pal[769];
    // The palette is read from the last 768 bytes even without the marker byte before it, but only
    // a marker of 12 makes Run exclude those bytes from the pixel data.
    if (dataSize_ >= 128 + 768) {
      s_.SetPosition(start_ + dataSize_ - 769);
      const bool marker = dataSize_ >= 128 + 769 && s_.ReadExact(pal, 1) && pal[0] == 12;
      s_.SetPosition(start_ + dataSize_ - 768);
      if (!s_.ReadExact(pal + 1, 768)) return false;
      for (int i = 0; i < 256; ++i) lut_[i] = TRGB{pal[1 + 3 * i + 2], pal[1 + 3 * i + 1], pal[1 + 3 * i]};
      trailingPalette_ = marker;
    } else {
      // Too short to end in a palette: show the indexes as gray levels.
      for (int i = 0; i < 256; ++i) lut_[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
    // The read position returns to the pixel data after the header.
    s_.SetPosition(start_ + 128);
  }

  params_.BitsPerSample = bits_;
  params_.SamplesPerPixel = planes_;
  int colors = 0;
  if (layout_ == Layout::BitPlanes) {
    // Bit planes are reported as a single sample of planes_ bits. For example, 4 planes give 16
    // colours.
    params_.BitsPerSample = planes_;
    params_.SamplesPerPixel = 1;
    colors = 1 << planes_;
  } else if (layout_ != Layout::Rgb) {
    // RGB images leave ColorMap empty, since colors stays 0.
    colors = 1 << bits_;
  }
  params_.Width = params_.StoredWidth = width_;
  params_.Height = params_.StoredHeight = height_;
  params_.PcxVersion = h_[1];
  params_.PcxCompression = rle_;
  params_.ColorMap.assign(lut_, lut_ + colors);
  return true;
}

// Refuses images far larger than the file can fill, so that a forged header cannot make us
// reserve gigabytes; runs expand 63 bytes out of 2, and cut-short raw data may still be read.
bool Reader::Justified() const {
  // The needed storage is estimated with the format Run will allocate. For example, a decoded size
  // of 3,200,000 bytes needs at least 100,000 run-length coded bytes, or 400,000 raw bytes.
  const TIEPixelFormat fmt = layout_ == Layout::Mono ? ie1g : ie24RGB;
  const int64_t storage = TIEBitmap::CalcRowLength(width_, IEBitsPerPixel[fmt]) * int64_t(height_);
  if (storage <= IEGlobalSettings().FreeAllocation) return true;
  const int64_t coded = dataSize_ - 128, decoded = int64_t(bpl_) * planes_ * height_;
  return rle_ ? coded * 32 >= decoded : coded * 8 >= decoded;
}

void Reader::DecodeRow(const uint8_t* line, uint8_t* dst) const {
  const int w = width_;
  switch (layout_) {
    case Layout::Mono:
      std::memcpy(dst, line, size_t((w + 7) / 8));
      break;
    case Layout::Packed:
      if (bits_ == 8) {
        for (int x = 0; x < w; ++x, dst += 3) {
          const TRGB c = lut_[line[x]];
          dst[0] = c.b;
          dst[1] = c.g;
          dst[2] = c.r;
        }
      } else {
        const int perByte = 8 / bits_, mask = (1 << bits_) - 1;
        for (int x = 0; x < w; ++x, dst += 3) {
          // The leftmost pixel sits in the highest bits. For example, with 2 bits, x 1 shifts
          // right by 4.
          const int shift = 8 - bits_ * (x % perByte + 1);
          const TRGB c = lut_[(line[x / perByte] >> shift) & mask];
          dst[0] = c.b;
          dst[1] = c.g;
          dst[2] = c.r;
        }
      }
      break;
    case Layout::BitPlanes:
      for (int x = 0; x < w; ++x, dst += 3) {
        const int byte = x >> 3, bit = 7 - (x & 7);
        int index = 0;
        // Plane k's line sits bpl_ bytes after plane k-1's line and supplies bit k of the palette
        // index.
        for (int k = 0; k < planes_; ++k) index |= ((line[k * bpl_ + byte] >> bit) & 1) << k;
        const TRGB c = lut_[index];
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
      }
      break;
    case Layout::Rgb: {
      const uint8_t *r = line, *g = line + bpl_, *b = line + 2 * bpl_;
      for (int x = 0; x < w; ++x, dst += 3) {
        dst[0] = b[x];
        dst[1] = g[x];
        dst[2] = r[x];
      }
      break;
    }
    case Layout::Unsupported:
      break;
  }
}

bool Reader::Run(bool headerOnly, int64_t dataSize) {
  if (!ReadHeader(dataSize)) return false;
  params_.SetImageCount(1);
  if (headerOnly) return true;

  int64_t coded = dataSize_ - 128;
  // The 769 bytes of marker and palette are not pixel data.
  if (trailingPalette_) coded -= 769;
  // A header without pixel data is no picture.
  if (coded <= 0 || !Justified()) return false;
  if (!bmp_.Allocate(width_, height_, layout_ == Layout::Mono ? ie1g : ie24RGB)) return false;
  std::vector<uint8_t> data(static_cast<size_t>(coded));
  // A short read is kept; the rows it cannot fill are handled below.
  const int64_t got = s_.Read(data.data(), coded);
  if (got <= 0) return false;
  Decoder dec(data.data(), data.data() + got, rle_);

  const size_t lineBytes = size_t(bpl_) * size_t(planes_);
  std::vector<uint8_t> line(lineBytes);
  const double step = 100.0 / height_;
  int lastPercent = -1;
  int y = 0;
  for (; y < height_; ++y) {
    const int pc = int(y * step);
    if (pc != lastPercent) {
      lastPercent = pc;
      prog_.Report(pc);
    }
    // Returns without a second Abort call, keeping the rows decoded so far.
    if (prog_.Aborted()) return true;
    const size_t filled = dec.Fill(line.data(), lineBytes);
    if (filled < lineBytes) std::memset(line.data() + filled, 0, lineBytes - filled);
    DecodeRow(line.data(), bmp_.Scanline(y));
    // Cut-short data: what was decoded stays, the rows below it are blank.
    if (filled < lineBytes) break;
  }
  // Starts one row below the last decoded row; after a full decode, y is already past the end and
  // nothing is cleared.
  for (++y; y < height_; ++y) std::memset(bmp_.Scanline(y), 0, size_t(bmp_.RowLength()));
  bmp_.Scanline(0);
  return true;
}

}  // namespace

void ReadPcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int64_t dataSize) {
  try {
    Reader r(stream, bitmap, params, progress);
    // A false result from Run becomes an abort, and so does any exception.
    if (!r.Run(headerOnly, dataSize)) progress.Abort();
  } catch (...) {
    progress.Abort();
  }
}
