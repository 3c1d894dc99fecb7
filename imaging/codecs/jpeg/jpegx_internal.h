// Shared parts of the own JPEG decoder: the parsed headers, the entropy-coded segment reader and
// the Huffman tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/jpeg/jpegx.h"

namespace jpegx {

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
  int blocksW = 0, blocksH = 0;  // DCT: blocks of the component, padded to whole MCUs
  int width = 0, height = 0;     // samples of the component itself
  std::vector<int16_t> coef;     // DCT: quantized coefficients, 64 per block
  std::vector<uint16_t> samples; // lossless: width x height; DCT: blocksW*8 x blocksH*8
};

struct Huffman {
  bool defined = false;
  // Canonical code ranges per length (1 to 16) and the symbols in code order.
  int32_t maxCode[18] = {};
  int32_t valPtr[17] = {};
  int32_t minCode[17] = {};
  uint8_t symbols[256] = {};
  // First-level table: 9 bits of lookahead to (length << 8 | symbol), length 0 when longer.
  uint16_t fast[512] = {};
};

struct ScanComponent {
  int index = 0;  // into Frame::comps
  int td = 0, ta = 0;
};

struct Scan {
  std::vector<ScanComponent> comps;
  int ss = 0, se = 63, ah = 0, al = 0;  // lossless: ss is the predictor, al the point transform
};

struct Frame {
  int sof = -1, precision = 8, width = 0, height = 0;
  std::vector<Component> comps;
  int hmax = 1, vmax = 1, mcusX = 0, mcusY = 0;
  uint16_t quant[4][64] = {};
  bool quantDefined[4] = {};
  Huffman dc[4], ac[4];
  int restartInterval = 0;
  bool eobSeen = false;
};

// Reads the entropy-coded data of a scan: byte stuffing removed, restart markers found, zeros
// delivered once the data end (as libjpeg pads a truncated scan).
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : d_(data), size_(size), pos_(pos) {}

  int Bits(int n) {  // n from 0 to 16
    if (n == 0) return 0;
    Fill();
    const int v = int((acc_ >> (bits_ - n)) & ((1u << n) - 1));
    bits_ -= n;
    return v;
  }
  int Bit() { return Bits(1); }
  // The value of an n-bit magnitude category: the JPEG "receive and extend".
  int Extend(int n) {
    if (n == 0) return 0;
    if (n >= 16) return 32768;  // lossless category 16 carries no bits
    const int v = Bits(n);
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
  }
  int Decode(const Huffman& h);
  // At a restart interval: drops the bits left and steps over the RST marker; false when the
  // next thing is not one.
  bool Restart();
  // Position after the scan's data: the next marker.
  size_t End();

 private:
  void Fill() {
    while (bits_ <= 40) {
      uint32_t b = 0;
      if (!marker_ && pos_ < size_) {
        b = d_[pos_];
        if (b == 0xFF) {
          const uint8_t next = pos_ + 1 < size_ ? d_[pos_ + 1] : 0xD9;
          if (next == 0x00) {
            pos_ += 2;
          } else if (next == 0xFF) {
            ++pos_;  // fill bytes in front of a marker
            continue;
          } else {
            marker_ = true;  // a marker ends the data; zeros follow
            b = 0;
          }
        } else {
          ++pos_;
        }
      }
      acc_ = acc_ << 8 | b;
      bits_ += 8;
    }
  }

  const uint8_t* d_;
  size_t size_, pos_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool marker_ = false;
};

bool BuildHuffman(const uint8_t counts[16], const uint8_t* symbols, int total, Huffman& h);

// Scan decoders: the data start at pos; they return the position after the scan's data.
size_t DecodeLosslessScan(Frame& f, const Scan& s, const uint8_t* d, size_t size, size_t pos,
                          const std::atomic<bool>* aborting);
size_t DecodeDctScan(Frame& f, const Scan& s, const uint8_t* d, size_t size, size_t pos,
                     const std::atomic<bool>* aborting);
// Coefficients of every component to samples (blocksW*8 x blocksH*8 each).
void InverseDct(Frame& f);

}  // namespace jpegx
