// BMP writer: 1, 4, 8, 24 and 32 bits, core or info header, optional RLE4/RLE8.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/bmp/bmp.h"
#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Round(dpi / 2.54 * 100): dpi * 5000 / 127 never ends in exactly one half.
int32_t PelsPerMeter(int32_t dpi) {
  // Computes dpi * 10000 / 254, rounded half away from zero by adding 127. For example, 96 dpi
  // gives 960127 / 254 = 3780.
  int64_t num = int64_t(dpi) * 10000;
  return int32_t(num >= 0 ? (num + 127) / 254 : -((-num + 127) / 254));
}

int RoundedLuminance(TRGB c) { return IERoundedLuminance(c.r, c.g, c.b); }

// Run writes the file and image headers with zero sizes, then the palette and rows. It then seeks
// back and rewrites both headers with the real sizes and data offset, so the stream must allow
// seeking back.
class Writer {
 public:
  Writer(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool writeAlpha, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), writeAlpha_(writeAlpha), prog_(prog),
        aborting_(prog.Aborting ? *prog.Aborting : localAbort_) {}

  void Run();

 private:
  bool Put(const void* data, int64_t n) { return IESafeWrite(s_, aborting_, data, n); }
  bool BeforeRow(int done);
  std::vector<uint8_t> ImageHeader(int64_t sizeImage) const;
  TIEBitmap* TrueColor();
  void WritePalette(const std::vector<TRGB>& table);
  void WriteIndexed();
  void WriteOneBit();
  void WriteTrueColor();

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  bool writeAlpha_;
  TProgressRec& prog_;
  std::atomic<bool> localAbort_{false};
  std::atomic<bool>& aborting_;

  int w_ = 0, h_ = 0, bitCount_ = 24;
  bool core_ = false;
  uint32_t compression_ = 0;
  int64_t start_ = 0, dataStart_ = 0;
  int64_t fileRow_ = 0;
  double step_ = 0;
  int lastPercent_ = -1;
  std::unique_ptr<TIEBitmap> copy_;
};

bool Writer::BeforeRow(int done) {
  int pc = int(done * step_);
  if (pc != lastPercent_) {
    lastPercent_ = pc;
    prog_.Report(pc);
  }
  return !aborting_;
}

// The core header holds 16-bit sizes and no compression. The info header is 40 bytes, or 64 when
// BmpVersion is 3. Rows go bottom-up, so the height is stored positive.
std::vector<uint8_t> Writer::ImageHeader(int64_t sizeImage) const {
  if (core_) {
    std::vector<uint8_t> h(12, 0);
    Put32(&h[0], 12);
    Put16(&h[4], uint32_t(w_));
    Put16(&h[6], uint32_t(h_));
    Put16(&h[8], 1);
    Put16(&h[10], uint32_t(bitCount_));
    return h;
  }
  std::vector<uint8_t> h(params_.BmpVersion == 3 ? 64 : 40, 0);
  Put32(&h[0], uint32_t(h.size()));
  Put32(&h[4], uint32_t(w_));
  Put32(&h[8], uint32_t(h_));
  Put16(&h[12], 1);
  Put16(&h[14], uint32_t(bitCount_));
  Put32(&h[16], compression_);
  Put32(&h[20], uint32_t(sizeImage));
  Put32(&h[24], uint32_t(PelsPerMeter(params_.DpiX)));
  Put32(&h[28], uint32_t(PelsPerMeter(params_.DpiY)));
  // The colour count is 1 << bitCount up to 8 bits, for example 256 for 8 bits, and 0 for deeper
  // images.
  Put32(&h[32], bitCount_ <= 8 ? 1u << bitCount_ : 0u);
  // The important-colours field gets 1 << (bitCount % 32): 256 for 8 bits, 16777216 for 24 bits,
  // and 1 for 32 bits, where the shift count becomes 0.
  Put32(&h[36], 1u << (bitCount_ % 32));
  return h;
}

// The image itself when it is ie24RGB, else a 24-bit copy (alpha stays with the original); null,
// with the write failed, when the copy cannot be had.
TIEBitmap* Writer::TrueColor() {
  if (bmp_.PixelFormat() == ie24RGB) return &bmp_;
  // The converted copy is made once and kept in copy_ for the rest of this write.
  if (!copy_) copy_ = IEConvertedCopy(bmp_, ie24RGB);
  if (!copy_) aborting_ = true;
  return copy_.get();
}

void Writer::WritePalette(const std::vector<TRGB>& table) {
  // Core headers use 3-byte palette entries; info headers use 4 bytes, the fourth being 0.
  const int entry = core_ ? 3 : 4;
  std::vector<uint8_t> out(table.size() * size_t(entry), 0);
  for (size_t i = 0; i < table.size(); ++i) {
    out[i * size_t(entry)] = table[i].b;
    out[i * size_t(entry) + 1] = table[i].g;
    out[i * size_t(entry) + 2] = table[i].r;
  }
  Put(out.data(), int64_t(out.size()));
  // ColorMap ends up describing the table actually written.
  params_.ColorMap = table;
}

