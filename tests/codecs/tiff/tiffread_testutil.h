// Small TIFF files made in memory for the reader tests: pages of chosen tags and strip data, in
// either byte order, classic or BigTIFF.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"

namespace tifftest {

// TIFF field type codes; Encode writes each value of a SHORT in 2 bytes, of a LONG or RATIONAL in
// 4, of a LONG8 in 8, and of any other type in 1.
enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, LONG8 = 16 };

// One directory entry: a non-empty bytes is written as it stands, with its length as the count;
// otherwise values are encoded at the size of type.
struct Entry {
  uint16_t tag = 0, type = 0;
  std::vector<uint64_t> values;  // RATIONAL: numerator, denominator pairs
  std::vector<uint8_t> bytes;    // BYTE, ASCII and UNDEFINED payloads
};

// Build adds the offset and byte-count entries for chunks itself, and each chunk becomes one strip
// or tile.
struct Page {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> chunks;  // strip (or tile) data, in order
  // Picks tags 324 and 325 for the chunk entries instead of 273 and 279.
  bool tiled = false;

  // Adds a tag, or replaces its earlier value.
  Page& Set(uint16_t tag, uint16_t type, std::vector<uint64_t> v) {
    // Dropping first keeps one Set entry per tag; Text and Bytes append without dropping, so they
    // can leave a tag twice.
    Drop(tag);
    entries.push_back({tag, type, std::move(v), {}});
    return *this;
  }
  // Removes every entry with the tag, whichever method added it.
  Page& Drop(uint16_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; }),
                  entries.end());
    return *this;
  }
  Page& Text(uint16_t tag, const std::string& s) {
    Entry e{tag, ASCII, {}, std::vector<uint8_t>(s.begin(), s.end())};
    // The terminating zero is counted, so "ab" gives three bytes and a count of 3.
    e.bytes.push_back(0);
    entries.push_back(e);
    return *this;
  }
  Page& Bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> b) {
    entries.push_back({tag, type, {}, std::move(b)});
    return *this;
  }
  // The usual tags of a width x height page with one strip per chunk.
  Page& Basic(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photometric, uint16_t compression = 1) {
    // Bits per sample is repeated once per sample: spp 3 with bits 8 gives {8, 8, 8}.
    Set(256, LONG, {w}).Set(257, LONG, {h}).Set(258, SHORT, std::vector<uint64_t>(spp, bits));
    return Set(259, SHORT, {compression}).Set(262, SHORT, {photometric}).Set(277, SHORT, {spp});
  }
};

class Builder {
 public:
  bool bigEndian = false;
  bool bigTiff = false;
  int loopTo = -1;  // the last page's next-IFD offset points back at this page
  bool dataLast = false;  // chunk data after the IFD (so that cutting the file cuts the data)

  Page& AddPage() { return pages_.emplace_back(); }

