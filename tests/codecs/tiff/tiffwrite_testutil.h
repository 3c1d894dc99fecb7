// Helpers of the TIFF writer and coder tests: a small independent TIFF directory parser, a
// builder of one-page fax files, bit strings and two-level test rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/codecs/tiff/ccitt.h"

namespace tiffwtest {

// Returns an empty vector when the file cannot be opened.
inline std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- directory parser (classic TIFF, either byte order)

struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  // Values of at most four bytes sit inside the entry itself, so valueAt then points at the
  // entry's value field, not at a separate offset.
  uint32_t valueAt = 0;  // file offset of the value (inside the entry when it fits in 4 bytes)
  // Each value is widened to 64 bits; a RATIONAL entry of count n therefore holds 2n numbers.
  std::vector<uint64_t> values;  // RATIONAL: numerator and denominator in turn
  std::vector<uint8_t> raw;
};

struct TiffIfd {
  uint32_t offset = 0, next = 0;
  std::vector<TiffEntry> entries;
  const TiffEntry* Find(uint16_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // Falls back to def when the tag is missing or has fewer than i + 1 values.
  uint64_t Get(uint16_t tag, uint64_t def = 0, size_t i = 0) const {
    const TiffEntry* e = Find(tag);
    return e && i < e->values.size() ? e->values[i] : def;
  }
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  std::vector<uint16_t> Tags() const {
    std::vector<uint16_t> t;
    for (const auto& e : entries) t.push_back(e.tag);
    return t;
  }
};

struct TiffFile {
  // ok is set only when at least one directory was parsed and no directory or value ran past the
  // end of the bytes.
  bool ok = false, bigEndian = false;
  uint32_t firstIfd = 0;
  std::vector<TiffIfd> ifds;
  std::vector<uint8_t> bytes;

