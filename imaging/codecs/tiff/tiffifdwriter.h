// TIETIFFIFDWriter: collects the entries of one classic little-endian TIFF directory. Values that
// do not fit in an entry are written to the stream as they are added, each at an even offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TIEStream;

enum : uint16_t { tiffByte = 1, tiffAscii = 2, tiffShort = 3, tiffLong = 4, tiffRational = 5, tiffSByte = 6,
                  tiffUndefined = 7, tiffSShort = 8, tiffSLong = 9, tiffSRational = 10, tiffFloat = 11,
                  tiffDouble = 12, tiffIfd = 13 };

// Bytes of one value of a field type (1 for unknown types).
int IETiffTypeSize(uint16_t type);

// Numerator and denominator of a value within 5e-9 (continued fractions); integral values as n/1,
// magnitudes below 1e-19 as 1/999999999 and above 1e19 as 999999999/1. Negative values give a
// negative numerator (for signed rationals).
std::pair<int64_t, uint32_t> IETiffRational(double v);

class TIETIFFIFDWriter {
 public:
  // Offsets are counted from `base`, the stream position of the file's header.
  TIETIFFIFDWriter(TIEStream& stream, int64_t base, std::atomic<bool>& aborting);

  void AddShort(uint16_t tag, uint16_t v) { AddShorts(tag, {v}); }
  void AddShorts(uint16_t tag, const std::vector<uint16_t>& v);
  void AddLong(uint16_t tag, uint32_t v) { AddLongs(tag, {v}); }
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& v);
  void AddRational(uint16_t tag, double v);
  // The text with its terminating zero.
  void AddAscii(uint16_t tag, const std::string& text);
  // count values of `type`, given as their little-endian bytes.
  void AddRaw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes);
  bool Has(uint16_t tag) const;

  // Writes bytes at the current position; returns their offset. Short writes set Aborting.
  uint32_t WriteBlock(const void* data, int64_t size);
  // Pads to an even offset with a zero byte.
  void AlignEven();
  uint32_t Offset();  // current offset from the base
  bool Failed() const { return aborting_.load(); }
  // A writer of another directory into the same file (sub-directories such as EXIF).
  TIETIFFIFDWriter Nested() const { return TIETIFFIFDWriter(s_, base_, aborting_); }

  // Writes the directory at the next even offset, entries sorted by tag; returns its offset
  // (0 when writing failed). nextFieldAt receives the offset of its next-directory field.
  uint32_t WriteIfd(uint32_t next, uint32_t* nextFieldAt = nullptr);

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t value[4];
  };
  TIEStream& s_;
  int64_t base_;
  std::atomic<bool>& aborting_;
  std::vector<Entry> entries_;
};
