// TIFF LZW coders.
//
// The moments of width growth and table clearing decide the exact bytes the encoder writes; keep
// them as they are (the string table only says which strings exist).
#include "imaging/codecs/tiff/tifflzw.h"

#include <algorithm>
#include <array>

#include "imaging/codecs/tiff/bitreverse.h"
#include "imaging/core/globals.h"
#include "imaging/core/lzwtable.h"

namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258;
constexpr int kMaxEntries = 4096;

class CodeReader {
 public:
  CodeReader(const uint8_t* data, int64_t size, bool reverse) : d_(data), size_(size), reverse_(reverse) {}
  // False when fewer than `width` bits are left.
  bool Read(int width, int& code) {
    while (bits_ < width) {
      if (at_ >= size_) return false;
      const uint8_t b = d_[at_++];
      acc_ = (acc_ << 8) | (reverse_ ? tiffbits::kReverse[b] : b);
      bits_ += 8;
    }
    bits_ -= width;
    code = int((acc_ >> bits_) & ((1u << width) - 1));
    return true;
  }
  static constexpr bool kFullTableGoesOn = false;
  static int WidthFor(int tableSize) {
    return tableSize >= 2047 ? 12 : tableSize >= 1023 ? 11 : tableSize >= 511 ? 10 : 9;
  }

 private:
  const uint8_t* d_;
  int64_t size_, at_ = 0;
  bool reverse_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// The early variant: codes least significant bit first, the width growing only when the table
// size reaches the next power of two. Its writers never clear a full table but go on with
// 12-bit codes, which can reach only the first 4096 entries.
class OldCodeReader {
 public:
  OldCodeReader(const uint8_t* data, int64_t size, bool reverse) : d_(data), size_(size), reverse_(reverse) {}
  bool Read(int width, int& code) {
    while (bits_ < width) {
      if (at_ >= size_) return false;
      const uint8_t b = d_[at_++];
      acc_ |= uint64_t(reverse_ ? tiffbits::kReverse[b] : b) << bits_;
      bits_ += 8;
    }
    code = int(acc_ & ((1u << width) - 1));
    acc_ >>= width;
    bits_ -= width;
    return true;
  }
  static constexpr bool kFullTableGoesOn = true;
  static int WidthFor(int tableSize) {
    return tableSize >= 2048 ? 12 : tableSize >= 1024 ? 11 : tableSize >= 512 ? 10 : 9;
  }

 private:
  const uint8_t* d_;
  int64_t size_, at_ = 0;
  bool reverse_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Codes packed most significant bit first, straight into the output: it is first grown by the most
// the strip can take (one 12-bit code per input byte, the clear codes and the end), then cut to
// what was written. Whole 32-bit words leave the accumulator at once.
class CodeWriter {
 public:
  CodeWriter(std::vector<uint8_t>& out, int64_t inputSize) : out_(out), start_(out.size()) {
    const int64_t codes = inputSize + inputSize / 1024 + 8;
    out_.resize(start_ + size_t(codes * 12 / 8 + 16));
    p_ = out_.data() + start_;
  }
  void Put(int code, int width) {
    acc_ = (acc_ << width) | uint64_t(code);
    bits_ += width;
    if (bits_ >= 32) {
      bits_ -= 32;
      const uint32_t word = uint32_t(acc_ >> bits_);
      p_[0] = uint8_t(word >> 24);
      p_[1] = uint8_t(word >> 16);
      p_[2] = uint8_t(word >> 8);
      p_[3] = uint8_t(word);
      p_ += 4;
    }
  }
  // The bits left, zero-padded to a whole byte; the output is cut to its length.
  void Finish() {
    while (bits_ >= 8) {
      bits_ -= 8;
      *p_++ = uint8_t(acc_ >> bits_);
    }
    if (bits_ > 0) *p_++ = uint8_t(acc_ << (8 - bits_));
    bits_ = 0;
    out_.resize(size_t(p_ - out_.data()));
  }