void Writer::WriteIndexed() {
  TIEBitmap* src = &bmp_;
  const TIEPixelFormat f = bmp_.PixelFormat();
  // An ie8p image can be packed into 4 bits only when every index is below 16.
  if (f == ie8p && bitCount_ == 4) {
    // Indexes beyond the 16-entry table cannot be packed: go through the colours instead.
    bool fits = true;
    for (int y = 0; y < h_ && fits; ++y) {
      const uint8_t* r = bmp_.Scanline(y);
      for (int x = 0; x < w_ && fits; ++x) fits = r[x] < 16;
    }
    if (!fits) src = TrueColor();
  } else if (f != ie8p && f != ie8g && f != ie24RGB) {
    src = TrueColor();
  }
  if (!src) return;
  const int n = 1 << bitCount_;
  std::vector<TRGB> table(static_cast<size_t>(n));
  // The quantizer builds the n-entry table from the source. It also maps 24-bit rows through
  // MapRow and grey levels through ColorIndex.
  TIEQuantizer q(*src, n, 0, table.data());
  WritePalette(table);
  dataStart_ = s_.Position();

  const TIEPixelFormat sf = src->PixelFormat();
  uint8_t grayIndex[256];
  // Precomputes one table index per grey level, clamped to the table range, so each grey row maps
  // by lookup.
  if (sf == ie8g)
    for (int g = 0; g < 256; ++g) grayIndex[g] = uint8_t(std::clamp(q.ColorIndex(TRGB{uint8_t(g), uint8_t(g), uint8_t(g)}), 0, n - 1));
  const bool rle = compression_ != 0;
  std::vector<uint8_t> idx(size_t(w_) + 1), row(static_cast<size_t>(fileRow_)), coded;
  for (int k = 0; k < h_; ++k) {
    if (!BeforeRow(k)) break;
    // Rows are written bottom-up: k = 0 is the last image row.
    const uint8_t* s = src->Scanline(h_ - 1 - k);
    if (sf == ie8p || (sf == ie8g && bitCount_ == 8)) std::memcpy(idx.data(), s, size_t(w_));
    else if (sf == ie8g)
      for (int x = 0; x < w_; ++x) idx[size_t(x)] = grayIndex[s[x]];
    else q.MapRow(s, w_, idx.data());
    // Each coded row carries its own 0,0 end-of-line. After the last row, 0,1 ends the bitmap.
    if (rle) {
      coded.clear();
      if (bitCount_ == 8) BmpEncodeRLE8Row(idx.data(), w_, coded);
      else BmpEncodeRLE4Row(idx.data(), w_, coded);
      Put(coded.data(), int64_t(coded.size()));
      continue;
    }
    if (bitCount_ == 8) {
      std::memcpy(row.data(), idx.data(), size_t(w_));
    } else {
      std::fill(row.begin(), row.end(), 0);
      // Even x fills the high nibble and odd x the low nibble, matching the reader.
      for (int x = 0; x < w_; ++x) row[size_t(x >> 1)] |= uint8_t((idx[size_t(x)] & 15) << ((x & 1) ? 0 : 4));
    }
    Put(row.data(), fileRow_);
  }
  if (rle && !aborting_) {
    const uint8_t end[2] = {0, 1};
    Put(end, 2);
  }
}

