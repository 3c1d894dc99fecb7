// Lossless scans: each sample is a prediction from its decoded neighbours plus a Huffman-coded
// difference, modulo 2^16; the point transform shifts the result back up.
#include <algorithm>

#include "imaging/codecs/jpeg/jpegx_internal.h"

namespace jpegx {

namespace {

int Predict(int ps, int ra, int rb, int rc) {
  switch (ps) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
  }
}

}  // namespace

size_t DecodeLosslessScan(Frame& f, const Scan& s, const uint8_t* d, size_t size, size_t pos,
                          const std::atomic<bool>* aborting) {
  BitReader br(d, size, pos);
  const bool interleaved = s.comps.size() > 1;
  // A non-interleaved scan walks its component's own samples one at a time.
  const Component& only = f.comps[size_t(s.comps[0].index)];
  const int mcusX = interleaved ? f.mcusX : only.width, mcusY = interleaved ? f.mcusY : only.height;
  const int initial = 1 << (f.precision - s.al - 1);
  int restartsLeft = f.restartInterval;
  bool firstLine = true;  // the scan's first line, or the rest of the line a restart began in
  bool atStart = true;    // the next sample is the first after the start or a restart
  for (int my = 0; my < mcusY; ++my) {
    if (aborting && aborting->load()) break;
    for (int mx = 0; mx < mcusX; ++mx) {
      if (f.restartInterval) {
        if (restartsLeft == 0) {
          br.Restart();
          restartsLeft = f.restartInterval;
          firstLine = atStart = true;
        }
        --restartsLeft;
      }
      for (const ScanComponent& sc : s.comps) {
        Component& c = f.comps[size_t(sc.index)];
        const int bw = interleaved ? c.h : 1, bh = interleaved ? c.v : 1;
        const int stride = f.mcusX * c.h;
        for (int j = 0; j < bh; ++j)
          for (int i = 0; i < bw; ++i) {
            const int x = mx * bw + i, y = my * bh + j;
            uint16_t* p = &c.samples[size_t(y) * size_t(stride) + size_t(x)];
            int pred;
            // Within an MCU of several samples, the first line and column rules apply to the
            // samples on the component's own first line and column.
            if (atStart && i == 0 && j == 0) pred = initial;
            else if ((firstLine && y == my * bh) || y == 0) pred = x > 0 ? p[-1] : p[-stride];
            else if (x == 0) pred = p[-stride];
            else pred = Predict(s.ss, p[-1], p[-stride], p[-stride - 1]);
            const int t = br.Decode(f.dc[sc.td]);
            *p = uint16_t((pred + br.Extend(std::min(t, 16))) & 0xFFFF);
          }
      }
      atStart = false;
    }
    firstLine = false;
  }
  // The point transform: the decoded values are the samples' high bits.
  if (s.al > 0) {
    const uint16_t keep = uint16_t((1u << f.precision) - 1);
    for (const ScanComponent& sc : s.comps)
      for (uint16_t& v : f.comps[size_t(sc.index)].samples) v = uint16_t((v << s.al) & keep);
  }
  return br.End();
}

}  // namespace jpegx