  // For each page in turn: its chunk data (unless dataLast), a pad to an even offset, the link
  // from the previous next-IFD field, the sorted entry table, values too large for an entry, and
  // then the data when dataLast.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out;
    // The byte-order mark comes first; Patch honours bigEndian, so every later number follows the
    // same order.
    Put(out, bigEndian ? 0x4D4D : 0x4949, 2);
    if (bigTiff) {
      // BigTIFF header: version 43, offset size 8, a reserved zero, then the 8-byte first-IFD
      // offset at byte 8.
      Put(out, 43, 2);
      Put(out, 8, 2);
      Put(out, 0, 2);
      Put(out, 0, 8);
    } else {
      // Classic header: version 42, then the 4-byte first-IFD offset at byte 4.
      Put(out, 42, 2);
      Put(out, 0, 4);
    }
    // Where the pointer to the next IFD lives: first the header's field, then the end of each IFD
    // written, so each page is linked from the one before it.
    size_t nextField = bigTiff ? 8 : 4;
    std::vector<uint64_t> ifdAt;
    for (const Page& pg : pages_) {
      std::vector<uint64_t> offs, counts;
      for (const auto& c : pg.chunks) {
        // With dataLast the offsets start as 0 and are patched once the data follows the IFD.
        offs.push_back(dataLast ? 0 : out.size());
        counts.push_back(c.size());
        if (!dataLast) out.insert(out.end(), c.begin(), c.end());
      }
      std::vector<Entry> es = pg.entries;
      if (!pg.chunks.empty()) {
        const uint16_t t = bigTiff ? LONG8 : LONG;
        es.push_back({uint16_t(pg.tiled ? 324 : 273), t, offs, {}});
        es.push_back({uint16_t(pg.tiled ? 325 : 279), t, counts, {}});
      }
      // The stable sort orders entries by tag and keeps duplicates of a tag in the order they were
      // added.
      std::stable_sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
      if (out.size() % 2) out.push_back(0);
      const uint64_t at = out.size();
      ifdAt.push_back(at);
      Patch(out, nextField, at, bigTiff ? 8 : 4);
      const size_t entrySize = bigTiff ? 20 : 12, field = bigTiff ? 8 : 4;
      Put(out, es.size(), bigTiff ? 8 : 2);
      const size_t entriesAt = out.size();
      // The whole table is reserved before any value is appended, so out-of-line values land after
      // the next-IFD field and never inside the table.
      out.resize(out.size() + es.size() * entrySize);
      nextField = out.size();
      Put(out, 0, bigTiff ? 8 : 4);
      size_t offsetsAt = 0;
      for (size_t i = 0; i < es.size(); ++i) {
        const Entry& e = es[i];
        std::vector<uint8_t> v = Encode(e);
        // RATIONAL counts pairs, so values {300, 1} make a count of 1.
        const uint64_t count = e.bytes.empty() ? (e.type == RATIONAL ? e.values.size() / 2 : e.values.size()) : e.bytes.size();
        size_t p = entriesAt + i * entrySize;
        Patch(out, p, e.tag, 2);
        Patch(out, p + 2, e.type, 2);
        Patch(out, p + 4, count, bigTiff ? 8 : 4);
        // The value field follows tag, type and count: 8 bytes in classic, 12 in BigTIFF.
        p += bigTiff ? 12 : 8;
        // Values that fit are stored left-justified in the field; longer ones, such as three
        // SHORTs (6 bytes) in a classic file, go at an even offset at the end, and the field holds
        // that offset.
        if (v.size() <= field) {
          std::copy(v.begin(), v.end(), out.begin() + long(p));
        } else {
          if (out.size() % 2) out.push_back(0);
          Patch(out, p, out.size(), field);
          p = out.size();
          out.insert(out.end(), v.begin(), v.end());
        }
        // Remembers where the offsets array sits, in the entry or out of line, for the dataLast
        // patch below.
        if (e.tag == (pg.tiled ? 324 : 273)) offsetsAt = p;
      }
      if (dataLast)
        for (size_t k = 0; k < pg.chunks.size(); ++k) {
          // Each chunk's offset is the current end of the file, written into slot k of that array.
          Patch(out, offsetsAt + k * (bigTiff ? 8 : 4), out.size(), bigTiff ? 8 : 4);
          out.insert(out.end(), pg.chunks[k].begin(), pg.chunks[k].end());
        }
    }
    // A loopTo that is negative or past the last page is ignored, and the chain then ends with 0.
    if (loopTo >= 0 && size_t(loopTo) < ifdAt.size()) Patch(out, nextField, ifdAt[size_t(loopTo)], bigTiff ? 8 : 4);
    return out;
  }

 private:
  void Put(std::vector<uint8_t>& out, uint64_t v, int n) const {
    out.resize(out.size() + size_t(n));
    Patch(out, out.size() - size_t(n), v, n);
  }
  void Patch(std::vector<uint8_t>& out, size_t at, uint64_t v, int n) const {
    // Byte i takes the i-th least significant byte, or the i-th most significant when bigEndian:
    // 0x0102 in 2 bytes gives 02 01 or 01 02.
    for (int i = 0; i < n; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * (bigEndian ? n - 1 - i : i)));
  }
  std::vector<uint8_t> Encode(const Entry& e) const {
    if (!e.bytes.empty()) return e.bytes;
    std::vector<uint8_t> v;
    const int size = e.type == SHORT ? 2 : e.type == LONG || e.type == RATIONAL ? 4 : e.type == LONG8 ? 8 : 1;
    for (uint64_t x : e.values) Put(v, x, size);
    return v;
  }

  std::vector<Page> pages_;
};

// Loads TIFF bytes through the IO engine, as a file would be.
struct Loaded {
  bool ok = false;
  TImageIO io;
  TIEBitmap& bmp() { return *io.IEBitmap(); }
};

inline void Load(Loaded& l, const std::vector<uint8_t>& bytes) {
  // ok keeps LoadFromBuffer's result, with the format fixed to ioTIFF.
  l.ok = l.io.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), ioTIFF);
}

}  // namespace tifftest