void Writer::WriteOneBit() {
  std::vector<uint8_t> row(static_cast<size_t>(fileRow_));
  if (bmp_.PixelFormat() == ie1g) {
    // The table is black then white, so the ie1g bits are written unchanged.
    WritePalette({TRGB{0, 0, 0}, TRGB{255, 255, 255}});
    dataStart_ = s_.Position();
    for (int k = 0; k < h_; ++k) {
      if (!BeforeRow(k)) break;
      std::memcpy(row.data(), bmp_.Scanline(h_ - 1 - k), row.size());
      Put(row.data(), fileRow_);
    }
    return;
  }
  TIEBitmap* color = TrueColor();
  if (!color) return;
  TIEBitmap& src = *color;
  TRGB colors[2];
  const int found = IEFirstTwoColors(src, colors);
  // With exactly two colours found, the file keeps those colours instead of a black-and-white
  // conversion.
  if (found == 2) {
    // The darker colour takes the 0 bits.
    if (RoundedLuminance(colors[1]) < RoundedLuminance(colors[0])) std::swap(colors[0], colors[1]);
    WritePalette({colors[0], colors[1]});
    dataStart_ = s_.Position();
    for (int k = 0; k < h_; ++k) {
      if (!BeforeRow(k)) break;
      std::fill(row.begin(), row.end(), 0);
      const uint8_t* p = src.Scanline(h_ - 1 - k);
      for (int x = 0; x < w_; ++x, p += 3)
        if (TRGB{p[0], p[1], p[2]} == colors[1]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      Put(row.data(), fileRow_);
    }
    return;
  }
  // Otherwise the image is converted to ie1g with the original bitmap's BlackAndWhiteMethod.
  src.BlackAndWhiteMethod = bmp_.BlackAndWhiteMethod;
  const std::unique_ptr<TIEBitmap> mono = IEConvertedCopy(src, ie1g);
  if (!mono) {
    aborting_ = true;
    return;
  }
  WritePalette({TRGB{0, 0, 0}, TRGB{255, 255, 255}});
  dataStart_ = s_.Position();
  for (int k = 0; k < h_; ++k) {
    if (!BeforeRow(k)) break;
    std::memcpy(row.data(), mono->Scanline(h_ - 1 - k), row.size());
    Put(row.data(), fileRow_);
  }
}

void Writer::WriteTrueColor() {
  TIEBitmap* color = TrueColor();
  if (!color) return;
  TIEBitmap& src = *color;
  dataStart_ = s_.Position();
  std::vector<uint8_t> row(size_t(fileRow_), 0);
  // Alpha is taken only for 32-bit output when the caller asked for it; without it the fourth byte
  // is 255.
  TIEBitmap* alpha = bitCount_ == 32 && writeAlpha_ ? bmp_.AlphaChannel() : nullptr;
  for (int k = 0; k < h_; ++k) {
    if (!BeforeRow(k)) break;
    const uint8_t* p = src.Scanline(h_ - 1 - k);
    if (bitCount_ == 24) {
      std::memcpy(row.data(), p, size_t(w_) * 3);
    } else {
      const uint8_t* a = alpha ? alpha->Scanline(h_ - 1 - k) : nullptr;
      for (int x = 0; x < w_; ++x) {
        uint8_t* d = &row[size_t(x) * 4];
        d[0] = p[3 * x];
        d[1] = p[3 * x + 1];
        d[2] = p[3 * x + 2];
        d[3] = a ? a[x] : 255;
      }
    }
    Put(row.data(), fileRow_);
  }
}

void Writer::Run() {
  w_ = bmp_.Width();
  h_ = bmp_.Height();
  if (w_ <= 0 || h_ <= 0) {
    aborting_ = true;
    return;
  }
  // The depth is chosen from params: BitsPerSample 1 or 4 give 1 or 4 bits, one sample gives 8
  // bits, otherwise 24 bits, or 32 when the bitmap has an alpha channel.
  if (params_.BitsPerSample == 1) bitCount_ = 1;
  else if (params_.BitsPerSample == 4) bitCount_ = 4;
  else if (params_.SamplesPerPixel == 1) bitCount_ = 8;
  else bitCount_ = bmp_.HasAlphaChannel() ? 32 : 24;
  // The core header stores 16-bit sizes; larger images need the info header.
  core_ = params_.BmpVersion == 2 && w_ <= 65535 && h_ <= 65535;
  // Run-length coding needs the info header and 4 or 8 bits: compression 2 is RLE4 and 1 is RLE8.
  if (!core_ && params_.BmpCompression == 1 && (bitCount_ == 4 || bitCount_ == 8)) compression_ = bitCount_ == 4 ? 2 : 1;
  // Rows are padded to 4 bytes. For example, width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
  // bytes.
  fileRow_ = (int64_t(w_) * bitCount_ + 31) / 32 * 4;
  step_ = 100.0 / h_;

  start_ = s_.Position();
  // Only the signature is set at this point; the size and offset fields are filled in after the
  // data is written.
  uint8_t fileHeader[14] = {'B', 'M'};
  Put(fileHeader, 14);
  std::vector<uint8_t> hdr = ImageHeader(0);
  Put(hdr.data(), int64_t(hdr.size()));
  if (bitCount_ == 1) WriteOneBit();
  else if (bitCount_ <= 8) WriteIndexed();
  else WriteTrueColor();
  // After an abort the placeholder headers stay in the stream.
  if (aborting_) return;

  const int64_t end = s_.Position();
  // The file size and data offset are counted from start_, so the image can sit anywhere in the
  // stream.
  Put32(fileHeader + 2, uint32_t(end - start_));
  Put32(fileHeader + 10, uint32_t(dataStart_ - start_));
  hdr = ImageHeader(end - dataStart_);
  s_.SetPosition(start_);
  Put(fileHeader, 14);
  Put(hdr.data(), int64_t(hdr.size()));
  // Returns to the end, so later writes continue after the image.
  s_.SetPosition(end);
}

}  // namespace

void WriteBmpStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool writeAlpha,
                    TProgressRec& progress) {
  Writer(stream, bitmap, params, writeAlpha, progress).Run();
}
