// Bit order reversal of bytes: data stored with FillOrder 2 (least significant bit first).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tiffbits {

inline constexpr std::array<uint8_t, 256> kReverse = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}();

// Reverses the bits of each of the eight bytes of a word.
inline uint64_t ReverseBytesBits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return x;
}

inline void ReverseInPlace(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kReverse[p[i]];
}

}  // namespace tiffbits
