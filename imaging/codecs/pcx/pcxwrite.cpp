// PCX writer: 1-bit, 16-colour, 256-colour and 24-bit three-plane images, raw or run-length coded.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/pcx/pcx.h"
#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

// Little-endian low 16 bits, the way PCX header words are kept: 0x1234 gives 0x34, 0x12. Higher
// bits are dropped, so callers bound their values first.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int RoundedLuminance(TRGB c) { return IERoundedLuminance(c.r, c.g, c.b); }

// Depth of the file from the parameters; the four depths PCX stores, others mapped to the
// nearest one that keeps the colours.
int ChooseDepth(const TIOParamsVals& p) {
  // A 1-bit sample always gives depth 1. Samples are capped at 3, so 8 bits by 4 samples gives 24.
  // With one sample, 2 bits rounds up to 4 and 16 bits falls to 8.
  if (p.BitsPerSample == 1) return 1;
  const int samples = std::min(p.SamplesPerPixel, 3);
  const int bits = p.BitsPerSample * samples;
  if (bits == 4 || bits == 8 || bits == 24) return bits;
  if (samples <= 1) return p.BitsPerSample <= 4 ? 4 : 8;
  return 24;
}

// Run fills header_, picks or converts the source, then encodes each row into out_. out_ goes to
// the stream once 64 KiB is pending, and once more at the end.
class Writer {
 public:
  // aborting_ is the caller's flag when progress has one, else localAbort_, so every check and
  // every write uses one reference.
  Writer(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), prog_(prog), aborting_(prog.Aborting ? *prog.Aborting : localAbort_) {}

  void Run();

 private:
  TIEBitmap* TrueColor();
  TIEBitmap* OneBit();
  bool BeforeRow(int y);
  void Line(const uint8_t* values, int stride);
  void Flush();

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  std::atomic<bool> localAbort_{false};
  std::atomic<bool>& aborting_;

  // n_ is the pixel bytes of one plane line. bpl_ is n_ rounded up to even, the line length the
  // header declares.
  int w_ = 0, h_ = 0, depth_ = 24, n_ = 0, bpl_ = 0;
  bool rle_ = true;
  uint8_t header_[128] = {};
  std::unique_ptr<TIEBitmap> copy_, mono_;
  std::vector<uint8_t> out_;
  int lastPercent_ = -1;
};

// The image itself when it is ie24RGB, else a 24-bit copy; null when the copy cannot be made.
TIEBitmap* Writer::TrueColor() {
  // The copy is made once and cached, so OneBit and Run share it. A conversion that does not give
  // 24-bit pixels at the same size yields null.
  if (bmp_.PixelFormat() == ie24RGB) return &bmp_;
  if (!copy_) {
    copy_ = std::make_unique<TIEBitmap>();
    copy_->MemoryThreshold = bmp_.MemoryThreshold;
    copy_->AssignImage(bmp_);
    copy_->ConvertPixelFormat(ie24RGB);
  }
  return copy_->PixelFormat() == ie24RGB && copy_->Width() == w_ && copy_->Height() == h_ ? copy_.get() : nullptr;
}

