/*
 * Reads the byte order and first directory offset of a classic or BigTIFF file, walks the chain of
 * directories, and decodes a directory's entries and their values. ReadTiffHeader fills the
 * TTiffFile that every later call uses, and every file read goes through TTiffFile::ReadAt, whose
 * offsets count from the header's position in the stream. TIETIFFIFDReader::Read must run first:
 * it loads the entries and sorts them by tag. Find, GetUInts, UInt, Real, Text, GetBytes and
 * EntryBytes then take each value either from the entry's inline field or from the file offset
 * that field holds.
 */
#include "imaging/codecs/tiff/tiffread_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tiffr {

namespace {

// A real IFD holds a few dozen entries; the classic format cannot hold more than this anyway.
constexpr uint64_t kMaxEntries = 65535;

double BitsToFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
double BitsToDouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

}  // namespace

// Byte size of one value of a TIFF field type. Unlisted codes give 0, which the readers here treat
// as an entry they cannot decode.
int TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// The check is written as n > Size - offset rather than offset + n > Size so that a huge offset or
// count cannot wrap around. A zero-length read succeeds without touching the stream.
bool TTiffFile::ReadAt(uint64_t offset, void* buffer, uint64_t n) const {
  if (n == 0) return true;
  if (offset >= uint64_t(Size) || n > uint64_t(Size) - offset) return false;
  Stream->SetPosition(Base + int64_t(offset));
  return Stream->ReadExact(buffer, int64_t(n));
}

// Base is the stream position at the call, so a TIFF that starts partway into a stream is read
// with offsets counted from its own header.
bool ReadTiffHeader(TIEStream& stream, TTiffFile& file) {
  file.Stream = &stream;
  file.Base = stream.Position();
  file.Size = stream.Size() - file.Base;
  uint8_t h[16];
  if (!file.ReadAt(0, h, 8)) return false;
  if (h[0] == 'M' && h[1] == 'M') file.Order.Big = true;
  else if (h[0] == 'I' && h[1] == 'I') file.Order.Big = false;
  else return false;
  // Any version but the BigTIFF one is taken as classic TIFF.
  file.BigTiff = file.Order.U16(h + 2) == 43;
  if (file.BigTiff) {
    // A BigTIFF header must give 8 as the offset size, followed by a zero word.
    if (file.Order.U16(h + 4) != 8 || file.Order.U16(h + 6) != 0) return false;
    if (!file.ReadAt(8, h + 8, 8)) return false;
    file.FirstIfd = file.Order.U64(h + 8);
  } else {
    file.FirstIfd = file.Order.U32(h + 4);
  }
  // An offset of 0 means the file has no pages.
  return file.FirstIfd != 0 && file.FirstIfd < uint64_t(file.Size);
}

// Returns 0 at the end of the chain, and also when the next offset points back to this directory,
// into the header (below 8) or past the file. `entries` is set even then.
uint64_t NextIfdOffset(const TTiffFile& file, uint64_t offset, uint64_t* entries) {
  if (entries) *entries = 0;
  uint8_t b[8];
  if (!file.ReadAt(offset, b, uint64_t(file.CountSize()))) return 0;
  const uint64_t count = file.BigTiff ? file.Order.U64(b) : file.Order.U16(b);
  if (entries) *entries = count;
  if (count == 0) return 0;
  const uint64_t room = file.Available(offset + uint64_t(file.CountSize()));
  // Dividing the room, rather than multiplying the count, avoids overflow. With a classic count of
  // 10 at offset 8, the next-offset field sits at 8 + 2 + 10*12 = 130.
  if (count > room / uint64_t(file.EntrySize())) return 0;
  const uint64_t at = offset + uint64_t(file.CountSize()) + count * uint64_t(file.EntrySize());
  if (!file.ReadAt(at, b, uint64_t(file.OffsetSize()))) return 0;
  const uint64_t next = file.BigTiff ? file.Order.U64(b) : file.Order.U32(b);
  if (next == 0 || next == offset || next < 8 || next >= uint64_t(file.Size)) return 0;
  return next;
}

// The chain is a linked list read from the file: Brent's cycle detection finds a loop without
// remembering the offsets seen, then the loop's start tells how many distinct IFDs there are.
int64_t CountTiffPages(const TTiffFile& file) {
  uint64_t entries = 0;
  NextIfdOffset(file, file.FirstIfd, &entries);
  if (entries == 0) return 0;
  auto next = [&](uint64_t off) -> uint64_t {
    uint64_t n = NextIfdOffset(file, off);
    if (n == 0) return 0;
    uint64_t e = 0;
    NextIfdOffset(file, n, &e);
    // Checks the following directory's entry count, so the walk stops before a directory with no
    // entries.
    return e == 0 ? 0 : n;  // an IFD without entries ends the chain and is no page
  };
  // For the chain A->B->A the loop ends with hare and tortoise both at B and lambda 2. Then mu is
  // 0, so 2 pages are counted. For A->B->end, `hare` reaches 0 with steps 2.
  int64_t power = 1, lambda = 1, steps = 1;
  uint64_t tortoise = file.FirstIfd, hare = next(file.FirstIfd);
  while (hare != 0 && hare != tortoise) {
    if (steps >= kMaxTiffPages) return kMaxTiffPages;
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = next(hare);
    ++lambda;
    ++steps;
  }
  // The chain ended without a loop, and `steps` counts each directory visited once.
  if (hare == 0) return steps;
  // A loop of length lambda: find where it starts.
  tortoise = hare = file.FirstIfd;
  for (int64_t i = 0; i < lambda; ++i) hare = next(hare);
  int64_t mu = 0;
  while (tortoise != hare) {
    tortoise = next(tortoise);
    hare = next(hare);
    ++mu;
  }
  return std::min(mu + lambda, kMaxTiffPages);
}

