// Row access shared by the resampling routines, pixel picking and the black/white projections.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/proc/resample_internal.h"

namespace ieresample {

namespace {

// Reads bit x of a packed 1-bit row, most significant bit first: x = 10 reads byte 1, shifted down
// by 7 - 2 = 5.
inline bool Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Source index of each destination index: trunc(ratio * i), ratio computed first.
std::vector<int32_t> PickMap(int srcSize, int dstSize) {
  // The ratio is computed once and then multiplied, so srcSize 10 and dstSize 4 give ratio 2.5 and
  // map 0, 2, 5, 7; the clamp keeps any rounding inside 0..srcSize-1.
  std::vector<int32_t> map(static_cast<size_t>(dstSize));
  const double ratio = double(srcSize) / double(dstSize);
  for (int i = 0; i < dstSize; ++i) map[size_t(i)] = std::clamp(int32_t(ratio * i), 0, srcSize - 1);
  return map;
}

}  // namespace

// Returns the bitmap's own row unless unpackBits is set; then each bit becomes a byte of 0 or 255
// in scratch, which must hold Width() bytes.
const uint8_t* TRowSource::Fetch(int y, uint8_t* scratch) const {
  const uint8_t* row = bmp->Scanline(y);
  if (!unpackBits) return row;
  const int w = bmp->Width();
  for (int x = 0; x < w; ++x) scratch[x] = Bit(row, x) ? 255 : 0;
  return scratch;
}

// Native copies width pixels of the destination's byte size, GrayTo24 repeats each gray sample
// into three bytes, and Planar24 interleaves three planes of width bytes each, the first plane
// going to byte 0 of each pixel.
void StoreRow(TIEBitmap& dst, int y, const uint8_t* row, TRowSink sink, int width) {
  uint8_t* d = dst.Scanline(y);
  switch (sink) {
    case TRowSink::Native:
      std::memcpy(d, row, size_t(width) * size_t(dst.BitCount() / 8));
      break;
    case TRowSink::GrayTo24:
      for (int x = 0; x < width; ++x, d += 3) d[0] = d[1] = d[2] = row[x];
      break;
    case TRowSink::Planar24:
      for (int x = 0; x < width; ++x, d += 3) {
        d[0] = row[x];
        d[1] = row[width + x];
        d[2] = row[2 * width + x];
      }
      break;
  }
}

bool PickPixels(TIEBitmap& src, TIEBitmap& dst, TProgress& progress) {
  const int wd = dst.Width(), hd = dst.Height();
  const std::vector<int32_t> xs = PickMap(src.Width(), wd), ys = PickMap(src.Height(), hd);
  const int bits = src.BitCount(), bpp = bits / 8;
  std::vector<uint8_t> line(size_t(src.RowLength()));
  int loaded = -1;
  for (int j = 0; j < hd; ++j) {
    const int sy = ys[size_t(j)];
    // Consecutive destination rows often map to the same source row; the copy in line is reused
    // until the map moves on.
    if (sy != loaded) {
      std::memcpy(line.data(), src.Scanline(sy), line.size());
      loaded = sy;
    }
    uint8_t* d = dst.Scanline(j);
    if (bits == 1) {
      // Bits are OR'd in below, so the row must start cleared.
      std::memset(d, 0, size_t(dst.RowLength()));
      for (int i = 0; i < wd; ++i)
        if (Bit(line.data(), xs[size_t(i)])) d[i >> 3] |= uint8_t(0x80 >> (i & 7));
    } else {
      for (int i = 0; i < wd; ++i) std::memcpy(d + size_t(i) * bpp, &line[size_t(xs[size_t(i)]) * bpp], size_t(bpp));
    }
    if (!progress.Rows(j, hd)) return false;
  }
  dst.Scanline(0);
  return true;
}

// Each destination pixel covers the source rows from the previous map entry through its own, and
// likewise for columns, so neighbouring windows share their boundary row and column; the result
// depends only on whether any pixel in the window hits.
bool Project(TIEBitmap& src, TIEBitmap& dst, bool blackWins, TProgress& progress) {
  const int ws = src.Width(), wd = dst.Width(), hd = dst.Height();
  const TIEPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
  const std::vector<int32_t> xs = PickMap(ws, wd), ys = PickMap(src.Height(), hd);
  // hits[x]: some pixel of column x within the current row window decides the outcome.
  // prefix[x]: hits before x, so each destination window is answered in constant time.
  std::vector<uint8_t> hits(static_cast<size_t>(ws));
  std::vector<int32_t> prefix(size_t(ws) + 1);
  // With blackWins a hit is a dark pixel (8-bit value or 16-bit high byte at most 127, or all
  // three 24-bit samples at most 127); otherwise a hit is a bright one (above 128). A gray value
  // of 128 is a hit for neither.
  auto hit = [&](const uint8_t* row, int x) -> bool {
    switch (sf) {
      case ie1g:
        return Bit(row, x) != blackWins;
      case ie8g:
        return blackWins ? row[x] <= 127 : row[x] > 128;
      case ie16g: {
        uint16_t v;
        std::memcpy(&v, row + 2 * size_t(x), 2);
        const int hi = v >> 8;
        return blackWins ? hi <= 127 : hi > 128;
      }
      default: {
        const uint8_t* p = row + 3 * size_t(x);
        return blackWins ? (p[0] <= 127 && p[1] <= 127 && p[2] <= 127) : (p[0] > 128 && p[1] > 128 && p[2] > 128);
      }
    }
  };
  for (int j = 0; j < hd; ++j) {
    std::fill(hits.begin(), hits.end(), 0);
    // With ys = 0, 2, 5, 7, destination row 2 gathers source rows 2 through 5.
    const int y0 = j == 0 ? 0 : ys[size_t(j) - 1], y1 = ys[size_t(j)];
    for (int y = y0; y <= y1; ++y) {
      const uint8_t* row = src.Scanline(y);
      for (int x = 0; x < ws; ++x) hits[size_t(x)] |= uint8_t(hit(row, x));
    }
    // A column window x0..x1 then holds prefix[x1 + 1] - prefix[x0] hits, found without
    // rescanning.
    for (int x = 0; x < ws; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + hits[size_t(x)];
    uint8_t* d = dst.Scanline(j);
    if (df == ie1g) std::memset(d, 0, size_t(dst.RowLength()));
    for (int i = 0; i < wd; ++i) {
      const int x0 = i == 0 ? 0 : xs[size_t(i) - 1], x1 = xs[size_t(i)];
      const bool any = prefix[size_t(x1) + 1] - prefix[size_t(x0)] > 0;
      // With blackWins any dark pixel makes the result black; otherwise any bright pixel makes it
      // white.
      const bool white = blackWins ? !any : any;
      switch (df) {
        case ie1g:
          if (white) d[i >> 3] |= uint8_t(0x80 >> (i & 7));
          break;
        case ie16g: {
          const uint16_t v = white ? 65535 : 0;
          std::memcpy(d + 2 * size_t(i), &v, 2);
          break;
        }
        default:
          d[i] = white ? 255 : 0;
          break;
      }
    }
    if (!progress.Rows(j, hd)) return false;
  }
  dst.Scanline(0);
  return true;
}

}  // namespace ieresample
