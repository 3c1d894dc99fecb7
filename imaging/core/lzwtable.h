#pragma once
// String table of the LZW encoders (GIF and TIFF): the code of a known string, looked up by its
// prefix code and next pixel. Open addressing with linear probes in 32768 slots of four bytes: at
// most an eighth full with 4096 codes, so nearly every lookup ends at its first slot (fewer slots
// fit a faster cache but cost more in probes than they save). Each slot holds the key (prefix,
// pixel) and the code together, so a probe is one load and one compare. The table only answers
// which strings exist: the codes written depend on the coders alone.

#include <algorithm>
#include <cstdint>
#include <vector>

class TLzwStringTable {
 public:
  TLzwStringTable() : slots_(kSlots, kEmpty) {}

  void Clear() { std::fill(slots_.begin(), slots_.end(), kEmpty); }

  // The code of prefix + pixel (prefix < 4096, pixel < 256), or -1 with slot set to where Add
  // must put it.
  int Find(int prefix, int pixel, int& slot) const {
    const uint32_t key = Key(prefix, pixel);
    uint32_t s = (key * 0x9E3779B1u) >> (32 - kBits);
    for (;;) {
      const uint32_t e = slots_[s];
      if (e == kEmpty) break;
      if ((e >> 12) == key) return int(e & 0xFFF);
      s = (s + 1) & (kSlots - 1);
    }
    slot = int(s);
    return -1;
  }

  void Add(int slot, int prefix, int pixel, int code) {
    slots_[size_t(slot)] = Key(prefix, pixel) << 12 | (uint32_t(code) & 0xFFF);
  }

 private:
  static constexpr int kBits = 15;
  static constexpr uint32_t kSlots = 1u << kBits;
  // Key 0xFFFFF with code 4095 is never stored: a string's prefix is always an older code than its
  // own, so no slot in use looks empty.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static uint32_t Key(int prefix, int pixel) { return uint32_t(prefix) << 8 | (uint32_t(pixel) & 0xFF); }

  std::vector<uint32_t> slots_;
};
