// The image data of the PNG writer's own path, used for the row filters other than none: rows
// filtered as libpng's heuristic chooses and compressed in one piece by libdeflate, which at the
// same zlib level writes no larger streams than zlib and takes a fraction of its time. It holds
// the filtered image in memory, so larger images stay on libpng's streaming path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/png/pngrowfilter.h"

class TPngImageData {
 public:
  // Filtered images up to this size take this path.
  static constexpr uint64_t kMaxFilteredBytes = uint64_t(64) << 20;
  static bool Fits(size_t rowBytes, uint32_t height) {
    return (uint64_t(rowBytes) + 1) * height <= kMaxFilteredBytes;
  }

  // False when memory runs out.
  bool Start(size_t rowBytes, uint32_t height, int bpp, pngencode::TRowFilter filter);
  void AddRow(const uint8_t* row);  // rowBytes raw bytes, top row first
  // The zlib stream of the rows at a zlib level (0 to 9); false when memory runs out.
  bool Compress(int level);
  // A cheap measure for choosing between two filterings of the same rows: the compressed size of
  // bands of rows spread evenly over the image, about `budget` filtered bytes in all (the whole
  // image when it is smaller; Compress then has its stream already). 0 when memory runs out.
  size_t SampleSize(int level, size_t budget);
  const std::vector<uint8_t>& Stream() const { return stream_; }

 private:
  size_t rowBytes_ = 0, rows_ = 0;
  bool compressed_ = false;
  std::vector<uint8_t> filtered_, stream_;
  std::vector<pngencode::TRowFilterer> filterer_;  // one, once started
};
