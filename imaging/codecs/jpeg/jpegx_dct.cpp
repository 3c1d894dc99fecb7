// DCT scans, sequential and progressive, into quantized coefficients; then dequantization and the
// inverse transform of every block.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/codecs/jpeg/jpegx_internal.h"

namespace jpegx {

namespace {

// Zigzag position to natural position; positions past 63 (from damaged runs) stay at 63.
constexpr uint8_t kNatural[80] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
                                  40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
                                  29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
                                  47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// pred holds one DC predictor per scan slot. eobrun counts blocks still covered by a progressive
// end-of-band. Both are reset at every restart interval.
struct State {
  int pred[4] = {0, 0, 0, 0};
  int eobrun = 0;
};

int16_t Clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The DC value is a difference added to the slot's predictor; its size is capped at 15 bits. In
// each AC symbol the high nibble is a zero run and the low nibble a size: 0xF0 skips sixteen
// zeros, and any other zero size ends the block. A damaged run is clamped into kNatural's tail:
// k=60 followed by ZRL gives k=76, which writes position 63.
void Sequential(BitReader& br, const Frame& f, const ScanComponent& sc, State& st, int slot, int16_t* b) {
  st.pred[slot] += br.Extend(std::min(br.Decode(f.dc[sc.td]), 15));
  b[0] = Clamp16(st.pred[slot]);
  const Huffman& ac = f.ac[sc.ta];
  for (int k = 1; k < 64;) {
    const int rs = br.Decode(ac), r = rs >> 4, s = rs & 15;
    if (s) {
      k += r;
      b[kNatural[std::min(k, 79)]] = Clamp16(br.Extend(s));
      ++k;
    } else if (r == 15) {
      k += 16;
    } else {
      break;
    }
  }
}

// Shifting through uint32_t keeps a negative predictor's bits intact when it is scaled up by al.
void DcFirst(BitReader& br, const Frame& f, const Scan& s, const ScanComponent& sc, State& st, int slot, int16_t* b) {
  st.pred[slot] += br.Extend(std::min(br.Decode(f.dc[sc.td]), 15));
  b[0] = Clamp16(int(uint32_t(st.pred[slot]) << s.al));
}

// Each refinement scan adds one bit at position al to every block's DC value.
void DcRefine(BitReader& br, const Scan& s, int16_t* b) {
  if (br.Bit()) b[0] = int16_t(b[0] | (1 << s.al));
}

// An EOBr symbol gives (1<<r)-1 plus r extra bits of further blocks to skip. For example, r=2 with
// bits 3 skips the next six blocks.
void AcFirst(BitReader& br, const Frame& f, const Scan& s, const ScanComponent& sc, State& st, int16_t* b) {
  if (st.eobrun > 0) {
    --st.eobrun;
    return;
  }
  const Huffman& ac = f.ac[sc.ta];
  for (int k = s.ss; k <= s.se;) {
    const int rs = br.Decode(ac), r = rs >> 4, n = rs & 15;
    if (n) {
      k += r;
      b[kNatural[std::min(k, 79)]] = Clamp16(int(uint32_t(br.Extend(n)) << s.al));
      ++k;
    } else if (r < 15) {
      st.eobrun = (1 << r) - 1;
      if (r) st.eobrun += br.Bits(r);
      break;
    } else {
      k += 16;
    }
  }
}

// Adds the next bit of precision to a coefficient already nonzero.
void Correct(BitReader& br, int16_t& c, int p1) {
  // The correction only applies when the bit is set and p1 is not already present, and it moves
  // the magnitude away from zero.
  if (br.Bit() && (c & p1) == 0) c = Clamp16(c >= 0 ? c + p1 : c - p1);
}

// Here eobrun counts the current block as well (1<<r plus bits), because that block's remaining
// nonzero coefficients still need their correction bits. It is decremented only after they are
// read.
void AcRefine(BitReader& br, const Frame& f, const Scan& s, const ScanComponent& sc, State& st, int16_t* b) {
  const int p1 = 1 << s.al;
  int k = s.ss;
  if (st.eobrun == 0) {
    const Huffman& ac = f.ac[sc.ta];
    for (; k <= s.se; ++k) {
      const int rs = br.Decode(ac);
      int r = rs >> 4, value = 0;
      if (rs & 15) {
        value = br.Bit() ? p1 : -p1;
      } else if (r != 15) {
        st.eobrun = 1 << r;
        if (r) st.eobrun += br.Bits(r);
        break;
      }
      // Skip r zero coefficients (refining the nonzero ones passed), then place the new one.
      for (; k <= s.se; ++k) {
        int16_t& c = b[kNatural[k]];
        if (c != 0) Correct(br, c, p1);
        else if (--r < 0) break;
      }
      if (value && k <= 63) b[kNatural[k]] = int16_t(value);
    }
  }
  if (st.eobrun > 0) {
    for (; k <= s.se; ++k) {
      int16_t& c = b[kNatural[k]];
      if (c != 0) Correct(br, c, p1);
    }
    --st.eobrun;
  }
}

// 8-point inverse DCT basis: cos((2x + 1) u pi / 16) scaled by C(u) / 2.
struct Basis {
  // m[x][u] is indexed by sample position, then frequency.
  double m[8][8];
  Basis() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        m[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * std::numbers::pi / 16) / 2;
  }
};

}  // namespace

