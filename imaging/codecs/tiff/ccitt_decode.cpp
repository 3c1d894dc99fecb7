// Fax decoders: table lookups on a 32-bit window of the strip data.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/tiff/bitreverse.h"
#include "imaging/codecs/tiff/ccitt.h"
#include "imaging/codecs/tiff/ccitt_bits.h"
#include "imaging/codecs/tiff/ccitt_tables.h"

using namespace ccitt;

namespace {

constexpr int kWhite = 0, kBlack = 1;
constexpr int kWhiteBit = 1;  // decoded rows: 1 = white
// Caps a run summed from many make-up codes below int overflow.
constexpr int kMaxRun = 1 << 30;

// Decoded rows store white as 1, the opposite of the encoders' rows.
inline int BitOf(int color) { return color == kWhite ? 1 : 0; }

class BitReader {
 public:
  // Null data or a non-positive size gives an empty reader; the start bit is clamped to [0,
  // size*8], and fillOrder 2 turns on byte reversal.
  BitReader(const uint8_t* data, int64_t size, int fillOrder, int64_t pos)
      : d_(data), size_(data && size > 0 ? size : 0), end_(size_ * 8), pos_(std::clamp<int64_t>(pos, 0, end_)),
        reverse_(fillOrder == 2) {}

  int64_t Pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= end_; }
  bool Has(int n) const { return pos_ + n <= end_; }
  void Skip(int n) { pos_ = std::min(pos_ + n, end_); }
  // The next 32 bits, zeros past the end of the data.
  uint32_t Peek() const {
    const int64_t byte = pos_ >> 3;
    uint64_t w = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&w, d_ + byte, 8);
      w = __builtin_bswap64(w);
      if (reverse_) w = tiffbits::ReverseBytesBits(w);
    } else {
      // Near the end bytes are assembled singly so nothing past size_ is read; absent bytes are
      // zero.
      for (int64_t i = byte; i < byte + 8; ++i) {
        const uint8_t b = i < size_ ? d_[i] : 0;
        w = (w << 8) | (reverse_ ? tiffbits::kReverse[b] : b);
      }
    }
    // Shifting out the bit offset leaves bit pos_ at the top with at least 57 valid bits; e.g.
    // pos_ 13 reads from byte 1, shifts by 5 and returns bits 13..44.
    return uint32_t((w << (pos_ & 7)) >> 32);
  }

 private:
  const uint8_t* d_;
  int64_t size_, end_, pos_;
  bool reverse_;
};

// rrEol: an EOL follows, unread; rrEnd: data ran out, possibly mid-code; rrUncompressed: the
// uncompressed entrance was consumed.
enum TRunResult { rrOk, rrEol, rrEnd, rrUncompressed };

class RowDecoder {
 public:
  RowDecoder(BitReader& r, uint8_t* row, int width) : r_(r), row_(row), width_(width) {
    // The row starts all white (1 bits), so only black spans ever need painting.
    std::memset(row_, 0xFF, (size_t(width) + 7) / 8);
  }

  void OneDimensional();
  void TwoDimensional(const uint8_t* ref);
  // Group 3 two-dimensional: the EOL and tag bit in front of a row. Returns true for a
  // one-dimensional row.
  bool LeadingEol();

 private:
  TRunResult ReadRun(int color, int& run);
  void Paint(int from, int to, int color) {
    from = std::max(from, 0);
    to = std::min(to, width_);
    if (color == kBlack) PaintBits(row_, from, to, 0);
  }
  void Uncompressed();

  BitReader& r_;
  uint8_t* row_;
  int width_;
  int a0_ = 0;  // -1: before the first pixel (two-dimensional rows)
  int color_ = kWhite;
};

