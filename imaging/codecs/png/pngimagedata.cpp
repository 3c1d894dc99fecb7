/*
 * Filters each raw row into one buffer that holds rowBytes + 1 bytes per row and deflates the
 * whole buffer in one libdeflate call into a zlib stream. Start must come first, then AddRow for
 * each row, top row first. SampleSize can measure a filtering cheaply before committing to it.
 * Compress runs once, keeps the stream for Stream and then frees the filtered rows.
 */
#include "imaging/codecs/png/pngimagedata.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>

bool TPngImageData::Start(size_t rowBytes, uint32_t height, int bpp, pngencode::TRowFilter filter) {
  try {
    rowBytes_ = rowBytes;
    rows_ = 0;
    compressed_ = false;
    // Each filtered row is rowBytes + 1 bytes, the PNG filter-type byte plus the filtered samples.
    filtered_.resize((rowBytes + 1) * height);
    filterer_.assign(1, pngencode::TRowFilterer(rowBytes, bpp, filter));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TPngImageData::AddRow(const uint8_t* row) {
  // Rows beyond the height given to Start are dropped, as is any row once Compress has released
  // the buffer.
  if ((rows_ + 1) * (rowBytes_ + 1) > filtered_.size()) return;
  filterer_[0].Filter(row, &filtered_[rows_ * (rowBytes_ + 1)]);
  ++rows_;
}

namespace {

struct Free {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using TCompressor = std::unique_ptr<libdeflate_compressor, Free>;

}  // namespace

size_t TPngImageData::SampleSize(int level, size_t budget) {
  const size_t stride = rowBytes_ + 1, whole = rows_ * stride;
  // The whole image fits the budget, so the sample is the image itself: it is compressed for good
  // and the real stream size is returned.
  if (whole <= budget) return Compress(level) ? stream_.size() : 0;
  // Bands tall enough for the matches between rows that deflate lives on.
  constexpr size_t kBandRows = 32;
  // Example: stride 1001 and budget 1 MiB give bandBytes 32032 and 32 bands; with 3000 rows, step
  // is 93 and the bands start at rows 0, 93, and so on up to 2883. A budget smaller than one band
  // still takes one band.
  const size_t bandBytes = kBandRows * stride, bands = std::max<size_t>(1, budget / bandBytes);
  const size_t step = rows_ / bands;
  std::vector<uint8_t> sample, out;
  TCompressor c(libdeflate_alloc_compressor(std::clamp(level, 0, 9)));
  try {
    if (!c) return 0;
    sample.reserve(bands * bandBytes);
    for (size_t b = 0; b < bands; ++b) {
      const size_t first = b * step, n = std::min(kBandRows, rows_ - first);
      sample.insert(sample.end(), filtered_.begin() + int64_t(first * stride), filtered_.begin() + int64_t((first + n) * stride));
    }
    out.resize(libdeflate_zlib_compress_bound(c.get(), sample.size()));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return libdeflate_zlib_compress(c.get(), sample.data(), sample.size(), out.data(), out.size());
}

bool TPngImageData::Compress(int level) {
  // A second call only reports the first call's outcome, because the filtered rows are gone by
  // then.
  if (compressed_) return !stream_.empty();
  compressed_ = true;
  TCompressor c(libdeflate_alloc_compressor(std::clamp(level, 0, 9)));
  if (!c) return false;
  const size_t in = rows_ * (rowBytes_ + 1);
  try {
    stream_.resize(libdeflate_zlib_compress_bound(c.get(), in));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t n = libdeflate_zlib_compress(c.get(), filtered_.data(), in, stream_.data(), stream_.size());
  stream_.resize(n);
  // Swapping with an empty vector gives the filtered rows' memory back, which clear would not.
  std::vector<uint8_t>().swap(filtered_);
  return n > 0;
}
