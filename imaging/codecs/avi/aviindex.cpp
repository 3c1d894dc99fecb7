// RIFF walking: the first video stream's format and where its frames lie, from the legacy index
// when it can be trusted, else from the movie lists (of every RIFF part of an OpenDML file).
#include <algorithm>
#include <cstring>

#include "imaging/codecs/avi/avi.h"

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

struct Chunk {
  uint32_t id = 0, size = 0, listType = 0;  // listType for RIFF and LIST chunks
  int64_t pos = 0, data = 0, end = 0, next = 0;
};

// The chunk header at pos; its data may run past limit (a cut-off file), which callers check.
bool ReadChunk(TIEStream& s, int64_t pos, int64_t limit, Chunk& c) {
  if (pos < 0 || limit - pos < 8) return false;
  s.SetPosition(pos);
  if (!s.ReadU32LE(c.id) || !s.ReadU32LE(c.size)) return false;
  c.pos = pos;
  c.data = pos + 8;
  c.end = c.data + c.size;
  c.next = c.end + (c.size & 1);
  c.listType = 0;
  if ((c.id == FourCC("RIFF") || c.id == FourCC("LIST")) && c.size >= 4) {
    if (!s.ReadU32LE(c.listType)) return false;
  }
  return true;
}

bool IsList(const Chunk& c, uint32_t type) { return c.id == FourCC("LIST") && c.listType == type; }

// Frames of one stream, keeping the one asked for. A chunk of length 0 repeats the frame before.
struct Collector {
  int want = 0, count = 0;
  int64_t lastPos = -1, lastSize = 0;
  int64_t pos = -1, size = 0;
  std::vector<std::pair<int64_t, int64_t>>* history = nullptr;
  void Add(int64_t p, int64_t sz) {
    if (history && count <= want) history->emplace_back(p, sz);
    if (sz > 0) {
      lastPos = p;
      lastSize = sz;
    }
    if (count == want) {
      pos = lastPos;
      size = lastSize;
    }
    ++count;
  }
};

// "00db", "00dc" for stream 0 and so on.
bool IsFrameId(uint32_t id, int stream) {
  const char d0 = char('0' + stream / 10), d1 = char('0' + stream % 10);
  const char c0 = char(id & 0xFF), c1 = char((id >> 8) & 0xFF), c2 = char((id >> 16) & 0xFF), c3 = char(id >> 24);
  return c0 == d0 && c1 == d1 && (c2 == 'd' || c2 == 'D') && (c3 == 'b' || c3 == 'B' || c3 == 'c' || c3 == 'C');
}

void ParseFormat(const uint8_t* f, size_t n, TAviVideo& v) {
  if (n < 40) return;
  const uint32_t headerSize = std::clamp<uint32_t>(U32(f), 40, uint32_t(n));
  v.Width = int32_t(U32(f + 4));
  v.Height = int32_t(U32(f + 8));
  v.BitCount = U16(f + 14);
  v.Compression = U32(f + 16);
  uint32_t colours = U32(f + 32);
  size_t at = headerSize;
  if (v.Compression == 3) {
    // A 40-byte header is followed by the masks; longer headers hold them.
    const size_t masks = headerSize >= 52 ? 40 : headerSize;
    if (masks + 12 <= n)
      for (int i = 0; i < 3; ++i) v.Masks[i] = U32(f + masks + 4 * i);
    if (headerSize < 52) at += 12;
  }
  if (v.BitCount >= 1 && v.BitCount <= 8) {
    if (colours == 0 || colours > (1u << v.BitCount)) colours = 1u << v.BitCount;
    for (uint32_t i = 0; i < colours && at + 4 <= n; ++i, at += 4) v.Palette.push_back(TRGB{f[at], f[at + 1], f[at + 2]});
  }
}

// The stream list of the first video stream: its number and format.
bool ReadHeaders(TIEStream& s, const Chunk& hdrl, int& streamNo, TAviVideo& v) {
  Chunk c, e;
  int index = 0;
  int64_t pos = hdrl.data + 4;
  for (int guard = 0; guard < 10000 && ReadChunk(s, pos, hdrl.end, c); ++guard, pos = c.next) {
    if (!IsList(c, FourCC("strl"))) continue;
    uint32_t type = 0, handler = 0;
    std::vector<uint8_t> format;
    int64_t p = c.data + 4;
    for (int g = 0; g < 10000 && ReadChunk(s, p, c.end, e); ++g, p = e.next) {
      if (e.end > c.end) break;
      if (e.id == FourCC("strh") && e.size >= 8) {
        s.SetPosition(e.data);
        if (!s.ReadU32LE(type) || !s.ReadU32LE(handler)) return false;
      } else if (e.id == FourCC("strf")) {
        // Header, masks and a 256-entry palette at most.
        format.resize(std::min<size_t>(e.size, 40 + 12 + 1024));
        s.SetPosition(e.data);
        if (!s.ReadExact(format.data(), int64_t(format.size()))) return false;
      }
    }
    if (type == FourCC("vids")) {
      streamNo = index;
      v.Handler = handler;
      ParseFormat(format.data(), format.size(), v);
      return index < 100;
    }
    ++index;
  }
  return false;
}

