// Pixel decoding of the portable map family: plain (ASCII) and raw rows, 1 to 16 bits.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/pxm/pxm.h"
#include "imaging/codecs/pxm/pxmheader.h"
#include "imaging/core/globals.h"

namespace {

using pxm::ByteReader;
using pxm::Header;


// Decodes one portable map: Run reads the header and fills the parameters, then reads each row
// into samples_ (or straight into the scanline), and StoreRow converts the samples into the chosen
// pixel format. Choose has to run before BuildTables and StoreRow, because fmt_, channels_, alpha_
// and colour_ decide both.
class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog)
      : in_(s), bmp_(bmp), params_(params), prog_(prog) {}
  void Run(bool paramsOnly);

 private:
  void Choose();
  bool Justified();
  void BuildTables();
  bool ReadRawRow(uint8_t* dst, std::vector<uint8_t>& buf);
  bool ReadPlainRow();
  bool ReadBitsRow();
  void StoreRow(const uint32_t* samples, uint8_t* dst, uint8_t* alpha);

  ByteReader in_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  Header h_;
  int width_ = 0, height_ = 0, maxval_ = 0;
  int channels_ = 1;   // samples per pixel in the file
  bool alpha_ = false;  // the last sample of a P7 pixel is opacity
  bool colour_ = false;
  TIEPixelFormat fmt_ = ie24RGB;
  std::vector<uint8_t> to8_;    // sample value to 0..255
  std::vector<uint16_t> to16_;  // sample value to 0..65535 (native 16-bit rows)
  std::vector<uint32_t> samples_;
};

void Reader::Choose() {
  const int k = h_.kind;
  const bool wide = maxval_ > 255, native = params_.NativePixelFormat;
  if (k == 7) {
    channels_ = h_.depth;
    alpha_ = channels_ == 2 || channels_ == 4;
    colour_ = channels_ >= 3;
  } else {
    channels_ = (k == 3 || k == 6) ? 3 : 1;
    colour_ = channels_ == 3;
  }
  params_.SamplesPerPixel = channels_;
  if (k == 1 || k == 4 || (k == 7 && !colour_ && maxval_ == 1)) {
    fmt_ = ie1g;
    params_.BitsPerSample = 1;
  } else if (k == 2 || k == 3) {
    params_.BitsPerSample = 8;  // plain maps are always brought to 8 bits
    fmt_ = ie24RGB;
  } else {
    params_.BitsPerSample = wide ? 16 : 8;
    // Example: P5 with maxval 1000 gives 16 bits per sample; it is stored as ie16g only with
    // NativePixelFormat, otherwise as ie24RGB scaled through to8_.
    fmt_ = (wide && native) ? (colour_ ? ieRGB48 : ie16g) : ie24RGB;
  }
}

void Reader::BuildTables() {
  // Tables are indexed by sample value, and every reader clamps samples to maxval first, so
  // maxval+1 entries are enough; Run limits maxval to 65535, which caps each table at 65536
  // entries.
  const size_t n = size_t(maxval_) + 1;
  to8_.resize(n);
  // Colour maps of full 16-bit range keep the high byte; every other range is scaled by its maximum.
  const bool highByte = colour_ && maxval_ == 65535 && h_.kind != 3;
  // Example: with maxval 1000, sample 500 becomes 500*255/1000 = 127 here and 500*65535/1000 =
  // 32767 in to16_.
  for (size_t v = 0; v < n; ++v) to8_[v] = uint8_t(highByte ? v >> 8 : v * 255 / size_t(maxval_));
  if (fmt_ == ie16g || fmt_ == ieRGB48) {
    to16_.resize(n);
    for (size_t v = 0; v < n; ++v) to16_[v] = uint16_t(v * 65535 / size_t(maxval_));
  }
}

