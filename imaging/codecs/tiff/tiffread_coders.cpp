#include "imaging/codecs/tiff/tiffread_coders.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/codecs/tiff/ccitt.h"
#include "imaging/codecs/tiff/packbits.h"

namespace tiffr {

namespace {

// Fax-coded rows, decoded one at a time from the chunk held in memory.
class FaxRows : public TChunkRows {
 public:
  FaxRows(std::vector<uint8_t> data, const TTIFFReaderContext& ctx, const TChunk& c)
      : data_(std::move(data)), compression_(ctx.Compression), fill_(ctx.FillOrder), width_(int(c.Width)),
        twoD_(ctx.Compression == kCompG3 && (ctx.T4Options & 1)),
        eol_(ctx.Compression == kCompG3 || (ctx.Compression == kCompG4 && (ctx.T4Options & 4))),
        reference_(size_t(c.RowBytes), 0xFF) {}

  bool Next(uint8_t* row) override {
    const int64_t bits = int64_t(data_.size()) * 8;
    if (pos_ >= bits) return false;
    const uint8_t* d = data_.data();
    const int64_t n = int64_t(data_.size());
    int64_t next;
    switch (compression_) {
      case kCompMH: next = pos_ + 8 * FaxDecodeMhRow(row, d + pos_ / 8, n - pos_ / 8, fill_, width_); break;
      case kCompG3:
        next = twoD_ ? FaxDecode2DRow(row, d, n, true, fill_, pos_, reference_.data(), width_)
                     : FaxDecodeG3Row(row, d, n, fill_, pos_, width_);
        break;
      default: next = FaxDecode2DRow(row, d, n, eol_, fill_, pos_, reference_.data(), width_); break;
    }
    // A row that took no data means the data are used up (or stuck): no further rows.
    if (next <= pos_) {
      pos_ = bits;
      return false;
    }
    pos_ = next;
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  uint32_t compression_;
  int fill_, width_;
  bool twoD_, eol_;
  std::vector<uint8_t> reference_;  // the row before, 1 = white; all white at the strip's start
  int64_t pos_ = 0;                 // bit position in the data
};

}  // namespace

bool HavePackBitsDecoder() { return true; }

int64_t PackBitsDecodeChunk(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity, bool reverseBits) {
  int64_t produced = 0;
  PackBitsDecode(in, size, out, capacity, &produced, reverseBits);
  return produced;
}

bool HaveFaxDecoder() { return true; }

std::unique_ptr<TChunkRows> OpenFaxRows(const TTiffFile& file, const TTIFFReaderContext& ctx, const TChunk& chunk) {
  if (chunk.Width <= 0 || chunk.Width > std::numeric_limits<int>::max() - 8) return nullptr;
  std::vector<uint8_t> data = ReadChunkData(file, chunk.Offset, chunk.ByteCount);
  if (data.empty()) return nullptr;
  return std::make_unique<FaxRows>(std::move(data), ctx, chunk);
}

}  // namespace tiffr
