// When the built-in decoder has read the image data, libpng still stands at the start of the
// first IDAT chunk's data. Before png_read_end it is handed a stand-in for the rest of that chunk:
// compressed data that fails at once (after the last row libpng only warns about that, its
// default) under a correct CRC. It then reads the real chunks that follow the image data, with
// its own checks, from where the built-in decoder left the stream.
#pragma once

#include <cstddef>
#include <cstdint>

class TPngIdatStandIn {
 public:
  // Starts the stand-in for a first IDAT chunk of firstLength data bytes.
  void Arm(uint32_t firstLength);
  // Fills the start of out with stand-in bytes; returns how many (0 once it is used up).
  size_t Serve(uint8_t* out, size_t n);

 private:
  uint8_t prefix_[12] = {}, crcBytes_[4] = {};
  size_t prefixLen_ = 0, prefixPos_ = 0, crcPos_ = 0;
  uint64_t dataLen_ = 0, dataPos_ = 0;
  uint32_t crc_ = 0;
  bool armed_ = false;
};