 private:
  std::vector<uint8_t>& out_;
  size_t start_;
  uint8_t* p_ = nullptr;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

template <class Reader>
int64_t Decode(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out, int64_t capacity, bool& failed) {
  failed = false;
  if (!data || size <= 0 || !out || capacity <= 0) return 0;
  // Strings as (prefix code, last byte, first byte, length).
  std::array<uint16_t, kMaxEntries> prefix;
  std::array<uint8_t, kMaxEntries> last, first;
  std::array<uint16_t, kMaxEntries> length;
  for (int i = 0; i < 256; ++i) {
    prefix[size_t(i)] = 0;
    last[size_t(i)] = first[size_t(i)] = uint8_t(i);
    length[size_t(i)] = 1;
  }
  Reader in(data, size, reverseBits);
  int64_t pos = 0;
  int next = kFirstFree, old = -1, code = 0;
  // Writes the string of a code; a string reaching past the buffer keeps its head.
  auto emit = [&](int c) {
    const int64_t len = length[size_t(c)];
    for (int64_t i = len - 1; i >= 0; --i) {
      if (pos + i < capacity) out[pos + i] = last[size_t(c)];
      c = prefix[size_t(c)];
    }
    pos = std::min(pos + len, capacity);
  };
  while (pos < capacity && in.Read(Reader::WidthFor(next), code)) {
    if (code == kClear) {
      next = kFirstFree;
      old = -1;
      continue;
    }
    if (code == kEnd) break;
    if (old < 0) {
      if (code >= kFirstFree) {
        failed = true;
        break;
      }
      emit(code);
      old = code;
      continue;
    }
    if (code > next) break;
    if (next >= kMaxEntries) {
      if (!Reader::kFullTableGoesOn) {
        failed = true;
        break;
      }
      emit(code);
      old = code;
      continue;
    }
    // The code being defined right now (code == next) is the previous string and its own first byte.
    const uint8_t head = code < next ? first[size_t(code)] : first[size_t(old)];
    prefix[size_t(next)] = uint16_t(old);
    last[size_t(next)] = head;
    first[size_t(next)] = first[size_t(old)];
    length[size_t(next)] = uint16_t(std::min<int>(length[size_t(old)] + 1, 65535));
    ++next;
    emit(code);
    old = code;
  }
  return pos;
}

}  // namespace

int64_t TiffLzwDecode(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out, int64_t capacity,
                      bool& failed) {
  return Decode<CodeReader>(data, size, reverseBits, out, capacity, failed);
}

int64_t TiffOldLzwDecode(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out, int64_t capacity,
                         bool& failed) {
  return Decode<OldCodeReader>(data, size, reverseBits, out, capacity, failed);
}

bool IsOldTiffLzw(const uint8_t* data, int64_t size, bool reverseBits) {
  if (size < 2) return false;
  const uint8_t b0 = reverseBits ? tiffbits::kReverse[data[0]] : data[0];
  const uint8_t b1 = reverseBits ? tiffbits::kReverse[data[1]] : data[1];
  // A leading clear code sets the top bit of the first byte in the standard variant, and the
  // low bit of the second byte (after a zero byte) in the early one.
  return b0 == 0 && (b1 & 1);
}

void TiffLzwEncode(const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  CodeWriter w(out, data ? std::max<int64_t>(size, 0) : 0);
  int width = 9, nextFree = kFirstFree;
  TLzwStringTable table;
  w.Put(kClear, width);
  if (data && size > 0) {
    int prefix = data[0];
    for (int64_t i = 1; i < size; ++i) {
      const int pixel = data[i];
      int slot = 0;
      if (const int code = table.Find(prefix, pixel, slot); code >= 0) {
        prefix = code;
        continue;
      }
      w.Put(prefix, width);
      table.Add(slot, prefix, pixel, nextFree++);
      prefix = pixel;
      if (nextFree > 4093) {
        w.Put(kClear, width);
        table.Clear();
        nextFree = kFirstFree;
        width = 9;
      } else if (nextFree > (1 << width) - 1 && width < 12) {
        ++width;
      }
    }
    w.Put(prefix, width);
    // The decoder adds an entry for that code before it reads the end code: follow its width.
    ++nextFree;
    if (nextFree <= 4093 && nextFree > (1 << width) - 1 && width < 12) ++width;
  }
  w.Put(kEnd, width);
  w.Finish();
}

void IEInstallTiffLzwCoders() {
  TIEGlobalSettings& gs = IEGlobalSettings();
  if (!gs.TiffLzwDecode) gs.TiffLzwDecode = TiffLzwDecode;
  if (!gs.TiffLzwEncode) gs.TiffLzwEncode = TiffLzwEncode;
}
