// Run-length coders of BMP rows.
#include <algorithm>

#include "imaging/codecs/bmp/bmp.h"

namespace {

// Writes a literal span as absolute runs of up to 255 pixels. One or two pixels are written as
// runs of count 1, because an absolute run of 1 or 2 would collide with the escape codes 0,1 and
// 0,2. Odd-length absolute runs get a pad byte.
void Literals8(const uint8_t* px, int s, int p, std::vector<uint8_t>& out) {
  while (s < p) {
    const int n = std::min(255, p - s);
    if (n == 1) {
      out.insert(out.end(), {1, px[s]});
    } else if (n == 2) {
      out.insert(out.end(), {1, px[s], 1, px[s + 1]});
    } else {
      out.insert(out.end(), {0, uint8_t(n)});
      out.insert(out.end(), px + s, px + s + n);
      if (n & 1) out.push_back(0);
    }
    s += n;
  }
}

void Literals4(const uint8_t* px, int s, int p, std::vector<uint8_t>& out) {
  while (s < p) {
    const int n = std::min(255, p - s);
    if (n == 1) {
      // A single RLE4 pixel is a run of count 1 in the high nibble. Two pixels become a run of
      // count 2 whose byte holds both nibbles, so they alternate as intended.
      out.insert(out.end(), {1, uint8_t((px[s] & 15) << 4)});
    } else if (n == 2) {
      out.insert(out.end(), {2, uint8_t(((px[s] & 15) << 4) | (px[s + 1] & 15))});
    } else {
      out.insert(out.end(), {0, uint8_t(n)});
      const int bytes = (n + 1) / 2;
      for (int i = 0; i < bytes; ++i) {
        uint8_t hi = px[s + 2 * i] & 15;
        uint8_t lo = 2 * i + 1 < n ? px[s + 2 * i + 1] & 15 : 0;
        out.push_back(uint8_t((hi << 4) | lo));
      }
      // Absolute RLE4 data is padded to an even byte count. For example, 5 pixels take 3 bytes
      // plus 1 pad.
      if (bytes & 1) out.push_back(0);
    }
    s += n;
  }
}

// Scans for two or more equal neighbours. The literal span before them is flushed, then the repeat
// is written as one run of up to 255 pixels. Each row ends with 0,0.
template <typename Flush, typename Run>
void EncodeRow(const uint8_t* px, int count, std::vector<uint8_t>& out, Flush flush, Run run) {
  int s = 0, p = 0;
  while (p < count) {
    if (p - s > 255) {
      flush(px, s, p, out);
      s = p;
    }
    if (p + 1 < count && px[p] == px[p + 1]) {
      flush(px, s, p, out);
      int n = 1;
      while (p + n < count && n < 255 && px[p + n] == px[p]) ++n;
      run(n, px[p]);
      p += n;
      s = p;
    } else {
      ++p;
    }
  }
  flush(px, s, count, out);
  out.insert(out.end(), {0, 0});
}

}  // namespace

void BmpEncodeRLE8Row(const uint8_t* indexes, int count, std::vector<uint8_t>& out) {
  EncodeRow(indexes, count, out, Literals8, [&](int n, uint8_t v) { out.insert(out.end(), {uint8_t(n), v}); });
}

void BmpEncodeRLE4Row(const uint8_t* indexes, int count, std::vector<uint8_t>& out) {
  EncodeRow(indexes, count, out, Literals4, [&](int n, uint8_t v) {
    v &= 15;
    // The index goes into both nibbles so the run repeats one colour. For example, v = 3 gives
    // 0x33.
    out.insert(out.end(), {uint8_t(n), uint8_t(v * 16 + v)});
  });
}