// Index 0 is the first directory. It returns 0 when the chain ends before the index is reached.
uint64_t TiffPageOffset(const TTiffFile& file, int64_t index) {
  if (index < 0) return 0;
  uint64_t off = file.FirstIfd;
  for (int64_t i = 0; i < index && off != 0; ++i) off = NextIfdOffset(file, off);
  return off;
}

// ------------------------------------------------------------------ entries

bool TIETIFFIFDReader::Read(uint64_t offset) {
  // The entries are cleared first so that a failed read leaves no entries for Find.
  entries_.clear();
  offset_ = offset;
  uint8_t b[8];
  if (!f_.ReadAt(offset, b, uint64_t(f_.CountSize()))) return false;
  uint64_t count = f_.BigTiff ? f_.Order.U64(b) : f_.Order.U16(b);
  const uint64_t es = uint64_t(f_.EntrySize());
  // A damaged count is cut down to the entries the file actually holds, whole entries only, and to
  // the classic limit.
  count = std::min({count, kMaxEntries, f_.Available(offset + uint64_t(f_.CountSize())) / es});
  if (count == 0) return false;
  std::vector<uint8_t> raw(size_t(count * es));
  if (!f_.ReadAt(offset + uint64_t(f_.CountSize()), raw.data(), raw.size())) return false;
  entries_.resize(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * es;
    TTiffEntry& e = entries_[size_t(i)];
    e.Tag = f_.Order.U16(p);
    e.Type = f_.Order.U16(p + 2);
    e.Count = f_.BigTiff ? f_.Order.U64(p + 4) : f_.Order.U32(p + 4);
    // The raw 4 or 8 value bytes are kept undecoded. ValueLocation later tells whether they are
    // the value itself or an offset.
    std::memcpy(e.Field, p + (f_.BigTiff ? 12 : 8), f_.BigTiff ? 8 : 4);
  }
  // The stable sort keeps repeated tags in file order, so Find's lower_bound returns the first of
  // them.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
  return true;
}

const TTiffEntry* TIETIFFIFDReader::Find(uint16_t tag) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                             [](const TTiffEntry& e, uint16_t t) { return e.Tag < t; });
  return it != entries_.end() && it->Tag == tag ? &*it : nullptr;
}

// Returns false when the value fits inline (count * size <= field size), for a count of 0 and for
// an unknown type. A classic SHORT with count 2 is inline (2 <= 4/2); with count 3 it is at an
// offset. The byte count saturates instead of overflowing.
bool TIETIFFIFDReader::ValueLocation(const TTiffEntry& e, uint64_t& offset, uint64_t& bytes) const {
  const uint64_t ts = uint64_t(TiffTypeSize(e.Type));
  const uint64_t field = f_.BigTiff ? 8 : 4;
  if (ts == 0 || e.Count == 0 || e.Count <= field / ts) return false;
  bytes = e.Count > UINT64_MAX / ts ? UINT64_MAX : e.Count * ts;
  offset = f_.BigTiff ? f_.Order.U64(e.Field) : f_.Order.U32(e.Field);
  return true;
}

// Returns how many values were copied. This can be fewer than n when the file ends early, or 0 on
// failure.
uint64_t TIETIFFIFDReader::ReadValues(const TTiffEntry& e, uint64_t first, uint64_t n, uint8_t* buf) const {
  const uint64_t ts = uint64_t(TiffTypeSize(e.Type));
  if (ts == 0 || first >= e.Count) return 0;
  n = std::min(n, e.Count - first);
  uint64_t off = 0, bytes = 0;
  if (!ValueLocation(e, off, bytes)) {
    // Because first < Count and Count * size fits the field, the copy stays inside Field.
    std::memcpy(buf, e.Field + first * ts, size_t(n * ts));
    return n;
  }
  if (first > UINT64_MAX / ts || off > UINT64_MAX - first * ts) return 0;
  off += first * ts;
  // Only whole values that the file still holds are read.
  n = std::min(n, f_.Available(off) / ts);
  return f_.ReadAt(off, buf, n * ts) ? n : 0;
}