// The legacy index: offsets count from the "movi" tag, or (some writers) from the file start.
// False when it cannot be trusted; the movie lists are then walked instead.
bool CollectFromIndex(TIEStream& s, const Chunk& idx1, const Chunk& movi, int streamNo, Collector& out) {
  const int64_t size = s.Size();
  const int64_t entries = std::min<int64_t>(idx1.size, size - idx1.data) / 16;
  int64_t base = -1;
  Collector col = out;
  std::vector<uint8_t> block;
  for (int64_t first = 0; first < entries; first += 4096) {
    const int64_t n = std::min<int64_t>(4096, entries - first);
    block.resize(size_t(n) * 16);
    s.SetPosition(idx1.data + first * 16);
    if (!s.ReadExact(block.data(), int64_t(block.size()))) return false;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = &block[size_t(i) * 16];
      const uint32_t id = U32(e);
      if (!IsFrameId(id, streamNo)) continue;
      const int64_t offset = U32(e + 8), length = U32(e + 12);
      if (base < 0) {
        Chunk c;
        for (int64_t candidate : {movi.data, int64_t(0)}) {
          if (ReadChunk(s, candidate + offset, size, c) && c.id == id) {
            base = candidate;
            break;
          }
        }
        if (base < 0) return false;
      }
      const int64_t data = base + offset + 8;
      if (data + length > size) break;  // cut off here
      col.Add(data, length);
    }
  }
  if (col.count == 0) return false;
  out = col;
  return true;
}

// Frame chunks of the movie list, descending into "rec " lists.
void CollectFromList(TIEStream& s, const Chunk& list, int streamNo, Collector& out, int depth = 0) {
  const int64_t size = s.Size(), limit = std::min(list.end, size);
  Chunk c;
  for (int64_t pos = list.data + 4; ReadChunk(s, pos, limit, c); pos = c.next) {
    if (c.id == FourCC("LIST") && depth < 4) {
      CollectFromList(s, c, streamNo, out, depth + 1);
    } else if (IsFrameId(c.id, streamNo)) {
      if (c.end > size) break;
      out.Add(c.data, c.size);
    }
  }
}

}  // namespace

bool AviLocateFrame(TIEStream& s, int index, TAviVideo& v) {
  const int64_t size = s.Size();
  Chunk riff;
  if (!ReadChunk(s, 0, size, riff) || riff.id != FourCC("RIFF") || riff.listType != FourCC("AVI ")) return false;
  Chunk c, hdrl, movi, idx1;
  bool haveHdrl = false, haveMovi = false, haveIdx1 = false, extended = false;
  std::vector<Chunk> movies;
  // Top level: the first RIFF part, then the extension parts of OpenDML files.
  for (int64_t part = 0; ReadChunk(s, part, size, riff) && riff.id == FourCC("RIFF"); part = riff.next) {
    if (part > 0) extended = true;
    const int64_t limit = std::min(riff.end, size);
    for (int64_t pos = riff.data + 4; ReadChunk(s, pos, limit, c); pos = c.next) {
      if (IsList(c, FourCC("hdrl")) && !haveHdrl) {
        hdrl = c;
        haveHdrl = true;
      } else if (IsList(c, FourCC("movi"))) {
        if (!haveMovi) movi = c;
        haveMovi = true;
        movies.push_back(c);
      } else if (c.id == FourCC("idx1") && !haveIdx1) {
        idx1 = c;
        haveIdx1 = true;
      }
    }
    if (riff.next <= part) break;
  }
  int streamNo = -1;
  if (!haveHdrl || !haveMovi || !ReadHeaders(s, hdrl, streamNo, v)) return false;
  Collector col;
  col.want = index;
  if (AviCodesDifferences(v)) col.history = &v.History;
  if (extended || !haveIdx1 || !CollectFromIndex(s, idx1, movi, streamNo, col)) {
    v.History.clear();
    Collector walk;
    walk.want = index;
    walk.history = col.history;
    col = walk;
    for (const Chunk& m : movies) CollectFromList(s, m, streamNo, col);
  }
  v.FrameCount = col.count;
  v.FramePos = col.pos;
  v.FrameSize = col.size;
  return col.count > 0;
}