// Make-up codes until a terminating code. An EOL is left unread.
TRunResult RowDecoder::ReadRun(int color, int& run) {
  const TEntry* table = color == kWhite ? WhiteRunTable() : BlackRunTable();
  run = 0;
  for (;;) {
    if (r_.AtEnd()) return rrEnd;
    const TEntry e = table[r_.Peek() >> (32 - kRunBits)];
    switch (e.Kind) {
      case kFill:
      case kInvalid:
        // Fill and patterns that start no code are dropped a bit at a time until a code lines up.
        r_.Skip(1);
        continue;
      case kEolCode:
        return rrEol;
      default:
        break;
    }
    if (!r_.Has(e.Length)) {
      r_.Skip(e.Length);
      return rrEnd;
    }
    r_.Skip(e.Length);
    if (e.Kind == kUncomp) return rrUncompressed;
    // Make-up values add up until a terminating code, e.g. white 64 then 36 gives 100.
    run = std::min(run + int(e.Value), kMaxRun);
    if (e.Kind == kTerm) return rrOk;
  }
}

// Literal pixels until an exit code; each code is up to four white pixels and a black one, five
// white pixels, or an exit with up to four white pixels and the colour that follows.
void RowDecoder::Uncompressed() {
  int x = std::max(a0_, 0);
  while (!r_.AtEnd()) {
    const uint32_t w = r_.Peek();
    const int zeros = w ? __builtin_clz(w) : 32;
    // Every code is zeros then a one, so the zero count selects it; past 10 zeros none applies and
    // the bits stay unread.
    if (zeros > 10) break;
    if (zeros <= 4) {
      if (!r_.Has(zeros + 1)) break;
      r_.Skip(zeros + 1);
      Paint(x + zeros, x + zeros + 1, kBlack);
      x = std::min(x + zeros + 1, width_);
    } else if (zeros == 5) {
      if (!r_.Has(6)) break;
      r_.Skip(6);
      x = std::min(x + 5, width_);
    } else {
      if (!r_.Has(zeros + 2)) break;
      // Exit code: zeros+1 bits, then the tag at bit 30 - zeros; e.g. 8 zeros means two white
      // pixels, 10 bits read, and the tag gives the next colour.
      const int tag = int((w >> (30 - zeros)) & 1);
      r_.Skip(zeros + 2);
      x = std::min(x + zeros - 6, width_);
      color_ = tag ? kBlack : kWhite;
      break;
    }
  }
  a0_ = x;
}

void RowDecoder::OneDimensional() {
  a0_ = 0;
  color_ = kWhite;
  bool atStart = true;
  while (a0_ < width_) {
    int run = 0;
    const TRunResult res = ReadRun(color_, run);
    if (res == rrEol) {
      // Consecutive EOLs before the first run are all consumed; one after it is left for the next
      // call.
      if (atStart) {
        r_.Skip(12);
        continue;
      }
      // A run cut short after its make-up codes fills the row; between runs the row simply
      // ended early (senders drop trailing white) and the rest stays white.
      if (run > 0) Paint(a0_, width_, color_);
      return;
    }
    atStart = false;
    if (res == rrUncompressed) {
      Uncompressed();
      continue;
    }
    // Summed in 64 bits and clipped, so an over-long run stops at width_.
    const int end = int(std::min<int64_t>(int64_t(a0_) + run, width_));
    Paint(a0_, end, color_);
    if (res == rrEnd) return;
    a0_ = end;
    color_ ^= 1;
  }
}

bool RowDecoder::LeadingEol() {
  const TEntry* modes = ModeTable();
  while (!r_.AtEnd()) {
    // In the 12-bit mode table only twelve zeros are fill, so leading zeros go one bit at a time
    // until the EOL lines up.
    const TEntry e = modes[r_.Peek() >> (32 - kModeBits)];
    if (e.Kind == kFill) {
      r_.Skip(1);
      continue;
    }
    if (e.Kind != kEolCode || !r_.Has(13)) return false;
    // Bit 19 is the 13th bit of the window, the tag after the 12-bit EOL; 1 marks a
    // one-dimensional row.
    const bool oneD = (r_.Peek() >> 19) & 1;
    r_.Skip(13);
    return oneD;
  }
  return false;
}