double TIETIFFIFDReader::ValueAsReal(const TTiffEntry& e, const uint8_t* v) const {
  const TTiffOrder& o = f_.Order;
  switch (e.Type) {
    case 1: case 2: case 7: return v[0];
    case 6: return int8_t(v[0]);
    case 3: return o.U16(v);
    case 8: return int16_t(o.U16(v));
    case 4: case 13: return o.U32(v);
    case 9: return int32_t(o.U32(v));
    case 5: {
      const uint32_t d = o.U32(v + 4);
      // A zero denominator gives 0 instead of a division by zero.
      return d ? double(o.U32(v)) / d : 0.0;
    }
    case 10: {
      const int32_t d = int32_t(o.U32(v + 4));
      return d ? double(int32_t(o.U32(v))) / d : 0.0;
    }
    case 11: return BitsToFloat(o.U32(v));
    case 12: return BitsToDouble(o.U64(v));
    case 16: case 18: return double(o.U64(v));
    case 17: return double(int64_t(o.U64(v)));
    default: return 0.0;
  }
}

// Values are read in chunks of 4096 so the buffer stays bounded for any count. Reading stops at
// the first failed chunk. Real and signed types are truncated; zero, negative, NaN or too-large
// values (about 1.8e19, near the uint64 limit) become 0.
bool TIETIFFIFDReader::GetUInts(uint16_t tag, std::vector<uint64_t>& out, uint64_t maxCount) const {
  out.clear();
  const TTiffEntry* e = Find(tag);
  if (!e || TiffTypeSize(e->Type) == 0) return false;
  const uint64_t want = std::min(e->Count, maxCount);
  const uint64_t ts = uint64_t(TiffTypeSize(e->Type));
  constexpr uint64_t kChunk = 4096;
  std::vector<uint8_t> buf(size_t(kChunk * ts));
  const TTiffOrder& o = f_.Order;
  for (uint64_t first = 0; first < want;) {
    const uint64_t got = ReadValues(*e, first, std::min(kChunk, want - first), buf.data());
    if (got == 0) break;
    for (uint64_t i = 0; i < got; ++i) {
      const uint8_t* v = buf.data() + i * ts;
      uint64_t u;
      switch (e->Type) {
        case 1: case 2: case 7: u = v[0]; break;
        case 3: u = o.U16(v); break;
        case 4: case 13: u = o.U32(v); break;
        case 16: case 18: u = o.U64(v); break;
        default: {
          const double d = ValueAsReal(*e, v);
          u = d > 0 && d < 1.8e19 ? uint64_t(d) : 0;
          break;
        }
      }
      out.push_back(u);
    }
    first += got;
  }
  return !out.empty();
}

uint64_t TIETIFFIFDReader::UInt(uint16_t tag, uint64_t def, uint64_t index) const {
  const TTiffEntry* e = Find(tag);
  if (!e || index >= e->Count) return def;
  std::vector<uint64_t> v;
  // Small arrays are read whole; a far index reads only up to itself.
  if (!GetUInts(tag, v, index + 1) || v.size() <= index) return def;
  return v[size_t(index)];
}

double TIETIFFIFDReader::Real(uint16_t tag, double def) const {
  const TTiffEntry* e = Find(tag);
  uint8_t v[8];
  if (!e || ReadValues(*e, 0, 1, v) != 1) return def;
  return ValueAsReal(*e, v);
}

std::string TIETIFFIFDReader::Text(uint16_t tag) const {
  std::vector<uint8_t> b;
  // Reads at most 1 MiB and stops at the first NUL. A missing tag gives an empty string.
  if (!GetBytes(tag, b, 1u << 20)) return {};
  const auto end = std::find(b.begin(), b.end(), uint8_t(0));
  return std::string(b.begin(), end);
}

bool TIETIFFIFDReader::GetBytes(uint16_t tag, std::vector<uint8_t>& out, uint64_t maxBytes) const {
  out.clear();
  const TTiffEntry* e = Find(tag);
  return e && EntryBytes(*e, out, maxBytes);
}

bool TIETIFFIFDReader::EntryBytes(const TTiffEntry& entry, std::vector<uint8_t>& out, uint64_t maxBytes) const {
  out.clear();
  const TTiffEntry* e = &entry;
  const uint64_t ts = uint64_t(TiffTypeSize(e->Type));
  if (ts == 0) return false;
  // maxBytes is rounded down to whole values. An out-of-line value is further cut to what the file
  // holds. The result is false whenever nothing was read.
  const uint64_t n = std::min(e->Count, maxBytes / ts);
  uint64_t off = 0, bytes = 0;
  if (!ValueLocation(*e, off, bytes)) {
    out.assign(e->Field, e->Field + n * ts);
    return !out.empty();
  }
  const uint64_t have = std::min(n * ts, f_.Available(off));
  out.resize(size_t(have));
  if (!f_.ReadAt(off, out.data(), have)) out.clear();
  return !out.empty();
}

}  // namespace tiffr
