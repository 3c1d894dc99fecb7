// Microsoft Video 1 frames: 4 x 4 blocks from the bottom-left, each skipped (kept from the
// previous frame), filled with one colour, or drawn from two colours, or from two colours per
// 2 x 2 quarter. 16-bit streams hold RGB555 colours, 8-bit ones palette indexes.
#include "imaging/codecs/avi/avimsvideo1.h"

#include <algorithm>

#include "imaging/core/bitfield.h"

namespace {

const TIEBitField kRed5(0x7C00), kGreen5(0x03E0), kBlue5(0x001F);

TRGB FromRgb555(uint16_t c) { return TRGB{kBlue5(c), kGreen5(c), kRed5(c)}; }

}  // namespace

bool MsVideo1DecodeFrame(const uint8_t* data, size_t size, int bits, const std::vector<TRGB>& palette,
                         TIEBitmap& bmp) {
  if (bits != 8 && bits != 16) return false;
  const int w = bmp.Width(), h = bmp.Height();
  const int blocksWide = w / 4, blocksHigh = h / 4;
  size_t at = 0;
  int64_t skip = 0;
  auto colour8 = [&](uint8_t i) { return i < palette.size() ? palette[i] : TRGB{}; };
  auto word = [&](TRGB& c) {
    if (at + 2 > size) return false;
    const uint16_t v = uint16_t(data[at] | (data[at + 1] << 8));
    at += 2;
    c = FromRgb555(v);
    return true;
  };
  // The bottom block row is the first; each block's rows run bottom to top.
  for (int by = 0; by < blocksHigh; ++by) {
    for (int bx = 0; bx < blocksWide; ++bx) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (at + 2 > size) return false;
      const uint8_t a = data[at], b = data[at + 1];
      at += 2;
      TRGB colours[8];
      int layout = 0;  // 0: one colour, 2: two colours, 8: two per quarter
      if ((b & 0xFC) == 0x84) {
        skip = ((b - 0x84) << 8) + a - 1;
        continue;
      }
      if (bits == 16) {
        if (b < 0x80) {
          if (at + 2 > size) return false;
          const bool eight = data[at + 1] & 0x80;
          for (int i = 0; i < (eight ? 8 : 2); ++i)
            if (!word(colours[i])) return false;
          layout = eight ? 8 : 2;
        } else {
          colours[0] = FromRgb555(uint16_t(a | (b << 8)));
        }
      } else if (b < 0x80 || b >= 0x90) {
        layout = b < 0x80 ? 2 : 8;
        if (at + size_t(layout) > size) return false;
        for (int i = 0; i < layout; ++i) colours[i] = colour8(data[at++]);
      } else {
        colours[0] = colour8(a);
      }
      uint32_t flags = uint32_t(a | (b << 8));
      for (int py = 0; py < 4; ++py) {
        uint8_t* row = bmp.Scanline(h - 1 - (by * 4 + py)) + size_t(bx) * 12;
        for (int px = 0; px < 4; ++px, flags >>= 1, row += 3) {
          // A set flag picks the first colour of the pair.
          const int pick = (flags & 1) ^ 1;
          const TRGB& c = layout == 0 ? colours[0]
                          : layout == 2 ? colours[pick]
                                        : colours[((py & 2) << 1) + (px & 2) + pick];
          row[0] = c.b, row[1] = c.g, row[2] = c.r;
        }
      }
    }
  }
  return true;
}
