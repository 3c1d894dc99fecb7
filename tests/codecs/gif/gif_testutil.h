// Small GIF files built byte by byte, independent of the codec under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/types.h"

namespace giftest {

// Codes packed least significant bit first, each with its own width, cut into sub-blocks of up to
// 255 bytes; the result starts with the code size byte and ends with the 0 terminator.
inline std::vector<uint8_t> PackCodes(int codeSize, const std::vector<std::pair<int, int>>& codes,
                                      bool terminate = true) {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.push_back(uint8_t(acc));
  std::vector<uint8_t> out = {uint8_t(codeSize)};
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
  }
  if (terminate) out.push_back(0);
  return out;
}

// Image data that never grows the table: a clear code before every run of literals short enough
// to keep the width at codeSize + 1.
inline std::vector<uint8_t> LiteralLzw(int codeSize, const std::vector<uint8_t>& pixels) {
  const int clear = 1 << codeSize, width = codeSize + 1, run = clear - 2;
  std::vector<std::pair<int, int>> codes;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % size_t(run) == 0) codes.push_back({clear, width});
    codes.push_back({pixels[i], width});
  }
  codes.push_back({clear + 1, width});
  return PackCodes(codeSize, codes);
}

struct Image {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<TRGB> local;       // a local table when not empty (2^n entries)
  std::vector<uint8_t> pixels;   // in file order (pass order when interlaced)
  int codeSize = 0;              // 0: the table's bit count, at least 2
  std::vector<uint8_t> data;     // the image data as is, instead of coding pixels
  bool control = false;          // a graphic control extension before the image
  uint8_t controlPacked = 0, transparentIndex = 0;
  int delay = 0;
};

inline int TableBits(size_t entries) {
  int n = 1;
  while ((size_t(1) << n) < entries) ++n;
  return n;
}

inline void Put16(std::vector<uint8_t>& d, int v) {
  d.push_back(uint8_t(v));
  d.push_back(uint8_t(v >> 8));
}

inline void PutTable(std::vector<uint8_t>& d, const std::vector<TRGB>& t) {
  for (const TRGB& c : t) d.insert(d.end(), {c.r, c.g, c.b});
}

inline std::vector<uint8_t> CommentExtension(const std::vector<std::string>& blocks) {
  std::vector<uint8_t> d = {0x21, 0xFE};
  for (const std::string& b : blocks) {
    d.push_back(uint8_t(b.size()));
    d.insert(d.end(), b.begin(), b.end());
  }
  d.push_back(0);
  return d;
}

// A whole file: header, screen, global table (none when empty), each image with its optional
// graphic control extension, the extra bytes given for after the images, and the trailer.
inline std::vector<uint8_t> MakeGif(const std::vector<TRGB>& global, const std::vector<Image>& images,
                                    const std::vector<uint8_t>& tail = {}, int screenW = 0, int screenH = 0,
                                    uint8_t background = 0, const char* version = "GIF89a") {
  std::vector<uint8_t> d(version, version + 6);
  Put16(d, screenW ? screenW : images.empty() ? 1 : images[0].width);
  Put16(d, screenH ? screenH : images.empty() ? 1 : images[0].height);
  const int gbits = global.empty() ? 1 : TableBits(global.size());
  d.push_back(uint8_t((global.empty() ? 0 : 0x80) | (gbits - 1)));
  d.push_back(background);
  d.push_back(0);
  PutTable(d, global);
  for (const Image& im : images) {
    if (im.control) {
      d.insert(d.end(), {0x21, 0xF9, 4, im.controlPacked});
      Put16(d, im.delay);
      d.insert(d.end(), {im.transparentIndex, 0});
    }
    d.push_back(0x2C);
    Put16(d, im.left);
    Put16(d, im.top);
    Put16(d, im.width);
    Put16(d, im.height);
    const int lbits = im.local.empty() ? 0 : TableBits(im.local.size());
    d.push_back(uint8_t((im.local.empty() ? 0 : 0x80 | (lbits - 1)) | (im.interlaced ? 0x40 : 0)));
    PutTable(d, im.local);
    if (!im.data.empty()) {
      d.insert(d.end(), im.data.begin(), im.data.end());
    } else {
      int bits = im.codeSize ? im.codeSize : std::max(2, im.local.empty() ? gbits : lbits);
      std::vector<uint8_t> coded = LiteralLzw(bits, im.pixels);
      d.insert(d.end(), coded.begin(), coded.end());
    }
  }
  d.insert(d.end(), tail.begin(), tail.end());
  d.push_back(0x3B);
  return d;
}

inline void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
inline TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

}  // namespace giftest