// Refuses a header that claims more pixels than the remaining bytes could hold, unless the bitmap
// is small enough for FreeAllocation anyway.
bool Reader::Justified() {
  const int64_t w = width_, h = height_;
  int64_t needed = 0;
  switch (h_.kind) {
    case 1: needed = w * h; break;
    // Each plain sample needs at least a digit and a separator, except the last: a 4 by 3 P2 needs
    // 2*12-1 = 23 bytes.
    case 2: needed = 2 * w * h - 1; break;
    case 3: needed = 6 * w * h - 1; break;
    // Raw bitmap rows are padded to whole bytes: width 10 needs 2 bytes per row.
    case 4: needed = (w + 7) / 8 * h; break;
    default: needed = w * h * channels_ * (maxval_ > 255 ? 2 : 1); break;
  }
  const int64_t storage = TIEBitmap::CalcRowLength(width_, IEBitsPerPixel[fmt_]) * h;
  return storage <= IEGlobalSettings().FreeAllocation || in_.Remaining() >= needed;
}

// Samples (already limited to maxval) of one row into the bitmap row and the alpha row.
void Reader::StoreRow(const uint32_t* s, uint8_t* dst, uint8_t* alpha) {
  const int n = channels_;
  switch (fmt_) {
    case ie1g:
      // Bits are set most significant first for nonzero samples; the row is cleared first because
      // only set bits are written.
      std::memset(dst, 0, size_t((width_ + 7) / 8));
      for (int x = 0; x < width_; ++x)
        if (s[size_t(x) * n]) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
      break;
    case ie16g:
      for (int x = 0; x < width_; ++x) {
        const uint16_t v = to16_[s[size_t(x) * n]];
        std::memcpy(dst + 2 * x, &v, 2);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < width_; ++x) {
        const uint32_t* p = s + size_t(x) * n;
        const uint16_t v[3] = {to16_[p[0]], to16_[p[1]], to16_[p[2]]};
        std::memcpy(dst + 6 * x, v, 6);
      }
      break;
    default:
      // 8-bit rows are stored blue, green, red, and grey samples are copied into all three bytes.
      for (int x = 0; x < width_; ++x, dst += 3) {
        const uint32_t* p = s + size_t(x) * n;
        if (colour_) {
          dst[0] = to8_[p[2]];
          dst[1] = to8_[p[1]];
          dst[2] = to8_[p[0]];
        } else {
          dst[0] = dst[1] = dst[2] = to8_[p[0]];
        }
      }
      break;
  }
  if (alpha)
    for (int x = 0; x < width_; ++x) alpha[x] = to8_[s[size_t(x) * n + n - 1]];
}

bool Reader::ReadRawRow(uint8_t* dst, std::vector<uint8_t>& buf) {
  // A short read fails the row, so a truncated file aborts instead of leaving part of the row
  // unfilled.
  if (in_.Read(buf.data(), int64_t(buf.size())) != int64_t(buf.size())) return false;
  if (h_.kind == 4) {
    // Inverted so that a set bit in the bitmap means white, the same as ReadBitsRow.
    for (size_t i = 0; i < buf.size(); ++i) dst[i] = uint8_t(~buf[i]);
    return true;
  }
  const size_t count = samples_.size();
  const uint32_t m = uint32_t(maxval_);
  if (maxval_ > 255) {
    // Samples above 255 are two bytes with the high byte first: bytes 0x01 0x02 give 258, then are
    // clamped to maxval.
    for (size_t i = 0; i < count; ++i) samples_[i] = std::min<uint32_t>(m, uint32_t(buf[2 * i] << 8 | buf[2 * i + 1]));
  } else if (h_.kind == 6 && maxval_ == 255) {
    // The common case: bytes straight into the row with red and blue swapped.
    for (int x = 0; x < width_; ++x, dst += 3) {
      dst[0] = buf[3 * size_t(x) + 2];
      dst[1] = buf[3 * size_t(x) + 1];
      dst[2] = buf[3 * size_t(x)];
    }
    return true;
  } else {
    for (size_t i = 0; i < count; ++i) samples_[i] = std::min<uint32_t>(m, buf[i]);
  }
  return true;
}

