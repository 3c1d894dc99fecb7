/*
 * Decodes the bitmaps carried by metafile records into TMfImage. A DIB header is checked against
 * the size of its bits, joined with them into one block and read by the BMP reader, then converted
 * to 24 bits and copied row by row, with its alpha plane when that matches the image size. A
 * device-dependent bitmap is unpacked directly, pixel by pixel, from its own small header.
 */
#include "imaging/codecs/metafile/mfdib.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/codecs/bmp/bmp.h"

bool MfDecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, bool keepAlpha,
                 TMfImage& out, bool& bottomUp) {
  if (!info || infoSize < 12) return false;
  // Little-endian header size: 12 is the core header, whose rows run bottom-up; 40 or more carries
  // a signed height, positive meaning bottom-up.
  const uint32_t headerSize = uint32_t(info[0] | (info[1] << 8) | (info[2] << 16)) | (uint32_t(info[3]) << 24);
  if (headerSize == 12) {
    bottomUp = true;
  } else if (headerSize >= 40 && headerSize <= infoSize) {
    bottomUp = int32_t(uint32_t(info[8] | (info[9] << 8) | (info[10] << 16)) | (uint32_t(info[11]) << 24)) > 0;
  } else {
    return false;
  }
  // The bits must be able to hold what the header claims before anything is allocated for it:
  // a full row per row uncompressed, a run-length coded pixel pair per byte at the very best.
  if (headerSize >= 40) {
    auto u32 = [&](size_t o) { return uint32_t(info[o] | (info[o + 1] << 8) | (info[o + 2] << 16)) | (uint32_t(info[o + 3]) << 24); };
    const int64_t w = int32_t(u32(4)), h = std::abs(int64_t(int32_t(u32(8))));
    const int bitCount = info[14] | (info[15] << 8);
    const uint32_t compression = u32(16);
    // Bits in a block of their own, or following the header in this one.
    const int64_t available = int64_t(bits ? bitsSize : infoSize);
    // Each side is limited to 2^24 pixels, which keeps w * h and the row arithmetic below well
    // inside int64_t.
    if (w <= 0 || h <= 0 || w > (int64_t(1) << 24) || h > (int64_t(1) << 24)) return false;
    if (compression == 1 || compression == 2) {
      // A run-length byte pair can cover up to 255 pixels, so 1000 bytes admit at most 256256
      // pixels.
      if (w * h > (available + 1) * 256) return false;
    } else if (compression == 0 || compression == 3) {
      // Rows are padded to 4 bytes: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes per
      // row. Other compressions are not checked here.
      if ((w * bitCount + 31) / 32 * 4 * h > available + 4096) return false;
    }
  }
  // The BMP reader takes one stream, so the header and bits are copied into a single block.
  std::vector<uint8_t> block(info, info + infoSize);
  if (bits) block.insert(block.end(), bits, bits + bitsSize);
  TIEMemoryStream ms(block.data(), int64_t(block.size()));
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> alpha;
  ReadBmpStream(ms, bmp, int64_t(block.size()), params, progress, false, true, alpha, !keepAlpha);
  // A failed read shows as the abort flag set or an empty bitmap.
  if (aborting || bmp.IsEmpty()) return false;
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertPixelFormat(ie24RGB);
  // The conversion may still leave another format, so the format is tested again.
  if (bmp.PixelFormat() != ie24RGB) return false;
  out.width = bmp.Width();
  out.height = bmp.Height();
  const size_t rowBytes = size_t(out.width) * 3;
  out.bgr.resize(rowBytes * size_t(out.height));
  for (int y = 0; y < out.height; ++y) std::memcpy(&out.bgr[rowBytes * size_t(y)], bmp.Scanline(y), rowBytes);
  out.alpha.clear();
  if (alpha && alpha->Width() == out.width && alpha->Height() == out.height) {
    out.alpha.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y)
      std::memcpy(&out.alpha[size_t(y) * size_t(out.width)], alpha->Scanline(y), size_t(out.width));
  }
  return true;
}

bool MfDecodeBitmap16(const uint8_t* p, size_t size, TColor text, TColor back, TMfImage& out) {
  if (size < 10) return false;
  auto u16 = [&](size_t o) { return unsigned(p[o] | (p[o + 1] << 8)); };
  const int w = int16_t(u16(2)), h = int16_t(u16(4));
  const size_t stride = u16(6);
  const int planes = p[8], bpp = p[9];
  if (w <= 0 || h <= 0 || planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
    return false;
  // Each row must hold w * bpp bits, and all h rows must fit in the bytes after the 10-byte
  // header.
  if (stride * 8 < size_t(w) * size_t(bpp) || stride * size_t(h) > size - 10) return false;
  // Without a palette the bits of 4 and 8 bits per pixel are gray levels.
  out.width = w;
  out.height = h;
  out.alpha.clear();
  out.bgr.resize(size_t(w) * size_t(h) * 3);
  const uint8_t* bits = p + 10;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bits + size_t(y) * stride;
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &out.bgr[(size_t(y) * size_t(w) + size_t(x)) * 3];
      TColor c = 0;
      switch (bpp) {
        // Most significant bit first; a set bit takes the background colour.
        case 1: c = (row[x >> 3] >> (7 - (x & 7)) & 1) ? back : text; break;
        case 4: {
          // High nibble first; multiplying by 17 stretches 0..15 onto 0..255 (15 * 17 = 255).
          const int v = (row[x >> 1] >> ((x & 1) ? 0 : 4) & 15) * 17;
          c = RGBColor(v, v, v);
          break;
        }
        case 8: c = RGBColor(row[x], row[x], row[x]); break;
        case 16: {
          const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
          // Five bits per channel, red in bits 10 to 14; 31 scales to 255.
          c = RGBColor(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
          break;
        }
        // 24 and 32 bits store B, G, R; the fourth byte of a 32-bit pixel is ignored.
        default: {
          const uint8_t* s = row + size_t(x) * size_t(bpp / 8);
          c = RGBColor(s[2], s[1], s[0]);
          break;
        }
      }
      d[0] = GetBValue(c), d[1] = GetGValue(c), d[2] = GetRValue(c);
    }
  }
  return true;
}
