// Merged image of a Photoshop document: planar channels, raw or PackBits rows, to one bitmap.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/psd/psd.h"
#include "imaging/codecs/psd/psdheader.h"
#include "imaging/codecs/psd/psdlayers.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {

using psd::Info;


uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The data of one channel read in order with a buffer of its own: the rows of all channels are
// taken side by side from a planar file without a seek on every row.
class ChannelCursor {
 public:
  ChannelCursor(TIEStream& s, int64_t pos) : s_(&s), pos_(pos), buf_(65536) {}
  // True when all n bytes were there.
  bool Read(uint8_t* dst, int64_t n) {
    while (n > 0) {
      if (at_ == len_ && !Fill()) return false;
      const int64_t k = std::min<int64_t>(n, int64_t(len_ - at_));
      std::memcpy(dst, &buf_[at_], size_t(k));
      at_ += size_t(k);
      dst += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Fill() {
    s_->SetPosition(pos_);
    const int64_t got = s_->Read(buf_.data(), int64_t(buf_.size()));
    at_ = 0;
    len_ = got > 0 ? size_t(got) : 0;
    pos_ += int64_t(len_);
    return len_ > 0;
  }
  TIEStream* s_;
  int64_t pos_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0, len_ = 0;
};

// PackBits into one row; a row whose codes run short keeps zeros, codes past its end are dropped.
void UnpackBits(const uint8_t* src, size_t n, uint8_t* dst, size_t rowBytes) {
  size_t i = 0, o = 0;
  while (i < n && o < rowBytes) {
    const int8_t h = int8_t(src[i++]);
    if (h >= 0) {
      const size_t k = std::min({size_t(h) + 1, n - i, rowBytes - o});
      // Literals are short: a plain loop beats the string-move the compiler makes of memcpy.
      for (size_t j = 0; j < k; ++j) dst[o + j] = src[i + j];
      i += size_t(h) + 1;
      o += k;
    } else if (h != -128 && i < n) {
      const size_t k = std::min(size_t(1 - h), rowBytes - o);
      std::memset(dst + o, src[i++], k);
      o += k;
    }
  }
  if (o < rowBytes) std::memset(dst + o, 0, rowBytes - o);
}

// Linear light (32-bit documents) to an sRGB-encoded byte; NaN and out-of-range values clamp.
class LinearTo8 {
 public:
  LinearTo8() {
    for (int i = 0; i < 4096; ++i) {
      const double v = i / 4095.0;
      const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      table_[i] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
    }
  }
  uint8_t operator()(float f) const {
    if (!(f > 0)) return 0;
    return table_[f >= 1 ? 4095 : int(f * 4095.0f + 0.5f)];
  }

 private:
  uint8_t table_[4096];
};

float BEFloat(const uint8_t* p) {
  const uint32_t u = BE32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), prog_(prog) {}
  void Run(bool paramsOnly);

 private:
  bool ChooseFormat();
  void TakeMetadata();
  bool PrepareChannels();
  bool ReadChannelRow(int c, int y);
  uint8_t Sample8(int c, int x) const;
  void StoreRow(int y);

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  Info info_;
  TIEPixelFormat fmt_ = ie24RGB;
  int colourChannels_ = 1;  // channels that make the colour (1, 3 or 4)
  int used_ = 1;            // channels read: colour plus the merged alpha
  int64_t rowBytes_ = 0;    // of one channel row in the file
  std::vector<std::unique_ptr<ChannelCursor>> cursors_;
  std::vector<uint32_t> counts_;  // PackBits: bytes of each row, channel after channel
  std::vector<std::vector<uint8_t>> rows_;  // the current row of each channel used
  std::vector<uint8_t> packed_, work_;
  std::unique_ptr<TIEIccTransform> icc_;
  TIECMYKRowConverter toBGR_ = nullptr;
};

const LinearTo8& Linear() {
  static const LinearTo8 table;
  return table;
}

// EXIF, XMP and IPTC of the image resources, in the forms the writers take them.
void Reader::TakeMetadata() {
  if (!info_.exif.empty()) IETakeExifPayload(params_, IEExifPayloadFromTiff(info_.exif.data(), info_.exif.size()));
  params_.SetOrientation(1);  // the merged image is stored as it is shown
  params_.XmpText.assign(info_.xmp.begin(), info_.xmp.end());
  if (!info_.iptc.empty()) params_.IptcRecords.assign(1, IEApp13FromIptc(info_.iptc.data(), info_.iptc.size()));
}

bool Reader::ChooseFormat() {
  const int d = info_.depth, m = info_.mode;
  const bool native = params_.NativePixelFormat;
  if ((m == psd::Bitmap) != (d == 1)) return false;
  if (d != 1 && d != 8 && d != 16 && d != 32) return false;
  switch (m) {
    case psd::Bitmap:
      fmt_ = ie1g;
      break;
    case psd::Grayscale:
    case psd::Duotone:  // shown by its gray channel; the ink curves are not applied
    case psd::Multichannel:
      fmt_ = native && d == 8 ? ie8g : native && d == 16 ? ie16g : ie24RGB;
      break;
    case psd::Indexed:
      if (d != 8) return false;
      fmt_ = native ? ie8p : ie24RGB;
      break;
    case psd::RGB:
      colourChannels_ = 3;
      fmt_ = native && d == 16 ? ieRGB48 : ie24RGB;
      break;
    case psd::CMYK:
      colourChannels_ = 4;
      if (d == 32) return false;
      fmt_ = native ? ieCMYK : ie24RGB;
      break;
    case psd::Lab:
      colourChannels_ = 3;
      if (d == 32) return false;
      fmt_ = ieCIELab;  // converted as a whole afterwards unless kept natively
      break;
    default:
      return false;
  }
  if (info_.channels < colourChannels_) return false;
  used_ = colourChannels_ + (info_.mergedAlpha ? 1 : 0);
  return true;
}

// Finds where each channel's data start; false when the file cannot hold the image it promises.
bool Reader::PrepareChannels() {
  const int64_t h = info_.height, size = s_.Size();
  const int64_t storage = TIEBitmap::CalcRowLength(info_.width, IEBitsPerPixel[fmt_]) * h;
  std::vector<int64_t> starts(static_cast<size_t>(used_));
  if (info_.compression == 0) {
    for (int c = 0; c < used_; ++c) starts[size_t(c)] = info_.data + c * h * rowBytes_;
    if (storage > IEGlobalSettings().FreeAllocation && size - info_.data < used_ * h * rowBytes_) return false;
  } else {
    // Row byte counts for every row of every channel come first.
    const int countBytes = info_.large ? 4 : 2;
    const int64_t entries = h * info_.channels, tableEnd = info_.data + entries * countBytes;
    if (tableEnd > size) return false;
    s_.SetPosition(info_.data);
    std::vector<uint8_t> table(size_t(entries * countBytes));
    if (!s_.ReadExact(table.data(), int64_t(table.size()))) return false;
    counts_.resize(size_t(entries));
    for (size_t i = 0; i < counts_.size(); ++i)
      counts_[i] = countBytes == 4 ? BE32(&table[4 * i]) : BE16(&table[2 * i]);
    int64_t at = tableEnd;
    uint32_t longest = 0;
    for (int c = 0; c < used_; ++c) {
      starts[size_t(c)] = at;
      for (int64_t y = 0; y < h; ++y) {
        const uint32_t n = counts_[size_t(c * h + y)];
        at += n;
        longest = std::max(longest, n);
      }
    }
    // Every 128 bytes of a row take at least 2 bytes of codes.
    const int64_t least = used_ * h * 2 * ((rowBytes_ + 127) / 128);
    const bool backed = storage <= IEGlobalSettings().FreeAllocation || std::min(at, size) - tableEnd >= least;
    if (longest > size || !backed) return false;
    packed_.resize(longest);
  }
  for (int c = 0; c < used_; ++c) cursors_.push_back(std::make_unique<ChannelCursor>(s_, starts[size_t(c)]));
  rows_.assign(size_t(used_), std::vector<uint8_t>(size_t(rowBytes_)));
  return true;
}

bool Reader::ReadChannelRow(int c, int y) {
  uint8_t* row = rows_[size_t(c)].data();
  ChannelCursor& cur = *cursors_[size_t(c)];
  if (info_.compression == 0) return cur.Read(row, rowBytes_);
  const uint32_t n = counts_[size_t(int64_t(c) * info_.height + y)];
  if (!cur.Read(packed_.data(), n)) return false;
  UnpackBits(packed_.data(), n, row, size_t(rowBytes_));
  return true;
}

// One sample brought to 8 bits: 16-bit keeps its high byte, 32-bit linear light is encoded.
uint8_t Reader::Sample8(int c, int x) const {
  const uint8_t* r = rows_[size_t(c)].data();
  switch (info_.depth) {
    case 8: return r[x];
    case 16: return r[2 * x];
    default: {
      const float f = BEFloat(r + 4 * x);
      if (c < colourChannels_) return Linear()(f);
      return f > 0 ? uint8_t(std::lround(std::min(f, 1.0f) * 255)) : 0;  // opacity is no light: no curve
    }
  }
}

void Reader::StoreRow(int y) {
  const int w = info_.width;
  uint8_t* dst = bmp_.Scanline(y);
  switch (fmt_) {
    case ie1g:
      // The document's 1 is black; ours is white.
      for (int64_t i = 0; i < rowBytes_; ++i) dst[i] = uint8_t(~rows_[0][size_t(i)]);
      break;
    case ie8g:
    case ie8p:
      std::memcpy(dst, rows_[0].data(), size_t(w));
      break;
    case ie16g:
      for (int x = 0; x < w; ++x) {
        const uint16_t v = BE16(&rows_[0][2 * size_t(x)]);
        std::memcpy(dst + 2 * x, &v, 2);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = BE16(&rows_[size_t(c)][2 * size_t(x)]);
          std::memcpy(dst + 6 * x + 2 * c, &v, 2);
        }
      break;
    case ieCMYK:
      // Stored as 255 - ink, as the buffer keeps it.
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) dst[4 * x + c] = Sample8(c, x);
      break;
    case ieCIELab:
      for (int x = 0; x < w; ++x) {
        dst[3 * x] = Sample8(0, x);
        dst[3 * x + 1] = uint8_t(Sample8(1, x) - 128);
        dst[3 * x + 2] = uint8_t(Sample8(2, x) - 128);
      }
      break;
    default:  // ie24RGB
      if (info_.mode == psd::CMYK) {
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) work_[4 * size_t(x) + size_t(c)] = Sample8(c, x);
        if (icc_) icc_->Apply(work_.data(), dst, w);
        else toBGR_(work_.data(), dst, w);
      } else if (colourChannels_ == 3) {
        uint8_t* out = icc_ ? work_.data() : dst;
        if (info_.depth == 8) {
          const uint8_t *r = rows_[0].data(), *g = rows_[1].data(), *b = rows_[2].data();
          for (int x = 0; x < w; ++x, out += 3) {
            out[0] = b[x];
            out[1] = g[x];
            out[2] = r[x];
          }
        } else {
          for (int x = 0; x < w; ++x, out += 3) {
            out[0] = Sample8(2, x);
            out[1] = Sample8(1, x);
            out[2] = Sample8(0, x);
          }
        }
        if (icc_) icc_->Apply(work_.data(), dst, w);
      } else if (info_.mode == psd::Indexed) {
        const TRGB* pal = info_.palette.data();
        const uint8_t* r = rows_[0].data();
        for (int x = 0; x < w; ++x, dst += 3) {
          const TRGB c = r[x] < info_.palette.size() ? pal[r[x]] : TRGB{};
          dst[0] = c.b;
          dst[1] = c.g;
          dst[2] = c.r;
        }
      } else {
        for (int x = 0; x < w; ++x, dst += 3) dst[0] = dst[1] = dst[2] = Sample8(0, x);
      }
      break;
  }
  if (TIEBitmap* alpha = bmp_.HasAlphaChannel() ? bmp_.AlphaChannel() : nullptr) {
    uint8_t* a = alpha->Scanline(y);
    if (info_.mergedAlpha) {
      for (int x = 0; x < w; ++x) a[x] = Sample8(colourChannels_, x);
      // The merged colour of a document with transparency is flattened over white: take the white
      // back out where it shows through.
      if (fmt_ == ie24RGB && (info_.mode == psd::RGB || info_.mode == psd::Grayscale)) {
        uint8_t* c = bmp_.Scanline(y);
        for (int x = 0; x < w; ++x) {
          const int k = a[x];
          if (k == 0 || k == 255) continue;
          for (int i = 0; i < 3; ++i) c[3 * x + i] = uint8_t(std::clamp(((c[3 * x + i] + k - 255) * 255 + k / 2) / k, 0, 255));
        }
      }
    } else {
      const uint8_t* r = rows_[0].data();
      for (int x = 0; x < w; ++x) a[x] = r[x] == info_.transparentIndex ? 0 : 255;
    }
  }
}