bool Reader::ReadPlainRow() {
  const uint32_t m = uint32_t(maxval_);
  for (uint32_t& v : samples_) {
    int64_t t;
    // NextValue gives -1 for text that is not a number, which fails the row; numbers above maxval
    // are clamped.
    if (!pxm::NextValue(in_, t) || t < 0) return false;
    v = uint32_t(std::min<int64_t>(t, m));
  }
  return true;
}

// Plain bitmaps: one "0" (white) or "1" (black) per pixel; any other byte is skipped.
bool Reader::ReadBitsRow() {
  for (uint32_t& v : samples_) {
    int c = in_.Get();
    while (c >= 0 && c != '0' && c != '1') c = in_.Get();
    if (c < 0) return false;
    // A "0" is stored as 1, so a set bit means white, as in raw bitmaps.
    v = c == '0';
  }
  return true;
}

void Reader::Run(bool paramsOnly) {
  params_.PxmComments.clear();
  pxm::ReadHeader(in_, h_, params_.PxmComments);
  const bool known = (h_.kind >= 1 && h_.kind <= 6) || (h_.kind == 7 && h_.valid);
  // These bounds keep width and height positive and the tables no larger than 65536 entries before
  // anything is allocated.
  if (!known || h_.width <= 0 || h_.height <= 0 || h_.maxval < 1 || h_.maxval > 65535) {
    prog_.Abort();
    return;
  }
  width_ = int(h_.width);
  height_ = int(h_.height);
  maxval_ = int(h_.maxval);
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params_.ColorMap.clear();
  params_.Width = params_.StoredWidth = width_;
  params_.Height = params_.StoredHeight = height_;
  params_.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  params_.SetImageCount(1);
  Choose();
  // Only the parameters are wanted, so nothing is checked against the stream size and nothing is
  // allocated.
  if (paramsOnly) return;
  if (!Justified() || !bmp_.Allocate(width_, height_, fmt_)) {
    prog_.Abort();
    return;
  }
  BuildTables();
  TIEBitmap* alphaPlane = alpha_ ? bmp_.AlphaChannel() : nullptr;
  if (alphaPlane) alphaPlane->Full = false;
  samples_.assign(size_t(width_) * size_t(channels_), 0);
  std::vector<uint8_t> raw;
  if (h_.kind == 4) raw.resize(size_t((width_ + 7) / 8));
  else if (h_.kind >= 5) raw.resize(samples_.size() * (maxval_ > 255 ? 2 : 1));
  std::vector<uint8_t> alphaRow(alphaPlane ? size_t(width_) : 0);

  prog_.per = 100.0 / height_;
  prog_.val = 0;
  for (int y = 0; y < height_; ++y) {
    if (prog_.Aborted()) return;
    uint8_t* dst = bmp_.Scanline(y);
    bool ok = false;
    bool stored = false;
    switch (h_.kind) {
      case 1: ok = ReadBitsRow(); break;
      case 2:
      case 3: ok = ReadPlainRow(); break;
      default:
        ok = ReadRawRow(dst, raw);
        // These rows were already written into dst by ReadRawRow, so StoreRow must not overwrite
        // them from samples_.
        stored = h_.kind == 4 || (h_.kind == 6 && maxval_ == 255);
        break;
    }
    if (!ok) {
      prog_.Abort();
      break;
    }
    if (!stored) {
      StoreRow(samples_.data(), dst, alphaPlane ? alphaRow.data() : nullptr);
      if (alphaPlane) std::memcpy(alphaPlane->Scanline(y), alphaRow.data(), alphaRow.size());
    }
    prog_.Step();
  }
  bmp_.Scanline(0);  // hand the last file-backed row back
}

}  // namespace

void ReadPxmStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  // Exceptions from allocation or the stream become an abort, keeping the never-throws promise of
  // the header.
  try {
    Reader r(stream, bitmap, params, progress);
    r.Run(paramsOnly);
  } catch (...) {
    progress.Abort();
  }
}
