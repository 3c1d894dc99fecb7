/*
 * Turns a bit-field mask into a shift and width, then scales each channel value to 0..255 with
 * rounding. Fields of up to 16 bits precompute a table of every possible value, while wider fields
 * compute each value on demand.
 */
#include "imaging/core/bitfield.h"

#include <cstddef>

uint8_t IEScaleBitsToByte(uint32_t value, int width) {
  if (width <= 0) return 0;
  // Values above the field's maximum are clamped, so the result never exceeds 255.
  const uint64_t max = width >= 32 ? 0xFFFFFFFFu : (uint64_t(1) << width) - 1;
  const uint64_t v = value > max ? max : value;
  // Adding max / 2 rounds to nearest: a 5-bit value of 16 gives (4080 + 15) / 31 = 132, and 31
  // gives 255.
  return uint8_t((v * 255 + max / 2) / max);
}

TIEBitField::TIEBitField(uint32_t mask) {
  // A zero mask leaves width 0, so every pixel reads 0.
  if (!mask) return;
  while (!((mask >> shift_) & 1)) ++shift_;
  while (shift_ + width_ < 32 && ((mask >> (shift_ + width_)) & 1)) ++width_;
  // For mask 0x07E0: shift 5, width 6, max 63, and a 64-entry table.
  max_ = width_ >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << width_) - 1;
  if (width_ <= 16) {
    table_.resize(size_t(max_) + 1);
    for (uint32_t v = 0; v <= max_; ++v) table_[v] = IEScaleBitsToByte(v, width_);
  }
}