// Returns the reader's position after the scan's entropy data, so the caller can continue reading
// markers from there.
size_t DecodeDctScan(Frame& f, const Scan& s, const uint8_t* d, size_t size, size_t pos,
                     const std::atomic<bool>* aborting) {
  BitReader br(d, size, pos);
  State st;
  const bool progressive = f.sof == 0xC2;
  const bool interleaved = s.comps.size() > 1;
  // A non-interleaved scan covers its component's own blocks, one block per MCU.
  const Component& only = f.comps[size_t(s.comps[0].index)];
  // A non-interleaved scan uses the component's own size: a 100-sample-wide chroma plane gives 13
  // blocks per row, whatever the MCU grid is.
  const int mcusX = interleaved ? f.mcusX : (only.width + 7) / 8;
  const int mcusY = interleaved ? f.mcusY : (only.height + 7) / 8;
  int restartsLeft = f.restartInterval;
  for (int my = 0; my < mcusY; ++my) {
    // The abort flag is checked once per row of MCUs.
    if (aborting && aborting->load()) break;
    for (int mx = 0; mx < mcusX; ++mx) {
      // restartsLeft counts MCUs until the next RST marker. When it reaches zero, the reader
      // realigns, and the predictors and the EOB run start over.
      if (f.restartInterval) {
        if (restartsLeft == 0) {
          br.Restart();
          restartsLeft = f.restartInterval;
          st = State();
        }
        --restartsLeft;
      }
      for (size_t slot = 0; slot < s.comps.size(); ++slot) {
        const ScanComponent& sc = s.comps[slot];
        Component& c = f.comps[size_t(sc.index)];
        const int bw = interleaved ? c.h : 1, bh = interleaved ? c.v : 1;
        for (int j = 0; j < bh; ++j)
          for (int i = 0; i < bw; ++i) {
            const int bx = mx * bw + i, by = my * bh + j;
            // Coefficients are stored block after block in rows of blocksW blocks, with 64 values
            // per block in natural order.
            int16_t* b = &c.coef[(size_t(by) * size_t(c.blocksW) + size_t(bx)) * 64];
            if (!progressive) Sequential(br, f, sc, st, int(slot), b);
            else if (s.ss == 0 && s.ah == 0) DcFirst(br, f, s, sc, st, int(slot), b);
            else if (s.ss == 0) DcRefine(br, s, b);
            else if (s.ah == 0) AcFirst(br, f, s, sc, st, b);
            else AcRefine(br, f, s, sc, st, b);
          }
      }
    }
  }
  return br.End();
}

// Samples are padded to whole blocks. Level shift and clamping depend on precision: 12 bits gives
// centre 2048 and top 4095.
void InverseDct(Frame& f) {
  static const Basis basis;
  const int center = 1 << (f.precision - 1), top = (1 << f.precision) - 1;
  for (Component& c : f.comps) {
    const int stride = c.blocksW * 8;
    c.samples.assign(size_t(stride) * size_t(c.blocksH) * 8, uint16_t(center));
    // Coefficients and quantization table are both indexed v*8+u, so dequantizing is a plain
    // elementwise product.
    const uint16_t* q = f.quant[c.tq];
    double in[64], tmp[64];
    for (int by = 0; by < c.blocksH; ++by)
      for (int bx = 0; bx < c.blocksW; ++bx) {
        const int16_t* b = &c.coef[(size_t(by) * size_t(c.blocksW) + size_t(bx)) * 64];
        // Most blocks of a well-compressed picture hold a few low frequencies: only the rows and
        // columns with a coefficient take part, which leaves every sum as the full one would be.
        int rows[8], cols[8], nr = 0, nc = 0;
        unsigned colMask = 0;
        for (int v = 0; v < 8; ++v) {
          unsigned rowMask = 0;
          for (int u = 0; u < 8; ++u)
            if (b[v * 8 + u]) {
              rowMask |= 1u << u;
              in[v * 8 + u] = double(b[v * 8 + u]) * q[v * 8 + u];
            } else {
              in[v * 8 + u] = 0;
            }
          if (rowMask) rows[nr++] = v;
          colMask |= rowMask;
        }
        if (!colMask) continue;  // the samples already hold the centre value
        for (int u = 0; u < 8; ++u)
          if (colMask >> u & 1) cols[nc++] = u;
        // Rows of the result from the columns' transforms: tmp[y][u] = sum_v basis[y][v] in[v][u].
        for (int y = 0; y < 8; ++y)
          for (int i = 0; i < nc; ++i) {
            const int u = cols[i];
            double acc = 0;
            // This is the first separable pass, over the nonzero rows only; the second pass at the
            // next loop uses the nonzero columns only.
            for (int j = 0; j < nr; ++j) acc += basis.m[y][rows[j]] * in[rows[j] * 8 + u];
            tmp[y * 8 + u] = acc;
          }
        uint16_t* out = &c.samples[size_t(by) * 8 * size_t(stride) + size_t(bx) * 8];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            double acc = 0;
            for (int i = 0; i < nc; ++i) acc += basis.m[x][cols[i]] * tmp[y * 8 + cols[i]];
            // Adds the level shift, clamps to the sample range, then rounds to the nearest
            // integer.
            out[size_t(y) * size_t(stride) + size_t(x)] = uint16_t(std::lround(std::clamp(acc + center, 0.0, double(top))));
          }
      }
    // Once the samples exist, the coefficient memory is released.
    c.coef = {};
  }
}

}  // namespace jpegx
