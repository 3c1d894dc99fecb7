// Bit-row helpers of the fax coders: changing-pixel search and run painting.
#pragma once

#include <cstdint>
#include <cstring>

namespace ccitt {

inline int Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// First x >= pos (and < width) whose bit differs from `bit`; width when there is none.
inline int FindChange(const uint8_t* row, int width, int pos, int bit) {
  if (pos >= width) return width;
  const uint8_t flip = bit ? 0xFF : 0x00;
  int byte = pos >> 3;
  uint32_t v = uint8_t((row[byte] ^ flip) & (0xFFu >> (pos & 7)));
  const int lastByte = (width - 1) >> 3;
  while (v == 0) {
    if (++byte > lastByte) return width;
    // Whole words of one colour go by eight bytes at a time.
    while (byte + 8 <= lastByte) {
      uint64_t w;
      std::memcpy(&w, row + byte, 8);
      if (w != (flip ? ~uint64_t(0) : 0)) break;
      byte += 8;
    }
    v = uint8_t(row[byte] ^ flip);
  }
  const int x = (byte << 3) + __builtin_clz(v) - 24;
  return x < width ? x : width;
}

// The changing pixel b1 of a reference row: the first change to the right of a0 (a0 < 0: the
// start of the row, before which all is white) into the colour opposite `bit`.
inline int FindB1(const uint8_t* ref, int width, int a0, int bit, int whiteBit) {
  if (a0 < 0) {
    if (bit == whiteBit && Bit(ref, 0) != whiteBit) return 0;
    a0 = 0;
  }
  const int sameAgain = FindChange(ref, width, a0, bit ^ 1);  // first pixel of colour `bit` from a0
  return FindChange(ref, width, sameAgain, bit);
}

// Sets (value 1) or clears bits [from, to) of a row.
inline void PaintBits(uint8_t* row, int from, int to, int value) {
  if (from >= to) return;
  int a = from >> 3;
  const int b = (to - 1) >> 3;
  const uint8_t headMask = uint8_t(0xFFu >> (from & 7));
  const uint8_t tailMask = uint8_t(0xFFu << (7 - ((to - 1) & 7)));
  if (a == b) {
    const uint8_t m = headMask & tailMask;
    row[a] = value ? uint8_t(row[a] | m) : uint8_t(row[a] & ~m);
    return;
  }
  row[a] = value ? uint8_t(row[a] | headMask) : uint8_t(row[a] & ~headMask);
  if (b > a + 1) std::memset(row + a + 1, value ? 0xFF : 0x00, size_t(b - a - 1));
  row[b] = value ? uint8_t(row[b] | tailMask) : uint8_t(row[b] & ~tailMask);
}

}  // namespace ccitt
