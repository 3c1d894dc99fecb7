// PCX run-length coding of one plane line.
#include "imaging/codecs/pcx/pcx.h"

void PcxEncodeLine(const uint8_t* values, int count, int stride, std::vector<uint8_t>& out) {
  int i = 0;
  while (i < count) {
    const uint8_t v = values[int64_t(i) * stride];
    int run = 1;
    while (run < 63 && i + run < count && values[int64_t(i + run) * stride] == v) ++run;
    // A lone value with the two top bits set would read as a count: it needs a run of one.
    if (run > 1 || v >= 0xC0) out.push_back(uint8_t(0xC0 + run));
    out.push_back(v);
    i += run;
  }
  if (count & 1) out.push_back(0);
}