  // Reads an n-byte unsigned integer in the file's byte order, reading bytes past the end as zero:
  // bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
  uint64_t U(size_t at, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t b = at + size_t(i) < bytes.size() ? bytes[at + size_t(i)] : 0;
      v |= bigEndian ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    return v;
  }
  // Returns the raw bytes of strip i from StripOffsets (273) and StripByteCounts (279), or an
  // empty vector if either tag is missing, i is out of range or the strip runs past the end.
  std::vector<uint8_t> Strip(const TiffIfd& ifd, size_t i) const {
    const TiffEntry* off = ifd.Find(273);
    const TiffEntry* cnt = ifd.Find(279);
    if (!off || !cnt || i >= off->values.size() || i >= cnt->values.size()) return {};
    const uint64_t at = off->values[i], n = cnt->values[i];
    // Checks n against the bytes left after at, which cannot overflow as at + n could.
    if (at > bytes.size() || n > bytes.size() - at) return {};
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
  }
};

// Byte size of one value of each TIFF field type: SHORT and SSHORT 2; LONG, SLONG and FLOAT 4;
// RATIONAL, SRATIONAL and DOUBLE 8; every other type 1.
inline int TypeSize(int type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

inline TiffFile ParseTiff(std::vector<uint8_t> bytes) {
  TiffFile f;
  f.bytes = std::move(bytes);
  if (f.bytes.size() < 8) return f;
  // II is little-endian and MM big-endian; any other start leaves ok false.
  if (f.bytes[0] == 'M' && f.bytes[1] == 'M') f.bigEndian = true;
  else if (f.bytes[0] != 'I' || f.bytes[1] != 'I') return f;
  if (f.U(2, 2) != 42) return f;
  f.firstIfd = uint32_t(f.U(4, 4));
  uint32_t at = f.firstIfd;
  // Follows the chain of next-directory offsets until it reaches 0, stopping after 64 directories
  // so that a loop in the chain cannot go on forever.
  for (int guard = 0; at != 0 && guard < 64; ++guard) {
    if (at + 2 > f.bytes.size()) return f;
    TiffIfd ifd;
    ifd.offset = at;
    const size_t n = size_t(f.U(at, 2));
    // Each directory is a 2-byte count, 12 bytes an entry and a 4-byte next offset; a truncated
    // directory returns at once with ok still false, even after earlier directories parsed.
    if (at + 2 + 12 * n + 4 > f.bytes.size()) return f;
    for (size_t k = 0; k < n; ++k) {
      const size_t e = at + 2 + 12 * k;
      TiffEntry te;
      te.tag = uint16_t(f.U(e, 2));
      te.type = uint16_t(f.U(e + 2, 2));
      te.count = uint32_t(f.U(e + 4, 4));
      const size_t unit = size_t(TypeSize(te.type)), total = unit * te.count;
      // Example: a SHORT entry with count 2 totals 4 bytes, so its values are read from the entry
      // at e + 8.
      te.valueAt = total <= 4 ? uint32_t(e + 8) : uint32_t(f.U(e + 8, 4));
      if (te.valueAt + total > f.bytes.size()) return f;
      te.raw.assign(f.bytes.begin() + te.valueAt, f.bytes.begin() + ptrdiff_t(te.valueAt + total));
      const bool rational = te.type == 5 || te.type == 10;
      for (uint32_t i = 0; i < te.count; ++i) {
        if (rational) {
          te.values.push_back(f.U(te.valueAt + 8 * i, 4));
          te.values.push_back(f.U(te.valueAt + 8 * i + 4, 4));
        } else {
          te.values.push_back(f.U(te.valueAt + unit * i, int(unit)));
        }
      }
      ifd.entries.push_back(std::move(te));
    }
    ifd.next = uint32_t(f.U(at + 2 + 12 * n, 4));
    at = ifd.next;
    f.ifds.push_back(std::move(ifd));
  }
  f.ok = !f.ifds.empty();
  return f;
}

inline TiffFile ParseTiffFile(const std::string& name) { return ParseTiff(ReadAll(name)); }

// ---- a one-page one-sample file around given strips (little-endian, independent of the writer)

struct StripPage {
  int width = 0, height = 0, rowsPerStrip = 0, bitsPerSample = 1;
  int compression = 1, photometric = 0, fillOrder = 1;
  uint32_t t4Options = 0;
  std::vector<std::vector<uint8_t>> strips;
};

inline std::vector<uint8_t> BuildStripTiff(const StripPage& p) {
  // The header's first-directory offset starts as zero and is filled in once the directory's
  // position is known, after the strips and the offset and count arrays.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint32_t> offsets, counts;
  for (const auto& s : p.strips) {
    offsets.push_back(uint32_t(b.size()));
    counts.push_back(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    // Pads to an even length so that every later strip, array and directory starts on a word
    // boundary.
    if (b.size() & 1) b.push_back(0);
  }
  const uint32_t offsetsAt = uint32_t(b.size());
  for (uint32_t o : offsets) put(o, 4);
  const uint32_t countsAt = uint32_t(b.size());
  for (uint32_t c : counts) put(c, 4);
  const uint32_t ifd = uint32_t(b.size());
  b[4] = uint8_t(ifd);
  b[5] = uint8_t(ifd >> 8);
  b[6] = uint8_t(ifd >> 16);
  b[7] = uint8_t(ifd >> 24);
  // With one strip, the offset and count fit in the entry and are stored inline; with more, the
  // entries point at the arrays written above.
  const bool many = p.strips.size() > 1;
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries are listed in ascending tag order; the optional T4Options (292) and T6Options (293)
  // have higher tags than all of them, so appending keeps the order.
  std::vector<E> es = {{256, 4, 1, uint32_t(p.width)},
                       {257, 4, 1, uint32_t(p.height)},
                       {258, 3, 1, uint32_t(p.bitsPerSample)},
                       {259, 3, 1, uint32_t(p.compression)},
                       {262, 3, 1, uint32_t(p.photometric)},
                       {266, 3, 1, uint32_t(p.fillOrder)},
                       {273, 4, uint32_t(offsets.size()), many ? offsetsAt : offsets.at(0)},
                       {277, 3, 1, 1},
                       {278, 4, 1, uint32_t(p.rowsPerStrip ? p.rowsPerStrip : p.height)},
                       {279, 4, uint32_t(counts.size()), many ? countsAt : counts.at(0)}};
  if (p.compression == 3) es.push_back({292, 4, 1, p.t4Options});
  if (p.compression == 4) es.push_back({293, 4, 1, 0});
  put(es.size(), 2);
  for (const E& e : es) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);
  return b;
}

// ---- bits

// "0101 1..." (spaces ignored) to bytes, padded with 0 bits.
inline std::vector<uint8_t> Bits(const std::string& s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

inline std::string BitString(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) s += (b >> i) & 1 ? '1' : '0';
  return s;
}

// ---- two-level rows (1 bit per pixel, MSB first)

using Row = std::vector<uint8_t>;

inline Row MakeRow(int width, const std::function<bool(int)>& on) {
  Row r((size_t(width) + 7) / 8, 0);
  for (int x = 0; x < width; ++x)
    if (on(x)) r[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
  return r;
}

inline bool Pixel(const Row& r, int x) { return (r[size_t(x) >> 3] >> (7 - (x & 7))) & 1; }

// Clears the padding bits after the last pixel, so an inverted row still compares equal to a
// masked row.
inline Row Inverted(const Row& r, int width) {
  Row o = r;
  for (auto& b : o) b = uint8_t(~b);
  if (width % 8) o.back() &= uint8_t(0xFF << (8 - width % 8));
  return o;
}

// Rows whose bits beyond the width are cleared, for comparisons.
inline Row Masked(Row r, int width) {
  if (width % 8 && !r.empty()) r.back() &= uint8_t(0xFF << (8 - width % 8));
  return r;
}

// A page with every kind of run: long runs (make-up codes beyond 1728 and 2560), short runs,
// runs that shift a little from row to row (vertical modes), new and vanishing runs (pass and
// horizontal modes), rows that start black, all-white and all-black rows.
inline std::vector<Row> VariedRows(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  std::vector<int> edges;
  for (int y = 0; y < height; ++y) {
    // Every seventh row, and the first row, gets fresh edges; the rows between move the previous
    // edges, so neighbouring rows stay alike.
    const int kind = y % 7;
    if (kind == 0 || edges.empty()) {
      edges.clear();
      int x = int(rng() % 5);
      while (x < width) {
        edges.push_back(x);
        // Gaps are 1 to 39 pixels, but with chance about one in four up to 2999, which makes the
        // long runs.
        x += 1 + int(rng() % (rng() % 4 == 0 ? 3000u : 40u));
      }
    } else {
      // Edges move by -4 to +4 and are clamped at 0, so an edge at 0 makes a row that starts
      // black.
      for (int& e : edges) e = std::max(0, e + int(rng() % 9) - 4);
      if (rng() % 3 == 0 && edges.size() > 2) edges.erase(edges.begin() + ptrdiff_t(rng() % edges.size()));
      if (rng() % 3 == 0) edges.push_back(int(rng() % uint32_t(width)));
      // upper_bound below needs sorted edges.
      std::sort(edges.begin(), edges.end());
    }
    // Rows with y % 11 == 5 are all white and rows with y % 13 == 6 all black, overriding the
    // edges.
    if (y % 11 == 5) rows.push_back(MakeRow(width, [](int) { return false; }));
    else if (y % 13 == 6) rows.push_back(MakeRow(width, [](int) { return true; }));
    else
      rows.push_back(MakeRow(width, [&](int x) {
        // Black between edge 2k and 2k+1.
        size_t n = size_t(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin());
        // Example: edges {3, 10} give x = 3 one edge at or before it, black, and x = 10 two,
        // white.
        return n % 2 == 1;
      }));
  }
  return rows;
}

// ---- coding whole strips with the coders under test

enum class FaxKind { MH, G3, G32D, G4 };

// Fax kind to TIFF Compression value: 2 for MH, 4 for G4, 3 for both G3 kinds.
inline int CompressionOf(FaxKind k) { return k == FaxKind::MH ? 2 : k == FaxKind::G4 ? 4 : 3; }

// Rows 1 = black in, coded strip out.
inline std::vector<uint8_t> EncodeStrip(FaxKind kind, const std::vector<Row>& rows, int width, int fillOrder = 1) {
  TIEFaxEncodeState st;
  st.FillOrder = fillOrder;
  for (const Row& r : rows) {
    switch (kind) {
      case FaxKind::MH: FaxEncodeMhRow(r.data(), width, st); break;
      case FaxKind::G3: FaxEncodeG3Row(r.data(), width, st); break;
      case FaxKind::G32D: FaxEncodeG32DRow(r.data(), width, st); break;
      case FaxKind::G4: FaxEncodeG4Row(r.data(), width, st); break;
    }
  }
  // Each kind but MH gets one more call with a null row after its last row; MH rows are only coded
  // one by one.
  if (kind == FaxKind::G3) FaxEncodeG3Row(nullptr, width, st);
  if (kind == FaxKind::G32D) FaxEncodeG32DRow(nullptr, width, st);
  if (kind == FaxKind::G4) FaxEncodeG4Row(nullptr, width, st);
  return st.Out;
}

// A strip decoded the way a reader walks it: rows 1 = white.
inline std::vector<Row> DecodeStrip(FaxKind kind, const std::vector<uint8_t>& data, int width, int rows,
                                    int fillOrder = 1) {
  std::vector<Row> out;
  // The first reference row is all 0xFF, all white in the decoded sense where 1 is white.
  Row ref((size_t(width) + 7) / 8, 0xFF);
  int64_t pos = 0;
  for (int y = 0; y < rows; ++y) {
    Row r(ref.size(), 0);
    switch (kind) {
      case FaxKind::MH:
        // The MH decoder returns bytes consumed, so pos is advanced by it; the pointer is clamped
        // to the end and the length to at least 0, so running out of data never reads past the
        // strip.
        pos += FaxDecodeMhRow(r.data(), data.data() + std::min<int64_t>(pos, int64_t(data.size())),
                              std::max<int64_t>(0, int64_t(data.size()) - pos), fillOrder, width);
        break;
      // The G3 and 2D decoders take the current position and return the new one, so pos is
      // replaced instead of advanced.
      case FaxKind::G3: pos = FaxDecodeG3Row(r.data(), data.data(), int64_t(data.size()), fillOrder, pos, width); break;
      case FaxKind::G32D:
      case FaxKind::G4:
        pos = FaxDecode2DRow(r.data(), data.data(), int64_t(data.size()), kind == FaxKind::G32D, fillOrder, pos,
                             ref.data(), width);
        break;
    }
    // Masking clears the bits beyond the width, so rows compare equal whatever a decoder leaves in
    // the padding.
    out.push_back(Masked(r, width));
  }
  return out;
}

}  // namespace tiffwtest
