// LZMA chunks: an xz stream whose block holds LZMA2 data (behind a delta filter from libtiff). The
// container is read here so that the dictionary is sized by what the chunk decodes to, not by what
// the block header asks for.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/codecs/tiff/tiffread_coders.h"

namespace tiffr {

namespace {

bool ReadVarint(const uint8_t* p, size_t end, size_t& at, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9 && at < end; ++i) {
    const uint8_t b = p[at++];
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The filters of the stream's first block: LZMA2, after a delta filter as libtiff writes it.
struct BlockFilters {
  size_t dataAt = 0;   // where the LZMA2 data start
  uint32_t dict = 0;   // the dictionary the encoder used
  int delta = 0;       // byte distance of the delta filter; 0: none
};

// False for any other block (branch converters, several deltas, damaged headers).
bool FindLzma2(const std::vector<uint8_t>& d, BlockFilters& f) {
  static const uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  if (d.size() < 12 + 8 || std::memcmp(d.data(), kMagic, 6) != 0) return false;
  const size_t header = 12, headerSize = (size_t(d[header]) + 1) * 4;
  if (d[header] == 0 || header + headerSize > d.size()) return false;
  const size_t end = header + headerSize - 4;  // the header's CRC32 follows
  const uint8_t flags = d[header + 1];
  const int count = (flags & 3) + 1;
  if (count > 2) return false;
  size_t at = header + 2;
  uint64_t v = 0;
  if ((flags & 0x40) && !ReadVarint(d.data(), end, at, v)) return false;
  if ((flags & 0x80) && !ReadVarint(d.data(), end, at, v)) return false;
  for (int i = 0; i < count; ++i) {
    uint64_t id = 0, propSize = 0;
    if (!ReadVarint(d.data(), end, at, id) || !ReadVarint(d.data(), end, at, propSize) || propSize != 1 || at >= end)
      return false;
    const uint8_t prop = d[at++];
    if (i + 1 < count) {
      if (id != 0x03) return false;
      f.delta = prop + 1;
    } else {
      const uint8_t code = prop & 0x3F;
      if (id != 0x21 || code > 40) return false;
      f.dict = code == 40 ? UINT32_MAX : (2u | (code & 1u)) << (code / 2 + 11);
    }
  }
  f.dataAt = header + headerSize;
  return true;
}

class LzmaRows : public TChunkRows {
 public:
  LzmaRows(std::vector<uint8_t> data, const TChunk& chunk) : data_(std::move(data)), rowBytes_(chunk.RowBytes) {
    BlockFilters f;
    if (!FindLzma2(data_, f)) {
      failed_ = true;
      return;
    }
    // Nothing can reach further back than the start of the chunk's own data.
    const uint64_t decoded = uint64_t(chunk.Rows) * uint64_t(chunk.RowBytes);
    lzma_options_lzma opt{};
    opt.dict_size = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(f.dict, decoded), LZMA_DICT_SIZE_MIN, 1u << 30));
    lzma_options_delta delta{};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = uint32_t(f.delta);
    lzma_filter filters[3] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (f.delta) {
      filters[1] = filters[0];
      filters[0] = {LZMA_FILTER_DELTA, &delta};
    }
    if (lzma_raw_decoder(&z_, filters) != LZMA_OK) {
      failed_ = true;
      return;
    }
    ok_ = true;
    z_.next_in = data_.data() + f.dataAt;
    z_.avail_in = data_.size() - f.dataAt;
  }
  ~LzmaRows() override { lzma_end(&z_); }

  bool Next(uint8_t* row) override {
    if (!ok_ || ended_) return false;
    z_.next_out = row;
    z_.avail_out = size_t(rowBytes_);
    while (z_.avail_out > 0 && z_.avail_in > 0) {
      const lzma_ret r = lzma_code(&z_, LZMA_RUN);
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) {
        failed_ = r != LZMA_BUF_ERROR;
        break;
      }
    }
    if (z_.avail_out > 0) ended_ = true;
    if (z_.avail_out == size_t(rowBytes_)) return false;
    if (z_.avail_out > 0) std::memset(z_.next_out, 0, z_.avail_out);
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  int64_t rowBytes_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  bool ok_ = false, ended_ = false;
};

}  // namespace

std::unique_ptr<TChunkRows> OpenLzmaRows(const TTiffFile& file, const TChunk& chunk) {
  return std::make_unique<LzmaRows>(ReadChunkData(file, chunk.Offset, chunk.ByteCount), chunk);
}

}  // namespace tiffr
