// TIFF structure reading: the header, the chain of IFDs and the entries of one IFD.
//
// Every offset and count comes from the file, so each is checked against the stream before use;
// values that lie partly beyond the end are read as far as they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/stream.h"

namespace tiffr {

// Entry types; 0 for a type this reader does not know (such entries are kept but give no value).
int TiffTypeSize(uint16_t type);

struct TTiffOrder {
  bool Big = false;
  uint16_t U16(const uint8_t* p) const { return Big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
  uint32_t U32(const uint8_t* p) const {
    return Big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  uint64_t U64(const uint8_t* p) const {
    const uint64_t a = U32(p), b = U32(p + 4);
    return Big ? a << 32 | b : b << 32 | a;
  }
};

// Where a TIFF structure sits in a stream. Offsets in the file count from Base.
struct TTiffFile {
  TIEStream* Stream = nullptr;
  int64_t Base = 0;
  int64_t Size = 0;  // bytes from Base to the end of the stream
  TTiffOrder Order;
  bool BigTiff = false;
  uint64_t FirstIfd = 0;

  int CountSize() const { return BigTiff ? 8 : 2; }
  int EntrySize() const { return BigTiff ? 20 : 12; }
  int OffsetSize() const { return BigTiff ? 8 : 4; }
  // Reads exactly n bytes at a file offset; false when they do not all lie in the stream.
  bool ReadAt(uint64_t offset, void* buffer, uint64_t n) const;
  // Bytes available from a file offset to the end (0 beyond it).
  uint64_t Available(uint64_t offset) const { return offset < uint64_t(Size) ? uint64_t(Size) - offset : 0; }
};

// Reads the 8- or 16-byte header at the stream's current position. False for a bad byte-order
// mark, a BigTIFF header whose fields are not 8 and 0, or a first IFD offset that is 0 or beyond
// the stream.
bool ReadTiffHeader(TIEStream& stream, TTiffFile& file);

// Offset of the IFD that follows the one at `offset`; 0 at the end of the chain (an IFD without
// entries or cut by the end of the stream, or a next offset that is 0, equal to its own, below 8
// or beyond the stream). `entries` receives the entry count (0 when unreadable).
uint64_t NextIfdOffset(const TTiffFile& file, uint64_t offset, uint64_t* entries = nullptr);

// Pages in the chain from the first IFD. A chain that loops back counts each IFD once; the count
// stops at kMaxTiffPages so that a crafted file cannot keep the walk going.
inline constexpr int64_t kMaxTiffPages = int64_t(1) << 20;
int64_t CountTiffPages(const TTiffFile& file);
// Offset of page `index`, which must be below CountTiffPages (a looping chain would otherwise be
// followed round again).
uint64_t TiffPageOffset(const TTiffFile& file, int64_t index);

struct TTiffEntry {
  uint16_t Tag = 0, Type = 0;
  uint64_t Count = 0;
  uint8_t Field[8] = {};  // the value-or-offset field as stored
};

// The entries of one IFD (`TIETIFFIFDReader`).
class TIETIFFIFDReader {
 public:
  explicit TIETIFFIFDReader(const TTiffFile& file) : f_(file) {}

  // Reads the IFD at a file offset; false when it has no readable entry. Entries cut by the end of
  // the stream are dropped.
  bool Read(uint64_t offset);
  uint64_t Offset() const { return offset_; }
  const std::vector<TTiffEntry>& Entries() const { return entries_; }
  const TTiffFile& File() const { return f_; }

  const TTiffEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  uint64_t Count(uint16_t tag) const {
    const TTiffEntry* e = Find(tag);
    return e ? e->Count : 0;
  }

  // Integer values (rationals give numerator div denominator, reals are truncated). At most
  // maxCount values are read; false when the tag is absent or holds no readable value.
  bool GetUInts(uint16_t tag, std::vector<uint64_t>& out, uint64_t maxCount) const;
  uint64_t UInt(uint16_t tag, uint64_t def, uint64_t index = 0) const;
  // The first value as a real number; def when absent.
  double Real(uint16_t tag, double def) const;
  // ASCII text up to its first zero byte; empty when absent.
  std::string Text(uint16_t tag) const;
  // The raw value bytes (file byte order), at most maxBytes.
  bool GetBytes(uint16_t tag, std::vector<uint8_t>& out, uint64_t maxBytes) const;
  bool EntryBytes(const TTiffEntry& e, std::vector<uint8_t>& out, uint64_t maxBytes) const;
  // Where an entry's value bytes are: a file offset and their length (inline values give false).
  bool ValueLocation(const TTiffEntry& e, uint64_t& offset, uint64_t& bytes) const;

 private:
  // Reads `n` values of entry e from value index `first` as raw bytes into buf.
  uint64_t ReadValues(const TTiffEntry& e, uint64_t first, uint64_t n, uint8_t* buf) const;
  double ValueAsReal(const TTiffEntry& e, const uint8_t* v) const;

  const TTiffFile& f_;
  uint64_t offset_ = 0;
  std::vector<TTiffEntry> entries_;  // sorted by tag, file order kept among equal tags
};

}  // namespace tiffr
