// First-directory parsing for the TIFF, HD Photo and camera-RAW probes.
#include <algorithm>
#include <cstring>

#include "imaging/core/detect_probes.h"
#include "imaging/core/stream.h"

namespace ieprobe {

namespace {

// Real directories hold a few dozen entries; a bogus count must not make detection expensive.
constexpr uint64_t kMaxEntriesScanned = 4096;

// Reads header integers in the file's byte order: big is true for "MM" (most significant byte
// first) and false for "II".
struct Order {
  bool big;
  uint16_t u16(const uint8_t* p) const { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
  uint32_t u32(const uint8_t* p) const {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Combines two 32-bit halves; in little-endian order the half at p + 4 is the high one, in
  // big-endian order the half at p is.
  uint64_t u64(const uint8_t* p) const {
    uint64_t a = u32(p), b = u32(p + 4);
    return big ? a << 32 | b : b << 32 | a;
  }
};

}  // namespace

// Any failure returns what was learned so far, so headerOk can be true while readable stays false.
// A classic file whose version is not 42 (such as the HD Photo 0x01BC) still has its directory
// scanned, with headerOk false.
TTiffFirstDir ReadTiffFirstDir(TIEStream& s, int64_t start, int64_t size) {
  TTiffFirstDir d;
  uint8_t h[16];
  if (!ReadAt(s, start, size, 0, h, 8)) return d;
  Order o{false};
  if (h[0] == 'M' && h[1] == 'M') o.big = true;
  else if (!(h[0] == 'I' && h[1] == 'I')) return d;
  const uint16_t version = o.u16(h + 2);
  const bool bigTiff = version == 43;
  uint64_t ifd;
  if (bigTiff) {
    if (!ReadAt(s, start, size, 8, h + 8, 8)) return d;
    // In a BigTIFF header, bytes 4-5 must give an offset size of 8 and bytes 6-7 must be zero.
    if (o.u16(h + 4) != 8 || o.u16(h + 6) != 0) return d;
    ifd = o.u64(h + 8);
    d.headerOk = true;
  } else {
    ifd = o.u32(h + 4);
    d.headerOk = version == 42;
  }
  const int64_t countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12;
  // Rejects a zero offset, an offset at or past the end of the data, and an offset that leaves no
  // room for the entry count.
  if (ifd == 0 || ifd >= uint64_t(size) || uint64_t(size) - ifd < uint64_t(countSize)) return d;
  uint8_t cnt[8];
  if (!ReadAt(s, start, size, int64_t(ifd), cnt, countSize)) return d;
  uint64_t count = bigTiff ? o.u64(cnt) : o.u16(cnt);
  // Whole entries that fit after the count field. For example, size 100, classic offset 8: (100 -
  // 8 - 2) / 12 = 7.
  const uint64_t fit = uint64_t(size - int64_t(ifd) - countSize) / uint64_t(entrySize);
  // The declared count is clamped by the room left and by kMaxEntriesScanned, so readable means at
  // least one whole entry lies inside the data.
  count = std::min({count, fit, kMaxEntriesScanned});
  if (count == 0) return d;
  d.readable = true;

  // 2560 bytes: 128 BigTIFF entries or 213 classic ones per read.
  uint8_t buf[128 * 20];
  const uint64_t perChunk = sizeof buf / uint64_t(entrySize);
  int64_t pos = int64_t(ifd) + countSize;
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, perChunk);
    // A short read ends the scan, keeping the tags already found.
    if (!ReadAt(s, start, size, pos, buf, int64_t(n) * entrySize)) break;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = buf + i * uint64_t(entrySize);
      const uint16_t tag = o.u16(e), type = o.u16(e + 2);
      const uint64_t n1 = bigTiff ? o.u64(e + 4) : o.u32(e + 4);
      const uint8_t* v = e + (bigTiff ? 12 : 8);
      // The first value when it sits inline (left-justified in the value field).
      auto value = [&]() -> uint64_t {
        switch (type) {
          case 3: return o.u16(v);
          case 4: return o.u32(v);
          // LONG8 has an 8-byte value field only in BigTIFF; the classic 4-byte field cannot hold
          // it, so it counts as 0.
          case 16: return bigTiff ? o.u64(v) : 0;
          default: return 0;
        }
      };
      switch (tag) {
        case 256: d.hasWidth = true; d.width = value(); break;
        case 257: d.height = value(); break;
        case 262:
          // Photometric is taken only from a single inline SHORT; any other form leaves 0.
          if (type == 3 && n1 == 1) d.photometric = o.u16(v);
          break;
        case 330: d.subIfds = true; break;
        case 37398: d.tiffEpStandard = true; break;
        case 50706:
          if (type == 1 && n1 == 4) d.dngVersion = true;
          break;
        // Each of the five HD Photo tags sets its own bit; all five together give 31.
        case 48256: d.hdPhotoTags |= 1; break;
        case 48257: d.hdPhotoTags |= 2; break;
        case 48129: d.hdPhotoTags |= 4; break;
        case 48320: d.hdPhotoTags |= 8; break;
        case 48321: d.hdPhotoTags |= 16; break;
        default: break;
      }
    }
    done += n;
    pos += int64_t(n) * entrySize;
  }
  return d;
}

// Needs every one of the five HD Photo bits and a directory that could be scanned.
bool IsHdPhoto(const TTiffFirstDir& d) { return d.readable && d.hdPhotoTags == 31; }

bool IsCameraRawTiff(const TTiffFirstDir& d) {
  if (d.dngVersion) return true;
  if (d.photometric == 32803 || d.photometric == 34892) return true;  // CFA, linear raw
  // A TIFF/EP file with sub-directories whose first directory is small (for example 160 x 120) is
  // taken as raw. A missing width or height counts as 0 and so passes the size test.
  return d.subIfds && d.tiffEpStandard && d.width < 200 && d.height < 200;
}

}  // namespace ieprobe
