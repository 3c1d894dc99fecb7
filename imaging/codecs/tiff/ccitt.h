// Fax coding of two-level rows: modified Huffman, Group 3 one- and two-dimensional, Group 4.
//
// Rows are bit rows, most significant bit first, (width + 7) / 8 bytes; bits past the width are
// ignored. The encoders read 1 = black; the decoders write 1 = white (the TIFF writer inverts
// its 1 = white rows before coding, the reader gets rows it can store as they are).
#pragma once

#include <cstdint>
#include <vector>

// What a strip's encoder keeps between rows. Start a strip with a fresh state (or Reset()).
struct TIEFaxEncodeState {
  std::vector<uint8_t> Out;  // coded bytes; the caller may drain it between rows
  int FillOrder = 1;         // 2: bits of every output byte stored least significant first
  // The partial output byte: its bit count (0..7) and the bits, right-aligned.
  int PartialCount = 0;
  uint32_t Partial = 0;
  // Two-dimensional codings: the previous row, 1 = black (empty: none yet this strip).
  std::vector<uint8_t> Reference;

  void Reset() {
    Out.clear();
    PartialCount = 0;
    Partial = 0;
    Reference.clear();
  }
};

// One modified Huffman row, padded to a byte boundary.
void FaxEncodeMhRow(const uint8_t* row, int width, TIEFaxEncodeState& state);
// One Group 3 one-dimensional row, led by an EOL; a null row ends the strip (byte padding).
void FaxEncodeG3Row(const uint8_t* row, int width, TIEFaxEncodeState& state);
// One Group 3 two-dimensional row: the strip's first row EOL + 1 and one-dimensional, the others
// EOL + 0 and coded against the row before. A null row ends the strip (EOL, byte padding).
void FaxEncodeG32DRow(const uint8_t* row, int width, TIEFaxEncodeState& state);
// One Group 4 row, the strip's first against an all-white row. A null row ends the strip
// (end-of-facsimile-block, byte padding).
void FaxEncodeG4Row(const uint8_t* row, int width, TIEFaxEncodeState& state);

// Decoders. Each fills `row` (1 = white) and never reads outside data[0 .. size). Damaged codes
// are skipped a bit at a time; a row cut short by the end of the data or by an EOL keeps what was
// decoded. fillOrder 2: the data's bytes are stored least significant bit first.

// One modified Huffman row from the start of data; returns the bytes it took.
int64_t FaxDecodeMhRow(uint8_t* row, const uint8_t* data, int64_t size, int fillOrder, int width);
// One Group 3 one-dimensional row from bit position bitPos; returns the position after it.
// Fill bits and EOLs in front of the row are skipped; an EOL inside the row ends it.
int64_t FaxDecodeG3Row(uint8_t* row, const uint8_t* data, int64_t size, int fillOrder, int64_t bitPos, int width);
// One two-dimensional row (Group 3 when eolExpected, Group 4 otherwise) from bitPos against
// `reference` (1 = white; all white for a Group 4 strip's first row), which then receives the row.
// Returns the position after the row. An EOL inside the row ends it and is left for the next row.
int64_t FaxDecode2DRow(uint8_t* row, const uint8_t* data, int64_t size, bool eolExpected, int fillOrder,
                       int64_t bitPos, uint8_t* reference, int width);
