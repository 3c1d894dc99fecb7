// GIF writer: one image with a global palette, a graphic control and a comment extension.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

// Forwards to another stream and remembers a short write: the replaceable encoder has no abort
// flag of its own.
class CheckedWriteStream : public TIEStream {
 public:
  explicit CheckedWriteStream(TIEStream& s) : s_(s) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = s_.Write(buffer, count);
    if (n < count) failed = true;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return s_.Seek(offset, origin); }
  int64_t Size() override { return s_.Size(); }
  bool failed = false;

 private:
  TIEStream& s_;
};

void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Smallest sum of channel differences; the first entry wins ties.
int NearestEntry(const std::vector<TRGB>& pal, int count, TRGB c) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const TRGB& e = pal[size_t(i)];
    const int d = std::abs(e.r - c.r) + std::abs(e.g - c.g) + std::abs(e.b - c.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

class Writer {
 public:
  Writer(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), prog_(prog), aborting_(prog.Aborting ? *prog.Aborting : localAbort_) {}

  void Run();

 private:
  bool Checkpoint(int percent) {
    prog_.Report(percent);
    return !aborting_;
  }
  bool Put(const std::vector<uint8_t>& bytes) { return IESafeWrite(s_, aborting_, bytes.data(), int64_t(bytes.size())); }
  void UnpackBits(TIEBitmap& src);
  bool OneBit();
  bool Quantized();
  void MarkTransparent();
  int IndexOf(TRGB c);
  std::vector<uint8_t> Header(int background) const;
  std::vector<uint8_t> ImageIntro(int transparent) const;
  std::vector<uint8_t> Ending() const;

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  std::atomic<bool> localAbort_{false};
  std::atomic<bool>& aborting_;

  int w_ = 0, h_ = 0, left_ = 0, top_ = 0;
  int bits_ = 8;       // bit count of the table
  int colors_ = 256;   // entries the pixels may use; the transparent one follows them
  bool alpha_ = false;
  std::vector<TRGB> pal_;
  std::vector<uint8_t> idx_;
  std::unique_ptr<TIEQuantizer> quantizer_;
  bool source24_ = false;  // the quantizer was built on a 24-bit image
};

void Writer::UnpackBits(TIEBitmap& src) {
  for (int y = 0; y < h_; ++y) {
    const uint8_t* in = src.Scanline(y);
    uint8_t* out = idx_.data() + int64_t(y) * w_;
    for (int x = 0; x < w_; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// False when a copy the conversion needs cannot be had.
bool Writer::OneBit() {
  pal_[0] = TRGB{0, 0, 0};
  pal_[1] = TRGB{255, 255, 255};
  if (bmp_.PixelFormat() == ie1g) {
    UnpackBits(bmp_);
    return true;
  }
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bmp_;
  if (bmp_.PixelFormat() != ie24RGB) {
    copy = IEConvertedCopy(bmp_, ie24RGB);
    if (!copy) return false;
    src = copy.get();
  }
  TRGB colors[2];
  const int found = IEFirstTwoColors(*src, colors);
  if (found == 2) {
    // Two colours fit the table as they are; the darker one takes the 0 bits.
    if (IELuminance(colors[1].r, colors[1].g, colors[1].b) < IELuminance(colors[0].r, colors[0].g, colors[0].b))
      std::swap(colors[0], colors[1]);
    pal_[0] = colors[0];
    pal_[1] = colors[1];
    for (int y = 0; y < h_; ++y) {
      const uint8_t* p = src->Scanline(y);
      uint8_t* out = idx_.data() + int64_t(y) * w_;
      for (int x = 0; x < w_; ++x, p += 3) out[x] = TRGB{p[0], p[1], p[2]} == colors[1];
    }
    return true;
  }
  src->BlackAndWhiteMethod = bmp_.BlackAndWhiteMethod;
  const std::unique_ptr<TIEBitmap> mono = IEConvertedCopy(*src, ie1g);
  if (!mono) return false;
  UnpackBits(*mono);
  return true;
}

bool Writer::Quantized() {
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bmp_;
  const TIEPixelFormat f = bmp_.PixelFormat();
  bool useColours = f != ie24RGB && f != ie8g && f != ie8p;
  if (f == ie8p) {
    // Indexes beyond the table (or on the transparent entry) cannot be stored as they are.
    for (int y = 0; y < h_ && !useColours; ++y) {
      const uint8_t* r = bmp_.Scanline(y);
      for (int x = 0; x < w_; ++x)
        if (r[x] >= colors_) {
          useColours = true;
          break;
        }
    }
  }
  if (useColours) {
    copy = IEConvertedCopy(bmp_, ie24RGB);
    if (!copy) return false;
    src = copy.get();
  }
  quantizer_ = std::make_unique<TIEQuantizer>(*src, colors_, 0, pal_.data());
  source24_ = src->PixelFormat() == ie24RGB;
  const TIEPixelFormat sf = src->PixelFormat();
  uint8_t grayIndex[256];
  if (sf == ie8g)
    for (int g = 0; g < 256; ++g)
      grayIndex[g] = uint8_t(std::clamp(quantizer_->ColorIndex(TRGB{uint8_t(g), uint8_t(g), uint8_t(g)}), 0, colors_ - 1));
  for (int y = 0; y < h_; ++y) {
    const uint8_t* in = src->Scanline(y);
    uint8_t* out = idx_.data() + int64_t(y) * w_;
    if (sf == ie8p) std::memcpy(out, in, size_t(w_));
    else if (sf == ie8g)
      for (int x = 0; x < w_; ++x) out[x] = grayIndex[in[x]];
    else quantizer_->MapRow(in, w_, out);
  }
  return true;
}

void Writer::MarkTransparent() {
  TIEBitmap* a = bmp_.AlphaChannel();
  if (!a || a->Width() != w_ || a->Height() != h_) return;
  for (int y = 0; y < h_; ++y) {
    const uint8_t* in = a->Scanline(y);
    uint8_t* out = idx_.data() + int64_t(y) * w_;
    for (int x = 0; x < w_; ++x)
      if (in[x] != 255) out[x] = uint8_t(colors_);
  }
}

// The quantizer's choice for a 24-bit source, else the nearest entry. A colour the image does
// not hold has no place in an exact list: the nearest entry stands in for it.
int Writer::IndexOf(TRGB c) {
  if (source24_ && quantizer_) {
    const int i = quantizer_->ColorIndex(c);
    if (i >= 0 && i < colors_) return i;
  }
  return NearestEntry(pal_, colors_, c);
}

std::vector<uint8_t> Writer::Header(int background) const {
  std::string version = params_.GifVersion;
  if (version.size() != 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  std::vector<uint8_t> out(version.begin(), version.end());
  // The logical screen holds the image at its position: a frame outside the screen is
  // clipped away or refused by most readers.
  Put16(out, left_ + w_);
  Put16(out, top_ + h_);
  out.push_back(uint8_t(0x80 | (bits_ - 1) | ((bits_ - 1) << 4)));
  out.push_back(uint8_t(background));
  out.push_back(0);
  for (const TRGB& c : pal_) out.insert(out.end(), {c.r, c.g, c.b});
  return out;
}

// Graphic control extension and image descriptor.
std::vector<uint8_t> Writer::ImageIntro(int transparent) const {
  std::vector<uint8_t> out = {0x21, 0xF9, 4};
  out.push_back(uint8_t(((params_.GifDisposal & 7) << 2) | (params_.GifTransparent ? 1 : 0)));
  Put16(out, std::clamp(params_.GifDelay, 0, 65535));
  out.push_back(uint8_t(transparent));
  out.push_back(0);
  out.push_back(0x2C);
  Put16(out, left_);
  Put16(out, top_);
  Put16(out, w_);
  Put16(out, h_);
  out.push_back(params_.GifInterlaced ? 0x40 : 0);
  return out;
}

// Comment extension (written even without comments) and trailer.
std::vector<uint8_t> Writer::Ending() const {
  std::vector<uint8_t> out = {0x21, 0xFE};
  for (const std::string& text : params_.GifComments) {
    // A zero length would end the extension; long texts go on in further sub-blocks.
    for (size_t at = 0; at < text.size(); at += 255) {
      const size_t n = std::min<size_t>(255, text.size() - at);
      out.push_back(uint8_t(n));
      out.insert(out.end(), text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(at + n));
    }
  }
  out.insert(out.end(), {0x00, 0x3B});
  return out;
}

void Writer::Run() {
  if (!Checkpoint(0)) return;
  w_ = bmp_.Width();
  h_ = bmp_.Height();
  if (w_ <= 0 || h_ <= 0 || w_ > 65535 || h_ > 65535) {
    aborting_ = true;
    return;
  }
  left_ = std::clamp(params_.GifLeft, 0, 65535 - w_);
  top_ = std::clamp(params_.GifTop, 0, 65535 - h_);
  bits_ = params_.BitsPerSample;
  if (bits_ < 1 || bits_ > 8) bits_ = 8;
  alpha_ = bmp_.HasAlphaChannel();
  // Two entries cannot hold black, white and the transparent colour.
  if (alpha_ && bits_ == 1) bits_ = 2;
  colors_ = (1 << bits_) - (alpha_ ? 1 : 0);
  if (alpha_) params_.GifTransparent = true;
  pal_.assign(size_t(1) << bits_, TRGB{});
  idx_.assign(size_t(int64_t(w_) * h_), 0);

  if (!(bits_ == 1 ? OneBit() : Quantized())) {
    aborting_ = true;
    return;
  }
  if (alpha_) {
    MarkTransparent();
    pal_[size_t(colors_)] = params_.GifTransparentColor;
  }
  if (!Checkpoint(30)) return;

  const int background = IndexOf(params_.GifBackground);
  const int transparent = alpha_ ? colors_ : IndexOf(params_.GifTransparentColor);
  if (!Put(Header(background)) || !Put(ImageIntro(transparent))) return;
  if (!Checkpoint(70)) return;

  TIEGifLzwEncodeProc encode = params_.GifLzwEncode ? params_.GifLzwEncode : IEGlobalSettings().GifLzwEncode;
  if (!encode) {
    aborting_ = true;
    return;
  }
  CheckedWriteStream checked(s_);
  encode(checked, h_, w_, bits_, idx_.data(), params_.GifInterlaced);
  if (checked.failed) {
    aborting_ = true;
    return;
  }
  if (!Put(Ending())) return;
  prog_.Report(100);
}

}  // namespace

void WriteGifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    Writer(stream, bitmap, params, progress).Run();
  } catch (...) {
    // Copies that cannot be allocated end the write like a short one.
    progress.Abort();
  }
}
