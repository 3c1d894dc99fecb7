// Fax encoders: one row at a time into the strip's output buffer.
#include <cstdlib>

#include "imaging/codecs/tiff/bitreverse.h"
#include "imaging/codecs/tiff/ccitt.h"
#include "imaging/codecs/tiff/ccitt_bits.h"
#include "imaging/codecs/tiff/ccitt_tables.h"

using namespace ccitt;

namespace {

constexpr int kWhite = 0, kBlack = 1;  // bit values of the rows handed to the encoders

// Codes accumulate most significant bit first in the state's Partial and PartialCount, which
// survive between calls, so rows need not end on a byte boundary.
class BitWriter {
 public:
  explicit BitWriter(TIEFaxEncodeState& s) : s_(s) {}

  void Put(uint32_t bits, int length) {
    s_.Partial = (s_.Partial << length) | bits;
    s_.PartialCount += length;
    while (s_.PartialCount >= 8) {
      s_.PartialCount -= 8;
      // Whole bytes leave from the top; e.g. 5 pending bits plus a 12-bit code make 17, so two
      // bytes go out and one bit is kept.
      Byte(uint8_t(s_.Partial >> s_.PartialCount));
    }
    s_.Partial &= (1u << s_.PartialCount) - 1;
  }
  void Put(const TCode& c) { Put(c.Bits, c.Length); }
  void PadToByte() {
    if (s_.PartialCount > 0) Byte(uint8_t(s_.Partial << (8 - s_.PartialCount)));
    s_.Partial = 0;
    s_.PartialCount = 0;
  }

 private:
  void Byte(uint8_t b) { s_.Out.push_back(s_.FillOrder == 2 ? tiffbits::kReverse[b] : b); }
  TIEFaxEncodeState& s_;
};

void PutRun(BitWriter& w, int run, int color) {
  const TCode* term = color == kWhite ? kWhiteTerm : kBlackTerm;
  const TCode* makeup = color == kWhite ? kWhiteMakeup : kBlackMakeup;
  while (run >= 64) {
    // Runs above 2560 repeat the 2560 code; e.g. 3000 gives 2560, then 384 (make-up index 5), then
    // terminating 56. A terminating code always follows, even for zero.
    const int m = run > 2560 ? 2560 : run / 64 * 64;
    w.Put(m <= 1728 ? makeup[m / 64 - 1] : kExtMakeup[(m - 1792) / 64]);
    run -= m;
  }
  w.Put(term[run]);
}

void Encode1D(BitWriter& w, const uint8_t* row, int width) {
  int a0 = 0, color = kWhite;
  while (a0 < width) {
    // FindChange gives the end of the current colour's run; a row starting black begins with a
    // zero-length white run.
    const int a1 = FindChange(row, width, a0, color);
    PutRun(w, a1 - a0, color);
    a0 = a1;
    color ^= 1;
  }
}

// The row against its reference row by pass, vertical and horizontal modes.
void Encode2D(BitWriter& w, const uint8_t* row, const uint8_t* ref, int width) {
  int a0 = -1, color = kWhite;
  while (a0 < width) {
    const int start = a0 < 0 ? 0 : a0;
    const int a1 = FindChange(row, width, start, color);
    const int b1 = FindB1(ref, width, a0, color, kWhite);
    const int b2 = FindChange(ref, width, b1, color ^ 1);
    // Pass: the reference's changes b1 and b2 both lie before a1; a0 jumps to b2 and the colour is
    // kept.
    if (b2 < a1) {
      w.Put(kModes[mPass]);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      static constexpr TMode kVertical[7] = {mVL3, mVL2, mVL1, mV0, mVR1, mVR2, mVR3};
      // Index a1 - b1 + 3; e.g. a1 - b1 = -2 picks mVL2.
      w.Put(kModes[kVertical[a1 - b1 + 3]]);
      a0 = a1;
      color ^= 1;
    } else {
      const int a2 = FindChange(row, width, a1, color ^ 1);
      w.Put(kModes[mHoriz]);
      // Runs measure from start, so an a0 of -1 still gives a first run of a1 pixels.
      PutRun(w, a1 - start, color);
      PutRun(w, a2 - a1, color ^ 1);
      a0 = a2;
    }
  }
}

const uint8_t* ReferenceOf(TIEFaxEncodeState& s, int width) {
  const size_t bytes = (size_t(width) + 7) / 8;
  // A missing reference or a different width starts from an all-white row.
  if (s.Reference.size() != bytes) s.Reference.assign(bytes, 0);  // all white
  return s.Reference.data();
}

void Remember(TIEFaxEncodeState& s, const uint8_t* row, int width) {
  s.Reference.assign(row, row + (size_t(width) + 7) / 8);
}

}  // namespace

void FaxEncodeMhRow(const uint8_t* row, int width, TIEFaxEncodeState& state) {
  BitWriter w(state);
  if (row && width > 0) Encode1D(w, row, width);
  // Each MH row ends on a byte boundary; a null row or empty width only pads.
  w.PadToByte();
}

void FaxEncodeG3Row(const uint8_t* row, int width, TIEFaxEncodeState& state) {
  BitWriter w(state);
  // A null row ends the strip by flushing the partial byte.
  if (!row) {
    w.PadToByte();
    return;
  }
  // Readers find each row by its EOL; without them other decoders lose the rows.
  w.Put(kEol);
  if (width > 0) Encode1D(w, row, width);
}

void FaxEncodeG32DRow(const uint8_t* row, int width, TIEFaxEncodeState& state) {
  BitWriter w(state);
  if (!row) {
    w.Put(kEol);
    w.PadToByte();
    // Clearing the reference makes the next row one-dimensional again.
    state.Reference.clear();
    return;
  }
  w.Put(kEol);
  if (width <= 0) return;
  if (state.Reference.empty()) {
    // Tag bit after the EOL: 1 (one-dimensional) for the first row after a reset, 0
    // (two-dimensional) for each later row.
    w.Put(1, 1);
    Encode1D(w, row, width);
  } else {
    w.Put(0, 1);
    Encode2D(w, row, ReferenceOf(state, width), width);
  }
  Remember(state, row, width);
}

void FaxEncodeG4Row(const uint8_t* row, int width, TIEFaxEncodeState& state) {
  BitWriter w(state);
  if (!row) {
    // A null row writes two EOLs, pads, and clears the reference; otherwise G4 rows carry no EOLs.
    w.Put(kEol);
    w.Put(kEol);
    w.PadToByte();
    state.Reference.clear();
    return;
  }
  if (width <= 0) return;
  Encode2D(w, row, ReferenceOf(state, width), width);
  Remember(state, row, width);
}
