// ThunderScan: 4-bit gray rows coded as runs, small deltas from the previous pixel and raw values.
#include <algorithm>
#include <vector>

#include "imaging/codecs/tiff/tiffread_coders.h"

namespace tiffr {

namespace {

class ThunderRows : public TChunkRows {
 public:
  ThunderRows(std::vector<uint8_t> data, int64_t width) : data_(std::move(data)), width_(width) {}

  bool Next(uint8_t* row) override {
    if (ended_ || pos_ >= data_.size()) return false;
    std::fill(row, row + (width_ + 1) / 2, 0);
    row_ = row;
    count_ = 0;
    last_ = 0;  // every row starts from black
    static const int kTwoBit[4] = {0, 1, 0, -1};  // 2 is "no pixel"
    static const int kThreeBit[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // 4 is "no pixel"
    while (count_ < width_ && pos_ < data_.size()) {
      const uint8_t b = data_[pos_++];
      switch (b >> 6) {
        case 0: {  // the previous pixel again, as often as the low six bits say
          int n = b & 0x3F;
          if (n > 0 && (count_ & 1)) {
            Put(last_);
            --n;
          }
          // Whatever of a run would reach the row's end is left black, as libtiff, the coding's
          // reference decoder, leaves it.
          if (count_ + n < width_)
            for (; n > 0; --n) Put(last_);
          else
            count_ += n;
          break;
        }
        case 1:
          for (int shift = 4; shift >= 0; shift -= 2) {
            const int d = (b >> shift) & 3;
            if (d != 2) Put(last_ + kTwoBit[d]);
          }
          break;
        case 2:
          for (int shift = 3; shift >= 0; shift -= 3) {
            const int d = (b >> shift) & 7;
            if (d != 4) Put(last_ + kThreeBit[d]);
          }
          break;
        default:
          Put(b);
          break;
      }
    }
    // A row that does not come out at its width ends the chunk (with the row itself kept).
    ended_ = count_ != width_;
    return true;
  }

 private:
  void Put(int v) {
    last_ = v & 0xF;
    if (count_ < width_) row_[count_ / 2] |= uint8_t(count_ & 1 ? last_ : last_ << 4);
    ++count_;
  }

  std::vector<uint8_t> data_;
  int64_t width_;
  size_t pos_ = 0;
  uint8_t* row_ = nullptr;
  int64_t count_ = 0;
  int last_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TChunkRows> OpenThunderScanRows(const TTiffFile& file, const TTIFFReaderContext& ctx,
                                                const TChunk& chunk) {
  if (ctx.BitsPerSample != 4 || ctx.SamplesPerPixel != 1) return nullptr;
  return std::make_unique<ThunderRows>(ReadChunkData(file, chunk.Offset, chunk.ByteCount), chunk.Width);
}

}  // namespace tiffr
