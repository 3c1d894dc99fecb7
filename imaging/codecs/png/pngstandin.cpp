/*
 * Builds the bytes that stand in for the rest of a first IDAT chunk: an optional prefix, then data
 * whose first byte is 0xFF and the rest zeros, then the big-endian CRC over "IDAT" and that data.
 * Arm sets the plan and Serve hands the bytes out over any number of calls, in that order.
 */
#include "imaging/codecs/png/pngstandin.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

void TPngIdatStandIn::Arm(uint32_t firstLength) {
  const uint32_t typeCrc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
  prefixLen_ = prefixPos_ = 0;
  dataLen_ = firstLength;
  // For an empty chunk, the prefix is its CRC (of the type alone) followed by the header of a new
  // one-byte IDAT, which shares that starting CRC.
  if (firstLength == 0) {  // libpng goes on to the next chunk: an IDAT of one byte
    PutBigEndian32(prefix_, typeCrc);
    PutBigEndian32(prefix_ + 4, 1);
    std::memcpy(prefix_ + 8, "IDAT", 4);
    prefixLen_ = 12;
    dataLen_ = 1;
  }
  dataPos_ = 0;
  crc_ = typeCrc;
  crcPos_ = 0;
  armed_ = true;
}

size_t TPngIdatStandIn::Serve(uint8_t* out, size_t n) {
  size_t done = 0;
  while (armed_ && done < n) {
    if (prefixPos_ < prefixLen_) {
      const size_t k = std::min(n - done, prefixLen_ - prefixPos_);
      std::memcpy(out + done, prefix_ + prefixPos_, k);
      prefixPos_ += k;
      done += k;
    } else if (dataPos_ < dataLen_) {
      const size_t k = size_t(std::min<uint64_t>(n - done, dataLen_ - dataPos_));
      std::memset(out + done, 0, k);
      if (dataPos_ == 0) out[done] = 0xFF;  // a zlib header no inflater accepts
      crc_ = uint32_t(crc32(crc_, out + done, uInt(k)));
      dataPos_ += k;
      done += k;
      // The CRC is fixed only after the last data byte.
      if (dataPos_ == dataLen_) PutBigEndian32(crcBytes_, crc_);
    } else {
      const size_t k = std::min(n - done, size_t(4) - crcPos_);
      std::memcpy(out + done, crcBytes_ + crcPos_, k);
      crcPos_ += k;
      done += k;
      // Stays armed until all four CRC bytes are out; later calls return 0.
      armed_ = crcPos_ < 4;
    }
  }
  return done;
}