void Reader::Run(bool paramsOnly) {
  if (!psd::ReadInfo(s_, info_) || !ChooseFormat()) {
    prog_.Abort();
    return;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params_.Width = params_.StoredWidth = info_.width;
  params_.Height = params_.StoredHeight = info_.height;
  params_.BitsPerSample = info_.depth;
  params_.SamplesPerPixel = info_.channels;
  params_.SetDpi(info_.dpiX > 0 ? info_.dpiX : gs.DefaultDpiX, info_.dpiY > 0 ? info_.dpiY : gs.DefaultDpiY);
  params_.SetImageCount(1);
  params_.ColorMap = info_.palette;
  params_.InputICCProfile = info_.icc;
  TakeMetadata();
  if (paramsOnly) return;
  if (info_.compression != 0 && info_.compression != 1) {  // deflate is for layers, not the merged image
    prog_.Abort();
    return;
  }
  rowBytes_ = (int64_t(info_.width) * info_.depth + 7) / 8;
  if (!PrepareChannels()) {
    prog_.Abort();
    return;
  }
  if (!info_.realMerged) {
    // The merged image is Photoshop's placeholder picture: the document is its layers.
    if (!psd::CompositeLayers(s_, info_, bmp_, prog_)) prog_.Abort();
    bmp_.ColorProfile = params_.InputICCProfile;
    return;
  }
  if (!bmp_.Allocate(info_.width, info_.height, fmt_)) {
    prog_.Abort();
    return;
  }
  if (fmt_ == ie8p) {
    for (size_t i = 0; i < info_.palette.size(); ++i) bmp_.SetPaletteEntry(int(i), info_.palette[i]);
    bmp_.PaletteUsed = int(info_.palette.size());
  }
  const bool transparentEntry = info_.mode == psd::Indexed && info_.transparentIndex >= 0;
  if (info_.mergedAlpha || transparentEntry) bmp_.AlphaChannel()->Full = false;
  const bool wantIcc = params_.WantsSRGB();
  if (fmt_ == ie24RGB && (info_.mode == psd::CMYK || (info_.mode == psd::RGB && wantIcc))) {
    work_.resize(size_t(info_.width) * 4);
    if (wantIcc && !info_.icc.Empty())
      icc_ = TIEIccTransform::ToSRGB(info_.icc, info_.mode == psd::CMYK);
    toBGR_ = gs.CMYKToBGR ? gs.CMYKToBGR : IEDefaultCMYKToBGR;
  }
  if (icc_) params_.InputICCProfile.Clear();  // the pixels are in the output space now
  bmp_.ColorProfile = params_.InputICCProfile;

  prog_.per = 100.0 / info_.height;
  prog_.val = 0;
  for (int y = 0; y < info_.height; ++y) {
    if (prog_.Aborted()) return;
    for (int c = 0; c < used_; ++c)
      if (!ReadChannelRow(c, y)) {
        prog_.Abort();
        bmp_.Scanline(0);
        return;
      }
    StoreRow(y);
    prog_.Step();
  }
  bmp_.Scanline(0);  // hand the last file-backed row back
  if (fmt_ == ieCIELab && !params_.NativePixelFormat) bmp_.ConvertPixelFormat(ie24RGB);
}

}  // namespace

void ReadPsdStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    Reader r(stream, bitmap, params, progress);
    r.Run(paramsOnly);
  } catch (...) {
    progress.Abort();
  }
}

void IERegisterCodec_psd() {
  TIECodec codec;
  codec.Read = ReadPsdStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioPSD, codec);
}
