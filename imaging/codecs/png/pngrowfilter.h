// Row filters of the PNG writer's own image-data path: the five filters of the format and the
// adaptive choice among them by libpng's rule (the smallest sum of the filtered bytes taken as
// signed magnitudes; ties go to the earlier filter in the order none, sub, up, average, Paeth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pngencode {

enum TRowFilter : int { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kAdaptive = 5 };

class TRowFilterer {
 public:
  // rowBytes: the packed bytes of one row; bpp: bytes per complete pixel (1 below 8 bits).
  TRowFilterer(size_t rowBytes, int bpp, TRowFilter filter);
  // Filters the next row (rowBytes bytes, top row first) into out: the filter type byte, then
  // rowBytes filtered bytes.
  void Filter(const uint8_t* row, uint8_t* out);

 private:
  size_t n_;
  int bpp_;
  TRowFilter filter_;
  // The previous and current raw rows, each after kPad zero bytes so that the left neighbours of
  // the first pixel read as 0, as the format defines them.
  std::vector<uint8_t> prev_, cur_;
  std::vector<uint8_t> trial_;  // adaptive: the four filtered candidates besides none
};

}  // namespace pngencode
