/*
 * Converts interleaved rows from decoding libraries into a bitmap's own layout.
 * IEInterleavedFormat picks the pixel format the caller allocates. IEStoreInterleavedRows then
 * fills rows band by band: it rescales 16-bit and reduced-depth samples, undoes premultiplication
 * and moves alpha into the bitmap's alpha plane. IEHasTransparency later reads that plane and
 * relies on the Full flag the store clears.
 */
#include "imaging/core/interleaved.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The sample is copied through memcpy because a 16-bit sample may sit at an odd address in the
// row.
inline uint16_t Sample16(const uint8_t* row, int64_t index) {
  uint16_t v;
  std::memcpy(&v, row + index * 2, 2);
  return v;
}

// Rounds to the nearest 8-bit value: 32768 gives (32768*255+32767)/65535 = 128, and 65535 gives
// 255.
inline uint8_t To8(uint32_t v16) { return uint8_t((v16 * 255 + 32767) / 65535); }

// Undoes premultiplication: c * max / a, rounded, never above max.
inline uint32_t Unpremultiply(uint32_t c, uint32_t a, uint32_t max) {
  // Zero alpha gives 0 and full alpha skips the division; a value of 64 at alpha 128 of 255 gives
  // (64*255+64)/128 = 128.
  if (a == 0) return 0;
  if (a == max) return c;
  return std::min<uint32_t>(max, (c * max + a / 2) / a);
}

}  // namespace

TIEPixelFormat IEInterleavedFormat(const TIEInterleaved& src, bool native) {
  const bool gray = src.Channels <= 2;
  if (!native) return ie24RGB;
  if (gray) return src.Bits == 16 ? ie16g : ie8g;
  return src.Bits == 16 ? ieRGB48 : ie24RGB;
}

void IEStoreInterleavedRows(const TIEInterleaved& src, int y0, int count, TIEBitmap& bmp) {
  const int n = src.Channels, w = src.Width;
  const bool alpha = n == 2 || n == 4, gray = n <= 2, wide = src.Bits == 16;
  const uint32_t max = wide ? 65535 : 255;
  // Samples are clamped to top and stretched to the full 16-bit range: with Depth 10, a sample of
  // 512 becomes (512*65535+511)/1023 = 32800, and 1023 becomes 65535.
  const uint32_t top = wide && src.Depth > 0 && src.Depth < 16 ? (1u << src.Depth) - 1 : max;
  auto sample = [&](const uint8_t* row, int64_t at) -> uint32_t {
    if (!wide) return row[at];
    const uint32_t v = std::min<uint32_t>(Sample16(row, at), top);
    return top == max ? v : (v * max + top / 2) / top;
  };
  const int ri = src.Bgr ? 2 : 0, bi = src.Bgr ? 0 : 2;
  const TIEPixelFormat f = bmp.PixelFormat();
  TIEBitmap* plane = alpha ? bmp.AlphaChannel() : nullptr;
  std::vector<uint8_t> alphaRow(alpha ? size_t(w) : 0);
  for (int y = y0; y < y0 + count; ++y) {
    const uint8_t* s = src.Data + int64_t(y) * src.Stride;
    uint8_t* d = bmp.Scanline(y);
    bool opaque = true;
    for (int x = 0; x < w; ++x) {
      const int64_t i = int64_t(x) * n;
      uint32_t c[3], a = max;
      for (int k = 0; k < 3; ++k) {
        // Gray reads all three components from the one sample, so r, g and b come out equal.
        const int64_t at = i + (gray ? 0 : k);
        c[k] = sample(s, at);
      }
      if (alpha) {
        a = sample(s, i + n - 1);
        if (src.Premultiplied)
          for (uint32_t& v : c) v = Unpremultiply(v, a, max);
        const uint8_t a8 = wide ? To8(a) : uint8_t(a);
        alphaRow[size_t(x)] = a8;
        opaque = opaque && a8 == 255;
      }
      const uint32_t r = c[ri], g = c[1], b = c[bi];
      switch (f) {
        case ie24RGB:
          d[x * 3] = wide ? To8(b) : uint8_t(b);
          d[x * 3 + 1] = wide ? To8(g) : uint8_t(g);
          d[x * 3 + 2] = wide ? To8(r) : uint8_t(r);
          break;
        case ieRGB48: {
          // Widening by 257 maps 8-bit 255 to 16-bit 65535.
          const uint16_t v[3] = {uint16_t(wide ? r : r * 257), uint16_t(wide ? g : g * 257),
                                 uint16_t(wide ? b : b * 257)};
          std::memcpy(d + int64_t(x) * 6, v, 6);
          break;
        }
        case ie8g: d[x] = wide ? To8(r) : uint8_t(r); break;
        case ie16g: {
          const uint16_t v = uint16_t(wide ? r : r * 257);
          std::memcpy(d + int64_t(x) * 2, &v, 2);
          break;
        }
        default: break;
      }
    }
    if (plane) {
      std::memcpy(plane->Scanline(y), alphaRow.data(), alphaRow.size());
      // Full is only cleared here, never set, so a single row below 255 marks the whole plane as
      // not full.
      if (!opaque) plane->Full = false;
    }
  }
}

bool IEHasTransparency(TIEBitmap& bmp) {
  if (!bmp.HasAlphaChannel()) return false;
  TIEBitmap* a = bmp.AlphaChannel();
  // A set Full flag is taken as opaque without scanning; otherwise the first byte below 255
  // answers true.
  if (a->Full) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const uint8_t* p = a->Scanline(y);
    for (int x = 0; x < a->Width(); ++x)
      if (p[x] != 255) return true;
  }
  return false;
}
