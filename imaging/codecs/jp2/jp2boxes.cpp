// Resolution boxes of JP2 files. OpenJPEG does not report them, so the box tree is walked here.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/codecs/jp2/jp2.h"
#include "imaging/codecs/jp2/jp2rows.h"

namespace {

struct Box {
  uint32_t type = 0;
  int64_t dataStart = 0, end = 0;
};

constexpr uint32_t Tag(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// Reads the box header at pos; false when it does not fit inside [pos, limit).
bool ReadBox(TIEStream& s, int64_t pos, int64_t limit, Box& box) {
  if (limit - pos < 8) return false;
  s.SetPosition(pos);
  uint32_t len32 = 0;
  if (!s.ReadU32BE(len32) || !s.ReadU32BE(box.type)) return false;
  int64_t header = 8, len = len32;
  if (len32 == 1) {
    uint32_t hi = 0, lo = 0;
    if (limit - pos < 16 || !s.ReadU32BE(hi) || !s.ReadU32BE(lo)) return false;
    if (hi >= 0x80000000u) return false;
    len = (int64_t(hi) << 32) | lo;
    header = 16;
  } else if (len32 == 0) {
    len = limit - pos;
  }
  if (len < header || len > limit - pos) return false;
  box.dataStart = pos + header;
  box.end = pos + len;
  return true;
}

// Finds the first child box of a type inside [from, limit); a bounded walk.
bool FindBox(TIEStream& s, int64_t from, int64_t limit, uint32_t type, Box& found) {
  Box b;
  for (int i = 0; i < 4096 && ReadBox(s, from, limit, b); ++i) {
    if (b.type == type) {
      found = b;
      return true;
    }
    // The code stream comes after every header box.
    if (b.type == Tag("jp2c")) return false;
    from = b.end;
  }
  return false;
}

// Grid points per metre, N / D * 10^E, as dots per inch; 0 when unusable.
int32_t DpiOf(const uint8_t* nde, int8_t e) {
  const uint16_t n = uint16_t((nde[0] << 8) | nde[1]), d = uint16_t((nde[2] << 8) | nde[3]);
  if (n == 0 || d == 0) return 0;
  const double dpi = double(n) / d * std::pow(10.0, e) * 0.0254;
  if (!(dpi >= 1 && dpi < 1e6)) return 0;
  return int32_t(std::lround(dpi));
}

}  // namespace

TJp2Resolution ReadJp2Resolution(TIEStream& stream) {
  TJp2Resolution r;
  TIEStreamPositionGuard guard(stream);
  const int64_t start = guard.Saved(), size = stream.Size();
  // The boxes belong inside the header's resolution box; some writers put them at the top level.
  int64_t from = start, limit = size;
  Box header, res, entry;
  if (FindBox(stream, start, size, Tag("jp2h"), header) &&
      FindBox(stream, header.dataStart, header.end, Tag("res "), res)) {
    from = res.dataStart;
    limit = res.end;
  }
  for (uint32_t type : {Tag("resc"), Tag("resd")}) {
    uint8_t v[10];
    if (!FindBox(stream, from, limit, type, entry) || entry.end - entry.dataStart < 10) continue;
    stream.SetPosition(entry.dataStart);
    if (!stream.ReadExact(v, 10)) continue;
    const int32_t dpiY = DpiOf(v, int8_t(v[8])), dpiX = DpiOf(v + 4, int8_t(v[9]));
    if (dpiX > 0 && dpiY > 0) {
      r.DpiX = dpiX;
      r.DpiY = dpiY;
      break;
    }
  }
  return r;
}

TJp2LabParams ReadJp2Lab(TIEStream& stream) {
  TJp2LabParams lab;
  TIEStreamPositionGuard guard(stream);
  Box header, colr;
  if (!FindBox(stream, guard.Saved(), stream.Size(), Tag("jp2h"), header)) return lab;
  if (!FindBox(stream, header.dataStart, header.end, Tag("colr"), colr)) return lab;
  uint8_t v[35] = {};
  const int64_t n = std::min<int64_t>(35, colr.end - colr.dataStart);
  stream.SetPosition(colr.dataStart);
  if (n < 7 || !stream.ReadExact(v, n) || v[0] != 1) return lab;
  auto u32 = [&](int at) { return double((uint32_t(v[at]) << 24) | (v[at + 1] << 16) | (v[at + 2] << 8) | v[at + 3]); };
  if (u32(3) != 14) return lab;
  lab.given = true;
  // Ranges and offsets are optional; zero ranges mean the defaults.
  if (n >= 31 && u32(7) > 0 && u32(15) > 0 && u32(23) > 0) {
    lab.rl = u32(7);
    lab.ol = u32(11);
    lab.ra = u32(15);
    lab.oa = u32(19);
    lab.rb = u32(23);
    lab.ob = u32(27);
    lab.offsetsGiven = true;
  }
  return lab;
}
