// PackBits coder.
#include "imaging/codecs/tiff/packbits.h"

#include <algorithm>
#include <cstring>

#include "imaging/codecs/tiff/bitreverse.h"

void PackBitsEncodeRow(const uint8_t* row, int64_t size, std::vector<uint8_t>& out) {
  // s marks the first pending literal byte, p the scan position.
  int64_t s = 0, p = 0;
  auto flush = [&] {
    const int64_t n = p - s;
    if (n <= 0) return;
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), row + s, row + p);
    s = p;
  };
  while (p < size) {
    int64_t run = 1;
    while (run < 128 && p + run < size && row[p + run] == row[p]) ++run;
    // Runs under four bytes join the pending literals, which are flushed once 128 have gathered.
    if (run < 4) {
      if (p - s >= 128) flush();
      else ++p;
      continue;
    }
    flush();
    // Header 1 - run: four bytes of 0x41 become FD 41.
    out.push_back(uint8_t(1 - run));
    out.push_back(row[p]);
    p += run;
    s = p;
  }
  flush();
}

int64_t PackBitsDecode(const uint8_t* src, int64_t srcSize, uint8_t* out, int64_t outSize, int64_t* produced,
                       bool reverseBits) {
  auto at = [&](int64_t i) { return reverseBits ? tiffbits::kReverse[src[i]] : src[i]; };
  int64_t i = 0, o = 0;
  while (i < srcSize && o < outSize) {
    // Header n: 0..127 copies n + 1 bytes, -1..-127 repeats the next byte 1 - n times, and -128 is
    // skipped.
    const int n = int8_t(at(i++));
    if (n >= 0) {
      const int64_t count = std::min<int64_t>({n + 1, srcSize - i, outSize - o});
      for (int64_t k = 0; k < count; ++k) out[o + k] = at(i + k);
      o += count;
      // A literal packet cut by outSize still advances past the whole packet.
      i += std::min<int64_t>(n + 1, srcSize - i);
    } else if (n != -128) {
      // A run header with no byte after it ends decoding.
      if (i >= srcSize) break;
      const int64_t count = std::min<int64_t>(1 - n, outSize - o);
      std::memset(out + o, at(i++), size_t(count));
      o += count;
    }
  }
  if (produced) *produced = o;
  return i;
}
