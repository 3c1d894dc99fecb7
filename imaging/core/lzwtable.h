#pragma once
// String table of the LZW encoders (GIF and TIFF): the code of a known string, looked up by its
// prefix code and next pixel in an open hash with a double-hashing probe. 5003 slots, a prime
// above 4096, keep the probes short even when the table is full.

#include <algorithm>
#include <cstdint>
#include <vector>

class TLzwStringTable {
 public:
  TLzwStringTable() : keys_(kSlots, -1), codes_(kSlots, 0) {}

  void Clear() { std::fill(keys_.begin(), keys_.end(), -1); }

  // The code of prefix + pixel, or -1 with slot set to where Add must put it.
  int Find(int prefix, int pixel, int& slot) const {
    const int32_t key = Key(prefix, pixel);
    slot = (pixel << 4) ^ prefix;
    if (keys_[size_t(slot)] == key) return codes_[size_t(slot)];
    if (keys_[size_t(slot)] >= 0) {
      const int step = slot == 0 ? 1 : kSlots - slot;
      do {
        slot -= step;
        if (slot < 0) slot += kSlots;
        if (keys_[size_t(slot)] == key) return codes_[size_t(slot)];
      } while (keys_[size_t(slot)] >= 0);
    }
    return -1;
  }

  void Add(int slot, int prefix, int pixel, int code) {
    keys_[size_t(slot)] = Key(prefix, pixel);
    codes_[size_t(slot)] = uint16_t(code);
  }

 private:
  static constexpr int kSlots = 5003;
  static int32_t Key(int prefix, int pixel) { return (int32_t(pixel) << 12) + prefix; }

  std::vector<int32_t> keys_;
  std::vector<uint16_t> codes_;
};
