// The image data of an intact PNG read whole and inflated in one call by libdeflate, about twice as
// fast as zlib's row by row. Only files with nothing out of the ordinary take this way: every IDAT
// checksum right, a zlib stream that inflates to exactly the rows and ends in the last IDAT chunk,
// sizes within the limit. Anything else and Load declines, the stream back where it was, and the
// streaming reader (which refuses or lets through exactly where libpng does) reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/stream.h"

class TPngWholeIdat {
 public:
  // Images whose rows or compressed data take more than this are streamed.
  static constexpr size_t kMaxBytes = size_t(64) << 20;

  // The stream stands just after the header of the first IDAT chunk, whose length is given;
  // rawBytes is the size of the filtered rows (filter bytes included). On success the stream
  // stands at the header of the chunk after the image data.
  bool Load(TIEStream& stream, uint32_t firstLength, size_t rawBytes);
  // The next n bytes of the rows.
  bool ReadRow(uint8_t* out, size_t n);
  // The image data was checked to its end by Load.
  bool Finish() { return true; }

 private:
  std::vector<uint8_t> rows_;
  size_t at_ = 0;
};
