// GIF LZW encoder over the shared open-addressing string table.
//
// The moments of width growth and table clearing decide the exact bytes written (the string table
// only says which strings exist); files written before must come out the same, so keep them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/lzwtable.h"

namespace {

constexpr int kMaxCodes = 4096;

// Packs codes least significant bit first into sub-blocks of 254 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(TIEStream& s) : s_(s) { out_.reserve(kChunk + 256); }

  void Put(int code, int width) {
    acc_ |= uint32_t(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      Byte(uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // Flushes the partial byte, the last sub-block and the 0 terminator.
  void Finish() {
    if (bits_ > 0) Byte(uint8_t(acc_));
    acc_ = 0;
    bits_ = 0;
    EndBlock();
    out_.push_back(0);
    Flush();
  }

 private:
  static constexpr size_t kBlock = 254;
  static constexpr size_t kChunk = 64 * 1024;

  void Byte(uint8_t b) {
    if (blockLen_ == 0) {
      lenAt_ = out_.size();
      out_.push_back(0);
    }
    out_.push_back(b);
    if (++blockLen_ == kBlock) EndBlock();
  }
  void EndBlock() {
    if (blockLen_ == 0) return;
    out_[lenAt_] = uint8_t(blockLen_);
    blockLen_ = 0;
    if (out_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!out_.empty()) s_.Write(out_.data(), int64_t(out_.size()));
    out_.clear();
  }

  TIEStream& s_;
  std::vector<uint8_t> out_;
  size_t lenAt_ = 0, blockLen_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// Pixels in the order they are coded: rows in file order, or the four interlace passes.
class PixelSource {
 public:
  PixelSource(const uint8_t* indexes, int width, int height, bool interlaced)
      : in_(indexes), w_(width), h_(height), interlaced_(interlaced) {
    row_ = in_;
  }
  bool Next(int& pixel) {
    if (done_) return false;
    pixel = row_[x_];
    if (++x_ == w_) NextRow();
    return true;
  }

 private:
  void NextRow() {
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    x_ = 0;
    if (!interlaced_) {
      ++y_;
    } else {
      y_ += kStep[pass_];
      while (y_ >= h_ && pass_ < 3) y_ = kStart[++pass_];
    }
    if (y_ >= h_) done_ = true;
    else row_ = in_ + int64_t(y_) * w_;
  }

  const uint8_t* in_;
  const uint8_t* row_;
  int w_, h_;
  bool interlaced_;
  int x_ = 0, y_ = 0, pass_ = 0;
  bool done_ = false;
};

}  // namespace

void GifLzwEncode(TIEStream& stream, int height, int width, int bitCount, const uint8_t* indexes,
                  bool interlaced) {
  const int codeSize = std::clamp(bitCount, 2, 8);
  const uint8_t sizeByte = uint8_t(codeSize);
  stream.Write(&sizeByte, 1);
  CodeWriter out(stream);
  const int clear = 1 << codeSize, end = clear + 1, initialWidth = codeSize + 1;
  int codeWidth = initialWidth, nextFree = clear + 2;
  // After each code: one bit more once the next free code no longer fits.
  auto put = [&](int code) {
    out.Put(code, codeWidth);
    if (nextFree > (1 << codeWidth) - 1 && codeWidth < 12) ++codeWidth;
  };

  TLzwStringTable table;
  put(clear);
  PixelSource src(indexes, width, height, interlaced);
  // An index beyond the code size would spill into the neighbouring codes' bits.
  const int pixelMask = clear - 1;
  int prefix = 0, pixel = 0;
  if (indexes && width > 0 && height > 0 && src.Next(prefix)) {
    prefix &= pixelMask;
    while (src.Next(pixel)) {
      pixel &= pixelMask;
      int slot = 0;
      if (const int code = table.Find(prefix, pixel, slot); code >= 0) {
        prefix = code;
        continue;
      }
      put(prefix);
      if (nextFree < kMaxCodes) {
        table.Add(slot, prefix, pixel, nextFree++);
      } else {
        table.Clear();
        nextFree = clear + 2;
        out.Put(clear, codeWidth);
        codeWidth = initialWidth;
      }
      prefix = pixel;
    }
    put(prefix);
  }
  put(end);
  out.Finish();
}
