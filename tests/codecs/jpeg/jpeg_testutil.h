// Helpers shared by the JPEG tests: synthetic images, in-memory encode and decode, segment surgery.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/imageio.h"
#include "imaging/core/stream.h"
#include "tests/testutil.h"

namespace jpegtest {

// Smooth gradients with a little deterministic texture: compresses like a photograph.
inline void FillPhoto(TIEBitmap& bmp, int w, int h, uint32_t seed = 1) {
  bmp.Allocate(w, h, ie24RGB);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      s = s * 1664525u + 1013904223u;
      int n = int((s >> 24) & 15) - 8;
      p[0] = uint8_t(std::clamp(x * 255 / std::max(1, w - 1) + n, 0, 255));
      p[1] = uint8_t(std::clamp(y * 255 / std::max(1, h - 1) + n, 0, 255));
      p[2] = uint8_t(std::clamp(((x + y) * 128 / std::max(1, w + h)) + 64 + n, 0, 255));
    }
  }
  bmp.Scanline(0);
}

// Encodes the engine's bitmap with its params into bytes.
inline std::vector<uint8_t> Encode(TImageIO& io) {
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioJPEG);
  EXPECT_FALSE(io.Aborting);
  return ms.Bytes();
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The reference decoder's pixels; its exit status 2 only reports warnings.
inline testutil::RefImage Djpeg(const std::string& path, const std::string& flags = "") {
  testutil::RefImage ref;
  std::string out;
  int st = testutil::Run("djpeg -pnm " + flags + " " + testutil::Shell(path) + " 2>/dev/null", &out);
  if (st == 0 || st == 2) testutil::ParsePNM(std::vector<uint8_t>(out.begin(), out.end()), ref);
  return ref;
}

// One segment of a JPEG stream: marker code and the full bytes (FF, code, length, payload).
struct Segment {
  uint8_t code;
  std::vector<uint8_t> bytes;
};

// Splits the header of a stream into segments up to SOS; the last element holds SOS and the
// rest of the file.
inline std::vector<Segment> Segments(const std::vector<uint8_t>& f) {
  std::vector<Segment> out;
  size_t p = 2;
  out.push_back({0xD8, {0xFF, 0xD8}});
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    uint8_t code = f[p + 1];
    if (code == 0xDA) {
      out.push_back({code, std::vector<uint8_t>(f.begin() + int64_t(p), f.end())});
      break;
    }
    size_t len = (size_t(f[p + 2]) << 8) | f[p + 3];
    out.push_back({code, std::vector<uint8_t>(f.begin() + int64_t(p), f.begin() + int64_t(p + 2 + len))});
    p += 2 + len;
  }
  return out;
}

inline std::vector<uint8_t> Join(const std::vector<Segment>& segs) {
  std::vector<uint8_t> out;
  for (const Segment& s : segs) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

inline Segment MakeSegment(uint8_t code, const std::vector<uint8_t>& payload) {
  Segment s{code, {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t((payload.size() + 2) & 0xFF)}};
  s.bytes.insert(s.bytes.end(), payload.begin(), payload.end());
  return s;
}

// A little-endian EXIF payload built from directories laid out one after another; an entry may
// point at another directory (sub-IFD pointers) or at the blob stored after them (thumbnails).
struct ExifEntry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;  // inline when <= 4 bytes, else stored after the directory
  int dirRef = -1;             // LONG offset of that directory
  bool blobRef = false;        // LONG offset of the blob
};
struct ExifDir {
  std::vector<ExifEntry> entries;
  int next = -1;  // the directory chained after this one (IFD0 -> IFD1)
};

inline void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline std::vector<uint8_t> Rational(uint32_t num, uint32_t den) {
  std::vector<uint8_t> v;
  Put32(v, num);
  Put32(v, den);
  return v;
}
inline std::vector<uint8_t> Short(uint16_t x) {
  std::vector<uint8_t> v;
  Put16(v, x);
  return v;
}
inline std::vector<uint8_t> Ascii(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

inline std::vector<uint8_t> BuildExif(const std::vector<ExifDir>& dirs, const std::vector<uint8_t>& blob = {}) {
  auto outOfLine = [](const ExifDir& d) {
    size_t n = 0;
    for (const ExifEntry& e : d.entries)
      if (e.dirRef < 0 && !e.blobRef && e.value.size() > 4) n += (e.value.size() + 1) & ~size_t(1);
    return n;
  };
  std::vector<uint32_t> at;
  uint32_t off = 8;
  for (const ExifDir& d : dirs) {
    at.push_back(off);
    off += uint32_t(2 + 12 * d.entries.size() + 4 + outOfLine(d));
  }
  const uint32_t blobAt = off;
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (size_t k = 0; k < dirs.size(); ++k) {
    const ExifDir& d = dirs[k];
    uint32_t dataAt = at[k] + uint32_t(2 + 12 * d.entries.size() + 4);
    std::vector<uint8_t> extra;
    Put16(t, uint16_t(d.entries.size()));
    for (const ExifEntry& e : d.entries) {
      Put16(t, e.tag);
      Put16(t, e.type);
      Put32(t, e.count);
      if (e.dirRef >= 0) {
        Put32(t, at[size_t(e.dirRef)]);
      } else if (e.blobRef) {
        Put32(t, blobAt);
      } else if (e.value.size() <= 4) {
        std::vector<uint8_t> v = e.value;
        v.resize(4, 0);
        t.insert(t.end(), v.begin(), v.end());
      } else {
        Put32(t, uint32_t(dataAt + extra.size()));
        extra.insert(extra.end(), e.value.begin(), e.value.end());
        if (extra.size() & 1) extra.push_back(0);
      }
    }
    Put32(t, d.next >= 0 ? at[size_t(d.next)] : 0);
    t.insert(t.end(), extra.begin(), extra.end());
  }
  t.insert(t.end(), blob.begin(), blob.end());
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

}  // namespace jpegtest