void RowDecoder::TwoDimensional(const uint8_t* ref) {
  const TEntry* modes = ModeTable();
  // -1 stands for the imaginary white pixel before the row, which FindB1 treats specially.
  a0_ = -1;
  color_ = kWhite;
  while (a0_ < width_) {
    if (r_.AtEnd()) return;
    const TEntry e = modes[r_.Peek() >> (32 - kModeBits)];
    if (e.Kind == kFill || e.Kind == kInvalid) {
      r_.Skip(1);
      continue;
    }
    if (e.Kind == kEolCode) {
      Paint(a0_, width_, color_);  // left for the next row to read
      return;
    }
    if (!r_.Has(e.Length)) {
      r_.Skip(e.Length);
      return;
    }
    r_.Skip(e.Length);
    if (e.Kind == kUncomp) {
      Uncompressed();
      continue;
    }
    const int start = std::max(a0_, 0);
    const int b1 = FindB1(ref, width_, a0_, BitOf(color_), kWhiteBit);
    switch (e.Value) {
      case mPass: {
        // Pass keeps the colour: paint to b2, the reference's next change after b1.
        const int b2 = FindChange(ref, width_, b1, BitOf(color_ ^ 1));
        Paint(start, b2, color_);
        a0_ = b2;
        break;
      }
      case mHoriz: {
        int run1 = 0, run2 = 0;
        const TRunResult res1 = ReadRun(color_, run1);
        const int a1 = int(std::min<int64_t>(int64_t(start) + run1, width_));
        Paint(start, a1, color_);
        // An EOL inside horizontal mode fills the rest of the row with the run's colour; running
        // out of data just stops.
        if (res1 != rrOk) {
          if (res1 == rrEol) Paint(a1, width_, color_);
          return;
        }
        const TRunResult res2 = ReadRun(color_ ^ 1, run2);
        const int a2 = int(std::min<int64_t>(int64_t(a1) + run2, width_));
        Paint(a1, a2, color_ ^ 1);
        if (res2 != rrOk) {
          if (res2 == rrEol) Paint(a2, width_, color_ ^ 1);
          return;
        }
        a0_ = a2;
        break;
      }
      default: {
        static constexpr int kShift[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};  // by mode: V0, VR1-3, VL1-3
        // The shift is indexed by TMode (pass and horizontal slots unused) and kept within [start,
        // width_]; e.g. VL2 with b1 10 and start 9 gives 9.
        const int a1 = std::clamp(b1 + kShift[e.Value], start, width_);
        Paint(start, a1, color_);
        a0_ = a1;
        color_ ^= 1;
        break;
      }
    }
  }
}

}  // namespace

int64_t FaxDecodeMhRow(uint8_t* row, const uint8_t* data, int64_t size, int fillOrder, int width) {
  if (!row || width <= 0) return 0;
  BitReader r(data, size, fillOrder, 0);
  RowDecoder(r, row, width).OneDimensional();
  // MH rows are byte-aligned, so the bits used round up to whole bytes for the caller's next row.
  return (r.Pos() + 7) / 8;
}

int64_t FaxDecodeG3Row(uint8_t* row, const uint8_t* data, int64_t size, int fillOrder, int64_t bitPos, int width) {
  BitReader r(data, size, fillOrder, bitPos);
  if (!row || width <= 0) return r.Pos();
  RowDecoder(r, row, width).OneDimensional();
  return r.Pos();
}

int64_t FaxDecode2DRow(uint8_t* row, const uint8_t* data, int64_t size, bool eolExpected, int fillOrder,
                       int64_t bitPos, uint8_t* reference, int width) {
  BitReader r(data, size, fillOrder, bitPos);
  if (!row || !reference || width <= 0) return r.Pos();
  RowDecoder d(r, row, width);
  // With eolExpected each row opens with EOL and tag bit (Group 3 two-dimensional); otherwise
  // every row is coded against the reference.
  if (eolExpected && d.LeadingEol()) d.OneDimensional();
  else d.TwoDimensional(reference);
  // The decoded row becomes the next reference, so the first reference must be in decoded form:
  // all white is all 0xFF bytes.
  std::memcpy(reference, row, (size_t(width) + 7) / 8);
  return r.Pos();
}
