// GIF LZW decoder: variable-width codes, least significant bit first, 4096-entry table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/codecs/gif/gif.h"

namespace {

constexpr int kTableSize = 4096;

// Places decoded pixels row by row, in file order or in the four interlace passes.
class RowSink {
 public:
  RowSink(uint8_t* out, int width, int height, bool interlaced)
      : out_(out), w_(width), h_(height), interlaced_(interlaced) {
    row_ = out_;
  }
  bool Full() const { return full_; }

  // Room for n pixels in the current row: decoding can write there directly.
  uint8_t* Direct(int n) { return !full_ && x_ + n <= w_ ? row_ + x_ : nullptr; }
  void Advance(int n) {
    x_ += n;
    if (x_ == w_) NextRow();
  }
  void Put(const uint8_t* p, int n) {
    while (n > 0 && !full_) {
      const int k = std::min(n, w_ - x_);
      std::memcpy(row_ + x_, p, size_t(k));
      p += k;
      n -= k;
      Advance(k);
    }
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
    if (y_ >= h_) {
      full_ = true;
      return;
    }
    row_ = out_ + int64_t(y_) * w_;
  }

  uint8_t* out_;
  uint8_t* row_;
  int w_, h_;
  bool interlaced_;
  int x_ = 0, y_ = 0, pass_ = 0;
  bool full_ = false;
};

// Codes are taken least significant bit first from the joined sub-block data.
class CodeReader {
 public:
  CodeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(int width, int& code) {
    while (bits_ < width) {
      if (pos_ >= size_) return false;
      acc_ |= uint32_t(data_[pos_++]) << bits_;
      bits_ += 8;
    }
    code = int(acc_ & ((1u << width) - 1));
    acc_ >>= width;
    bits_ -= width;
    return true;
  }
  // Whole bytes not yet touched (the partial byte of the last code does not count).
  bool DataRemain() const { return pos_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// The joined data of the sub-blocks at the position, up to a 0 length or the end of the stream.
std::vector<uint8_t> ReadSubBlocks(TIEStream& s) {
  std::vector<uint8_t> data;
  uint8_t n = 0;
  while (s.ReadU8(n) && n != 0) {
    const size_t old = data.size();
    data.resize(old + n);
    const int64_t got = s.Read(data.data() + old, n);
    if (got < n) {
      data.resize(old + size_t(std::max<int64_t>(got, 0)));
      break;
    }
  }
  return data;
}

// Decodes the joined data into the sink; false when the data cannot be decoded.
bool Decode(const std::vector<uint8_t>& data, int minCodeSize, RowSink& sink) {
  const int clear = 1 << minCodeSize, end = clear + 1, firstFree = clear + 2;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize], first[kTableSize];
  uint16_t length[kTableSize];
  for (int c = 0; c < clear; ++c) {
    suffix[c] = first[c] = uint8_t(c);
    length[c] = 1;
    prefix[c] = 0;
  }
  uint8_t stack[kTableSize];

  // Writes the string of code into the sink, from its last pixel back to its first.
  auto emit = [&](int code) {
    const int len = length[code];
    uint8_t* d = sink.Direct(len);
    uint8_t* base = d ? d : stack;
    for (int i = len - 1; i > 0; --i) {
      base[i] = suffix[code];
      code = prefix[code];
    }
    base[0] = suffix[code];
    if (d) sink.Advance(len);
    else sink.Put(stack, len);
  };

  CodeReader in(data.data(), data.size());
  int width = minCodeSize + 1, nextFree = firstFree, prev = -1;
  bool afterClear = true;  // a stream may start without a clear code
  int code = 0;
  while (!sink.Full() && in.Read(width, code)) {
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = firstFree;
      afterClear = true;
      continue;
    }
    if (code == end) return !(afterClear && in.DataRemain());
    if (afterClear) {
      if (code >= firstFree) code = 0;
      emit(code);
      prev = code;
      afterClear = false;
      continue;
    }
    if (nextFree == kTableSize) {
      // A full table takes no new strings. Encoders may defer the clear code and go on with
      // the table as it is; a code beyond it can only be garbage.
      if (code >= kTableSize) return false;
      emit(code);
      prev = code;
      continue;
    }
    if (code < nextFree) {
      emit(code);
      prefix[nextFree] = uint16_t(prev);
      suffix[nextFree] = first[code];
    } else if (code == nextFree) {
      // The string being defined: the previous one plus its own first pixel.
      prefix[nextFree] = uint16_t(prev);
      suffix[nextFree] = first[prev];
    } else {
      return false;
    }
    first[nextFree] = first[prev];
    length[nextFree] = uint16_t(length[prev] + 1);
    if (code == nextFree) emit(code);
    prev = code;
    ++nextFree;
    if (nextFree == (1 << width) && width < 12) ++width;
  }
  return true;
}

}  // namespace

void GifLzwDecode(TIEStream& stream, int height, int width, uint8_t* indexes, bool interlaced) {
  if (!indexes || width <= 0 || height <= 0) return;
  const int64_t start = stream.Position();
  // Sizes above 8 are rare but written in the wild; up to 11 the codes still fit in 12 bits.
  uint8_t minCodeSize = 0;
  if (!stream.ReadU8(minCodeSize) || minCodeSize < 2 || minCodeSize > 11) {
    stream.SetPosition(start);
    return;
  }
  RowSink sink(indexes, width, height, interlaced);
  if (!Decode(ReadSubBlocks(stream), minCodeSize, sink)) stream.SetPosition(start);
}
