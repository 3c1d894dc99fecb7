// A minimal DNG built in memory: the camera file of the RAW tests (Debian has no RAW samples).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace dngfixture {

using Bytes = std::vector<uint8_t>;

// A minimal DNG: one 16-bit RGGB mosaic, uncompressed, in the first directory. Its colour matrix
// makes the camera's channels linear sRGB, so that developed colours are predictable.
struct Tag {
  uint16_t id, type;
  uint32_t count;
  Bytes value;
};

inline void Le16(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void Le32(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

inline Tag Short(uint16_t id, std::vector<uint16_t> v) {
  Tag t{id, 3, uint32_t(v.size()), {}};
  for (uint16_t x : v) Le16(t.value, x);
  return t;
}
inline Tag Long(uint16_t id, uint32_t v) {
  Tag t{id, 4, 1, {}};
  Le32(t.value, v);
  return t;
}
inline Tag Byte(uint16_t id, Bytes v) { return Tag{id, 1, uint32_t(v.size()), v}; }
inline Tag Ascii(uint16_t id, const std::string& s) {
  Bytes v(s.begin(), s.end());
  v.push_back(0);
  return Tag{id, 2, uint32_t(v.size()), v};
}
inline Tag Rationals(uint16_t id, uint16_t type, std::vector<double> v) {
  Tag t{id, type, uint32_t(v.size()), {}};
  for (double x : v) {
    Le32(t.value, uint32_t(int32_t(std::lround(x * 10000))));
    Le32(t.value, 10000);
  }
  return t;
}

// left half red, right half blue (camera values), on an RGGB mosaic
inline Bytes MakeDng(int w, int h) {
  Bytes pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool red = x < w / 2;
      const int site = (y & 1) * 2 + (x & 1);  // 0 R, 1 and 2 G, 3 B
      uint16_t v = 3000;
      if (site == 0 && red) v = 50000;
      if (site == 3 && !red) v = 50000;
      Le16(pixels, v);
    }
  std::vector<Tag> tags = {
      Long(254, 0), Long(256, uint32_t(w)), Long(257, uint32_t(h)), Short(258, {16}), Short(259, {1}),
      Short(262, {32803}), Ascii(271, "Korvanto"), Ascii(272, "Testcam 1"), Long(273, 0), Short(274, {1}),
      Short(277, {1}), Long(278, uint32_t(h)), Long(279, uint32_t(pixels.size())), Short(284, {1}),
      Short(33421, {2, 2}), Byte(33422, {0, 1, 1, 2}), Byte(50706, {1, 4, 0, 0}), Ascii(50708, "Korvanto Testcam 1"),
      Long(50717, 65535),
      Rationals(50721, 10, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}),
      Rationals(50728, 5, {1, 1, 1}), Short(50778, {21}),
  };
  Bytes f = {'I', 'I', 42, 0};
  Le32(f, 8);
  const size_t ifdSize = 2 + tags.size() * 12 + 4;
  size_t extra = 8 + ifdSize;
  Bytes ifd, data;
  Le16(ifd, uint32_t(tags.size()));
  size_t stripOffsetEntry = 0;
  for (const Tag& t : tags) {
    Le16(ifd, t.id);
    Le16(ifd, t.type);
    Le32(ifd, t.count);
    if (t.id == 273) stripOffsetEntry = ifd.size();
    if (t.value.size() <= 4) {
      Bytes v = t.value;
      v.resize(4, 0);
      ifd.insert(ifd.end(), v.begin(), v.end());
    } else {
      Le32(ifd, uint32_t(extra + data.size()));
      data.insert(data.end(), t.value.begin(), t.value.end());
      if (data.size() & 1) data.push_back(0);
    }
  }
  Le32(ifd, 0);
  const uint32_t strip = uint32_t(extra + data.size());
  for (int i = 0; i < 4; ++i) ifd[stripOffsetEntry + size_t(i)] = uint8_t(strip >> (8 * i));
  f.insert(f.end(), ifd.begin(), ifd.end());
  f.insert(f.end(), data.begin(), data.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

}  // namespace dngfixture
