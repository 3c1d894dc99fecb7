// Colour channels packed into the bits of a pixel (BMP and AVI bit fields, 15- and 16-bit TGA
// colours), widened to a byte so that a channel's full value is 255: value * 255 / max, rounded.
#pragma once

#include <cstdint>
#include <vector>

// A channel of width bits (1..32) to 0..255.
uint8_t IEScaleBitsToByte(uint32_t value, int width);

class TIEBitField {
 public:
  // The channel is the run of set bits that starts at the mask's lowest one; bits of the mask
  // beyond that run are ignored. A zero mask reads 0.
  explicit TIEBitField(uint32_t mask = 0);

  uint8_t operator()(uint32_t pixel) const {
    if (!width_) return 0;
    const uint32_t v = (pixel >> shift_) & max_;
    return table_.empty() ? IEScaleBitsToByte(v, width_) : table_[v];
  }
  int Width() const { return width_; }

 private:
  int shift_ = 0, width_ = 0;
  uint32_t max_ = 0;
  std::vector<uint8_t> table_;  // channels of up to 16 bits
};
