// The image data of a PNG, read from the IDAT chunks the way libpng's sequential reader reads
// them: the same chunk walk and CRC checks, the same input blocks and the same inflate calls per
// row. A damaged file is therefore refused, or let through, at exactly the row where libpng
// refuses or lets it through (where its checks fall depends on where the blocks end).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "imaging/core/stream.h"

class TPngIdatReader {
 public:
  // The stream stands just after the header of the first IDAT chunk, whose length is given.
  TPngIdatReader(TIEStream& stream, uint32_t firstLength);
  ~TPngIdatReader();
  TPngIdatReader(const TPngIdatReader&) = delete;
  TPngIdatReader& operator=(const TPngIdatReader&) = delete;

  bool Start();  // false when zlib cannot start
  // Inflates the next n bytes, one filtered row; false when the file is refused.
  bool ReadRow(uint8_t* out, size_t n);
  // After the last row: the end of the compressed stream, the rest of the chunk it ends in and
  // that chunk's CRC. Damage here is refused only where libpng refuses it; the stream then
  // stands at the chunk header that follows.
  bool Finish();

 private:
  bool Inflate(uint8_t* out, size_t n);
  int InflateOnce();
  void NoteConsumed(const uint8_t* p, size_t n);
  bool NextChunk();
  bool CheckCrc();
  bool ReadBlock(uint32_t size);

  // libpng reads compressed data in blocks of this size, bounded by the chunk.
  static constexpr uint32_t kBlock = 8192;

  TIEStream& s_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;
  bool ownCheck_ = false;  // the Adler-32 of the data is ours to compare
  uint32_t adler_ = 1;
  uint8_t lastIn_[4] = {};
  uint32_t left_;  // bytes of the current chunk not yet read
  uint32_t crc_;
  uint8_t in_[kBlock];
};
