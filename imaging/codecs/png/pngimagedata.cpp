#include "imaging/codecs/png/pngimagedata.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>

bool TPngImageData::Start(size_t rowBytes, uint32_t height, int bpp, pngencode::TRowFilter filter) {
  try {
    rowBytes_ = rowBytes;
    rows_ = 0;
    filtered_.resize((rowBytes + 1) * height);
    filterer_.assign(1, pngencode::TRowFilterer(rowBytes, bpp, filter));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TPngImageData::AddRow(const uint8_t* row) {
  if ((rows_ + 1) * (rowBytes_ + 1) > filtered_.size()) return;
  filterer_[0].Filter(row, &filtered_[rows_ * (rowBytes_ + 1)]);
  ++rows_;
}

bool TPngImageData::Compress(int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> c(libdeflate_alloc_compressor(std::clamp(level, 0, 9)));
  if (!c) return false;
  const size_t in = rows_ * (rowBytes_ + 1);
  try {
    stream_.resize(libdeflate_zlib_compress_bound(c.get(), in));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t n = libdeflate_zlib_compress(c.get(), filtered_.data(), in, stream_.data(), stream_.size());
  stream_.resize(n);
  std::vector<uint8_t>().swap(filtered_);
  return n > 0;
}
