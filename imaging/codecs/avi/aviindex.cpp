// RIFF walking: the first video stream's format and where its frames lie, from the legacy index or
// the OpenDML one when they can be trusted, else from the movie lists (of every RIFF part of an
// OpenDML file).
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

// Frames of one stream, keeping the one asked for and the chunks its codec's history needs.
// A chunk of length 0 repeats the frame before.
struct Collector {
  // Chunks a decoder may take after the wanted one before it hands that one out (reordered
  // frames); more is never needed by the codecs AVI files carry.
  static constexpr int kLookahead = 24;
  int want = 0, count = 0;
  int64_t lastPos = -1, lastSize = 0;
  int64_t pos = -1, size = 0;
  TAviHistory history = TAviHistory::None;
  std::vector<TAviChunk>* chunks = nullptr;
  size_t wanted = 0;
  size_t lastKey = 0;        // where the last key frame so far sits in chunks
  int64_t codedBefore = 0;   // frames with data dropped from the front of chunks
  void Add(int64_t p, int64_t sz, bool key) {
    if (history != TAviHistory::None) {
      if (count <= want) {
        if (history == TAviHistory::FromKeys && key && sz > 0) {
          for (size_t i = 0; i < lastKey; ++i) codedBefore += (*chunks)[i].Size > 0;
          chunks->erase(chunks->begin(), chunks->begin() + std::ptrdiff_t(lastKey));
          lastKey = chunks->size();
        }
        chunks->push_back({p, sz, key});
        if (count == want) wanted = chunks->size() - 1;
      } else if (history == TAviHistory::FromKeys && count <= want + kLookahead) {
        chunks->push_back({p, sz, key});
      }
    }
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

constexpr size_t kMaxFormat = size_t(1) << 20;

void ParseFormat(const uint8_t* f, size_t n, TAviVideo& v) {
  if (n < 40) return;
  const uint32_t headerSize = std::clamp<uint32_t>(U32(f), 40, uint32_t(n));
  v.Extra.assign(f + 40, f + n);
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

// The stream list of the first video stream: its number, its format and where its OpenDML
// super index lies (indx.size 0: none).
bool ReadHeaders(TIEStream& s, const Chunk& hdrl, int& streamNo, TAviVideo& v, Chunk& indx) {
  Chunk c, e;
  int index = 0;
  int64_t pos = hdrl.data + 4;
  for (int guard = 0; guard < 10000 && ReadChunk(s, pos, hdrl.end, c); ++guard, pos = c.next) {
    if (!IsList(c, FourCC("strl"))) continue;
    uint32_t type = 0, handler = 0;
    std::vector<uint8_t> format;
    Chunk superIndex;
    int64_t p = c.data + 4;
    for (int g = 0; g < 10000 && ReadChunk(s, p, c.end, e); ++g, p = e.next) {
      if (e.end > c.end) break;
      if (e.id == FourCC("strh") && e.size >= 8) {
        s.SetPosition(e.data);
        if (!s.ReadU32LE(type) || !s.ReadU32LE(handler)) return false;
      } else if (e.id == FourCC("strf")) {
        // Header, masks, palette and the codec's own data (its tables, parameter sets).
        format.resize(std::min<size_t>(e.size, kMaxFormat));
        s.SetPosition(e.data);
        if (!s.ReadExact(format.data(), int64_t(format.size()))) return false;
      } else if (e.id == FourCC("indx")) {
        superIndex = e;
      }
    }
    if (type == FourCC("vids")) {
      streamNo = index;
      v.Handler = handler;
      ParseFormat(format.data(), format.size(), v);
      indx = superIndex;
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
      const bool key = (U32(e + 4) & 0x10) != 0;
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
      col.Add(data, length, key);
    }
  }
  if (col.count == 0) return false;
  out = col;
  return true;
}

// Entries of one OpenDML standard index (at data, size bytes): frame data positions from a base
// offset, sizes whose top bit marks frames that are no key frames. False when it is not one.
bool CollectStandardIndex(TIEStream& s, int64_t data, int64_t size, int streamNo, Collector& out) {
  uint8_t h[24];
  if (size < 24) return false;
  s.SetPosition(data);
  if (!s.ReadExact(h, 24)) return false;
  const int longs = U16(h);
  const int64_t entries = U32(h + 4), base = int64_t(U32(h + 12)) | (int64_t(U32(h + 16)) << 32);
  const int64_t entryBytes = int64_t(longs) * 4, fileSize = s.Size();
  if (h[3] != 1 || longs < 2 || !IsFrameId(U32(h + 8), streamNo) || base < 0 || base > fileSize) return false;
  if (entries > (size - 24) / entryBytes) return false;
  std::vector<uint8_t> block;
  for (int64_t first = 0; first < entries; first += 4096) {
    const int64_t n = std::min<int64_t>(4096, entries - first);
    block.resize(size_t(n * entryBytes));
    s.SetPosition(data + 24 + first * entryBytes);
    if (!s.ReadExact(block.data(), int64_t(block.size()))) return false;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = &block[size_t(i * entryBytes)];
      const uint32_t length = U32(e + 4);
      const int64_t at = base + U32(e), bytes = length & 0x7FFFFFFF;
      if (at > fileSize - bytes) return true;  // cut off here
      out.Add(at, bytes, (length & 0x80000000u) == 0);
    }
  }
  return true;
}

// The OpenDML super index: the standard indexes of every part of the file, in order. False when
// it cannot be trusted; the movie lists are then walked instead.
bool CollectFromSuperIndex(TIEStream& s, const Chunk& indx, int streamNo, Collector& out) {
  uint8_t h[24];
  if (indx.size < 24) return false;
  s.SetPosition(indx.data);
  if (!s.ReadExact(h, 24)) return false;
  Collector col = out;
  // A super index may hold the frames itself, as a standard index does.
  if (h[3] == 1) {
    if (!CollectStandardIndex(s, indx.data, indx.size, streamNo, col) || col.count == 0) return false;
    out = col;
    return true;
  }
  const int64_t entries = U32(h + 4);
  if (h[3] != 0 || U16(h) != 4 || !IsFrameId(U32(h + 8), streamNo) || entries > (indx.size - 24) / 16) return false;
  // Parts follow each other, so each standard index lies past the one before: no chunk is read twice.
  int64_t past = 0;
  for (int64_t i = 0; i < entries; ++i) {
    uint8_t e[16];
    s.SetPosition(indx.data + 24 + 16 * i);
    if (!s.ReadExact(e, 16)) return false;
    const int64_t at = int64_t(U32(e)) | (int64_t(U32(e + 4)) << 32);
    Chunk ix;
    if (at < past || !ReadChunk(s, at, s.Size(), ix) || ix.end > s.Size()) break;  // cut off here
    if (!CollectStandardIndex(s, ix.data, ix.size, streamNo, col)) return false;
    past = ix.end;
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
      out.Add(c.data, c.size, false);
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
  Chunk indx;
  if (!haveHdrl || !haveMovi || !ReadHeaders(s, hdrl, streamNo, v, indx)) return false;
  // The legacy index covers the first part only; files of several parts have the OpenDML one.
  Collector fresh;
  fresh.want = index;
  fresh.history = AviHistoryOf(v);
  fresh.chunks = &v.Chunks;
  Collector col = fresh;
  bool indexed = false;
  if (!extended && haveIdx1) indexed = CollectFromIndex(s, idx1, movi, streamNo, col);
  if (!indexed && indx.size > 0) {
    v.Chunks.clear();
    col = fresh;
    indexed = CollectFromSuperIndex(s, indx, streamNo, col);
  }
  if (!indexed) {
    v.Chunks.clear();
    col = fresh;
    for (const Chunk& m : movies) CollectFromList(s, m, streamNo, col);
  }
  v.FrameCount = col.count;
  v.FramePos = col.pos;
  v.FrameSize = col.size;
  v.Wanted = col.wanted;
  v.CodedBefore = col.codedBefore;
  return col.count > 0;
}