// The 1-bit picture to store (null when a copy cannot be made); a two-colour image keeps both
// colours in header entries 0 and 1.
TIEBitmap* Writer::OneBit() {
  uint8_t* pal = header_ + 16;
  const uint8_t bw[6] = {0, 0, 0, 255, 255, 255};
  std::memcpy(pal, bw, 6);
  if (bmp_.PixelFormat() == ie1g) return &bmp_;
  TIEBitmap* copy = TrueColor();
  if (!copy) return nullptr;
  TIEBitmap& src = *copy;
  TRGB colors[2];
  const int found = IEFirstTwoColors(src, colors);
  mono_ = std::make_unique<TIEBitmap>();
  mono_->MemoryThreshold = bmp_.MemoryThreshold;
  // Any count but 2 leaves the mapping to the bitmap's own conversion with the caller's
  // BlackAndWhiteMethod, and black and white stay in the header.
  if (found != 2) {
    mono_->AssignImage(src);
    mono_->BlackAndWhiteMethod = bmp_.BlackAndWhiteMethod;
    mono_->ConvertPixelFormat(ie1g);
    return mono_->PixelFormat() == ie1g && mono_->Width() == w_ ? mono_.get() : nullptr;
  }
  // The darker colour takes the 0 bits.
  if (RoundedLuminance(colors[1]) < RoundedLuminance(colors[0])) std::swap(colors[0], colors[1]);
  for (int i = 0; i < 2; ++i) {
    pal[3 * i] = colors[i].r;
    pal[3 * i + 1] = colors[i].g;
    pal[3 * i + 2] = colors[i].b;
  }
  if (!mono_->Allocate(w_, h_, ie1g)) return nullptr;
  std::vector<uint8_t> row(size_t(src.RowLength()));
  for (int y = 0; y < h_; ++y) {
    std::memcpy(row.data(), src.Scanline(y), row.size());
    uint8_t* d = mono_->Scanline(y);
    // Cleared first, so padding bits and any pixel not equal to colors[1] stay 0. Bits run from
    // the top bit down, so x = 10 sets 0x20 in byte 1.
    std::memset(d, 0, size_t(mono_->RowLength()));
    const uint8_t* p = row.data();
    for (int x = 0; x < w_; ++x, p += 3)
      if (TRGB{p[0], p[1], p[2]} == colors[1]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return mono_.get();
}

bool Writer::BeforeRow(int y) {
  // y = 199 of h = 200 gives 99. A report goes out only when the percent changes.
  const int pc = int(y * 100.0 / h_);
  if (pc != lastPercent_) {
    lastPercent_ = pc;
    prog_.Report(pc);
  }
  return !aborting_;
}

void Writer::Line(const uint8_t* values, int stride) {
  // PcxEncodeLine adds the pad byte itself for an odd count. The raw path takes every stride-th
  // value, then bpl_ - n_ zero bytes.
  if (rle_) {
    PcxEncodeLine(values, n_, stride, out_);
  } else {
    if (stride == 1) {
      out_.insert(out_.end(), values, values + n_);
    } else {
      for (int i = 0; i < n_; ++i) out_.push_back(values[int64_t(i) * stride]);
    }
    out_.resize(out_.size() + size_t(bpl_ - n_), 0);
  }
  if (out_.size() >= 65536) Flush();
}

void Writer::Flush() {
  if (!out_.empty()) IESafeWrite(s_, aborting_, out_.data(), int64_t(out_.size()));
  out_.clear();
}

void Writer::Run() {
  w_ = bmp_.Width();
  h_ = bmp_.Height();
  depth_ = ChooseDepth(params_);
  rle_ = params_.PcxCompression;
  switch (depth_) {
    // w = 10 gives 2 bytes at 1 bit, and w = 5 gives 3 bytes at 4 bits. 8 bits takes w bytes, and
    // 24 bits takes w bytes in each of three planes.
    case 1: n_ = (w_ + 7) / 8; break;
    case 4: n_ = (w_ + 1) / 2; break;
    default: n_ = w_; break;
  }
  bpl_ = n_ + (n_ & 1);
  // The header keeps the last column and row and the line length in 16 bits.
  if (w_ <= 0 || h_ <= 0 || w_ > 65536 || h_ > 65536 || bpl_ > 65535) {
    aborting_ = true;
    return;
  }
  uint8_t* hd = header_;
  // Byte 3 is bits per plane, so 24-bit stores 8, with 3 planes at offset 65. The word at 68 is 0
  // for 24-bit and 1 otherwise.
  hd[0] = 10;
  hd[1] = params_.PcxVersion;
  hd[2] = rle_ ? 1 : 0;
  hd[3] = depth_ == 24 ? 8 : uint8_t(depth_);
  Put16(hd + 8, uint32_t(w_ - 1));
  Put16(hd + 10, uint32_t(h_ - 1));
  Put16(hd + 12, uint32_t(params_.DpiX));
  Put16(hd + 14, uint32_t(params_.DpiY));
  hd[65] = depth_ == 24 ? 3 : 1;
  Put16(hd + 66, uint32_t(bpl_));
  Put16(hd + 68, depth_ == 24 ? 0 : 1);

  TIEBitmap* src = depth_ == 1 ? OneBit() : TrueColor();
  if (!src) {
    aborting_ = true;
    return;
  }
  std::unique_ptr<TIEQuantizer> q;
  std::vector<TRGB> pal(256);
  if (depth_ == 4 || depth_ == 8) q = std::make_unique<TIEQuantizer>(*src, depth_ == 4 ? 16 : 256, 0, pal.data());
  if (depth_ == 4)
    for (int i = 0; i < 16; ++i) {
      hd[16 + 3 * i] = pal[size_t(i)].r;
      hd[16 + 3 * i + 1] = pal[size_t(i)].g;
      hd[16 + 3 * i + 2] = pal[size_t(i)].b;
    }
  if (!IESafeWrite(s_, aborting_, header_, 128)) return;

  // idx has one spare byte so an odd 4-bit width packs its last pixel with a zero: w = 5 reads
  // idx[4] and idx[5].
  std::vector<uint8_t> row(size_t(src->RowLength()) + 1), idx(size_t(w_) + 1);
  for (int y = 0; y < h_; ++y) {
    if (!BeforeRow(y)) break;
    const uint8_t* p = src->Scanline(y);
    switch (depth_) {
      case 1:
        std::memcpy(row.data(), p, size_t(n_));
        // For w = 10, 0xFF00 >> 2 is 0x3FC0, cut to 0xC0, which keeps the two used bits.
        if (w_ & 7) row[size_t(n_ - 1)] &= uint8_t(0xFF00 >> (w_ & 7));
        Line(row.data(), 1);
        break;
      case 4:
        q->MapRow(p, w_, idx.data());
        idx[size_t(w_)] = 0;
        for (int i = 0; i < n_; ++i) row[size_t(i)] = uint8_t((idx[size_t(2 * i)] << 4) | (idx[size_t(2 * i + 1)] & 15));
        Line(row.data(), 1);
        break;
      case 8:
        q->MapRow(p, w_, idx.data());
        Line(idx.data(), 1);
        break;
      default:
        // PCX stores the red, green and blue planes in turn, taken here from offsets 2, 1 and 0 of
        // each 3-byte pixel.
        Line(p + 2, 3);
        Line(p + 1, 3);
        Line(p, 3);
        break;
    }
  }
  // After the rows come a byte of 12, then 768 palette bytes in entry order.
  if (depth_ == 8 && !aborting_) {
    out_.push_back(12);
    for (const TRGB& c : pal) out_.insert(out_.end(), {c.r, c.g, c.b});
  }
  if (!aborting_) Flush();
}

}  // namespace

void WritePcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    // Exceptions, such as a failed allocation of a copy or a buffer, end in progress.Abort()
    // rather than leaving this function.
    Writer(stream, bitmap, params, progress).Run();
  } catch (...) {
    progress.Abort();  // out of memory for a copy or the palette
  }
}
