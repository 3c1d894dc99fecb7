// PCX run-length coding of one plane line.
#include "imaging/codecs/pcx/pcx.h"

void PcxEncodeLine(const uint8_t* values, int count, int stride, std::vector<uint8_t>& out) {
  // At most two bytes a value and the pad byte: write in place, trim afterwards.
  const size_t start = out.size();
  out.resize(start + 2 * size_t(count) + 1);
  uint8_t* d = out.data() + start;
  const uint8_t* p = values;
  const uint8_t* const end = values + int64_t(count) * stride;
  while (p < end) {
    const uint8_t v = *p;
    const uint8_t* q = p + stride;
    int run = 1;
    while (run < 63 && q < end && *q == v) {
      ++run;
      q += stride;
    }
    // A lone value with the two top bits set would read as a count: it needs a run of one.
    if (run > 1 || v >= 0xC0) *d++ = uint8_t(0xC0 + run);
    *d++ = v;
    p = q;
  }
  if (count & 1) *d++ = 0;
  out.resize(size_t(d - out.data()));
}
