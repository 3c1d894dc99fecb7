// EXIF blocks brought in line with an output: fields rewritten where they stand, whole directories
// unlinked and their bytes cleared or cut off the end.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/jpeg/exif.h"

namespace {

constexpr size_t kIdLen = 6;  // "Exif\0\0"

// TIFF and EXIF tag numbers of the fields this code edits or follows.
enum : uint16_t {
  tagWidth = 0x100,
  tagHeight = 0x101,
  tagStripOffsets = 0x111,
  tagOrientation = 0x112,
  tagStripByteCounts = 0x117,
  tagJpegOffset = 0x201,
  tagJpegLength = 0x202,
  tagExifIfd = 0x8769,
  tagGpsIfd = 0x8825,
  tagPixelX = 0xA002,
  tagPixelY = 0xA003,
  tagInteropIfd = 0xA005,
};

// A count of 0 for unknown types makes Values treat such entries as inline (0 ≤ 4 bytes), so they
// are never dropped.
uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The TIFF structure after the identifier, with checked access.
class Block {
 public:
  Block(uint8_t* p, size_t n, bool be) : p_(p), n_(n), be_(be) {}
  size_t Size() const { return n_; }
  // Written so that off + len cannot overflow. Example: n 100, off 98, len 4 gives 4 ≤ 2, which is
  // false.
  bool In(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
  // The accessors do not check offsets; callers check them first with In, Entries or Values.
  uint16_t U16(size_t o) const { return be_ ? uint16_t(p_[o] << 8 | p_[o + 1]) : uint16_t(p_[o] | p_[o + 1] << 8); }
  uint32_t U32(size_t o) const {
    return be_ ? uint32_t(p_[o]) << 24 | uint32_t(p_[o + 1]) << 16 | uint32_t(p_[o + 2]) << 8 | p_[o + 3]
               : uint32_t(p_[o]) | uint32_t(p_[o + 1]) << 8 | uint32_t(p_[o + 2]) << 16 | uint32_t(p_[o + 3]) << 24;
  }
  void Put16(size_t o, uint16_t v) {
    p_[o] = uint8_t(be_ ? v >> 8 : v);
    p_[o + 1] = uint8_t(be_ ? v : v >> 8);
  }
  void Put32(size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) p_[o + size_t(i)] = uint8_t(v >> (be_ ? 24 - 8 * i : 8 * i));
  }
  uint8_t* Data() { return p_; }

  // A directory that lies wholly inside the block: its entry count, else -1.
  int Entries(uint32_t ifd) const {
    if (!In(ifd, 2)) return -1;
    const int n = U16(ifd);
    return In(ifd, 2 + 12 * uint64_t(n) + 4) ? n : -1;
  }
  size_t Entry(uint32_t ifd, int i) const { return ifd + 2 + 12 * size_t(i); }
  // Where an entry's values lie; false when they are inline or outside the block.
  bool Values(size_t e, uint64_t& from, uint64_t& to) const {
    // Example: SHORT (2 bytes) with count 2 is 4 bytes and inline; with count 3 it is 6 bytes,
    // found at the offset in the value field.
    const uint64_t bytes = TypeSize(U16(e + 2)) * U32(e + 4);
    if (bytes <= 4) return false;
    from = U32(e + 8);
    to = from + bytes;
    return In(from, bytes);
  }
  // Sets an inline SHORT or LONG value; a SHORT too small for it becomes a LONG.
  void SetNumber(size_t e, uint32_t v) {
    const uint16_t type = U16(e + 2);
    // Only single-valued SHORT or LONG entries change; any other entry is left as it stands.
    if ((type != 3 && type != 4) || U32(e + 4) != 1) return;
    if (type == 3 && v <= 0xFFFF) {
      Put16(e + 8, uint16_t(v));
      Put16(e + 10, 0);
      return;
    }
    // Example: 70 000 does not fit a SHORT, so the type becomes LONG and all four value bytes are
    // written.
    Put16(e + 2, 4);
    Put32(e + 8, v);
  }

 private:
  uint8_t* p_;
  size_t n_;
  bool be_;
};

struct Span {
  // A half-open byte range [from, to) within the block.
  uint64_t from, to;
};

// The directory table and the values of its entries.
void AddDirectory(const Block& b, uint32_t ifd, std::vector<Span>& spans) {
  const int n = b.Entries(ifd);
  if (n < 0) return;
  // The table spans the count, 12 bytes per entry and the 4-byte next-directory link.
  spans.push_back({ifd, ifd + 2 + 12 * uint64_t(n) + 4});
  for (int i = 0; i < n; ++i) {
    uint64_t from, to;
    if (b.Values(b.Entry(ifd, i), from, to)) spans.push_back({from, to});
  }
}

// Only LONG or IFD entries with one value count as a link; 0 means none, which every caller reads
// as no directory.
uint32_t Pointer(const Block& b, uint32_t ifd, uint16_t tag, int* index = nullptr) {
  const int n = b.Entries(ifd);
  for (int i = 0; i < n; ++i) {
    const size_t e = b.Entry(ifd, i);
    const uint16_t type = b.U16(e + 2);
    if (b.U16(e) == tag && (type == 4 || type == 13) && b.U32(e + 4) == 1) {
      if (index) *index = i;
      return b.U32(e + 8);
    }
  }
  return 0;
}

bool Open(const std::vector<uint8_t>& payload, bool& be) {
  TIEExifData fields;
  if (!IEParseExif(payload.data(), payload.size(), fields)) return false;
  // The byte after the identifier starts the TIFF byte-order mark, and 'M' means big-endian.
  be = payload[kIdLen] == 'M';
  return true;
}

}  // namespace

bool IEExifHasGps(const std::vector<uint8_t>& payload) {
  bool be = false;
  if (!Open(payload, be)) return false;
  // Block takes a writable pointer, so the read works on a copy.
  std::vector<uint8_t> copy(payload);
  const Block b(copy.data() + kIdLen, copy.size() - kIdLen, be);
  return Pointer(b, b.U32(4), tagGpsIfd) != 0;
}

std::vector<uint8_t> IEExifForOutput(const std::vector<uint8_t>& payload, int width, int height, bool stripGps) {
  bool be = false;
  if (!Open(payload, be)) return {};
  std::vector<uint8_t> out(payload);
  Block b(out.data() + kIdLen, out.size() - kIdLen, be);
  const uint32_t ifd0 = b.U32(4);
  int n0 = b.Entries(ifd0);
  if (n0 < 0) return {};

  // The 8-byte TIFF header is always kept.
  std::vector<Span> keep{{0, 8}}, drop;
  int gpsIndex = -1;
  const uint32_t exifIfd = Pointer(b, ifd0, tagExifIfd);
  const uint32_t gpsIfd = Pointer(b, ifd0, tagGpsIfd, &gpsIndex);
  // The interoperability directory is reached only through the EXIF directory.
  const uint32_t interopIfd = exifIfd ? Pointer(b, exifIfd, tagInteropIfd) : 0;

  for (int i = 0; i < n0; ++i) {
    const size_t e = b.Entry(ifd0, i);
    switch (b.U16(e)) {
      case tagOrientation: b.SetNumber(e, 1); break;
      case tagWidth: b.SetNumber(e, uint32_t(width)); break;
      case tagHeight: b.SetNumber(e, uint32_t(height)); break;
      default: break;
    }
  }
  for (int i = 0, n = exifIfd ? b.Entries(exifIfd) : -1; i < n; ++i) {
    const size_t e = b.Entry(exifIfd, i);
    if (b.U16(e) == tagPixelX) b.SetNumber(e, uint32_t(width));
    if (b.U16(e) == tagPixelY) b.SetNumber(e, uint32_t(height));
  }

  // The thumbnail directory and its picture.
  const size_t nextAt = ifd0 + 2 + 12 * size_t(n0);
  if (const uint32_t ifd1 = b.U32(nextAt)) {
    AddDirectory(b, ifd1, drop);
    uint32_t jpegAt = 0, jpegLen = 0;
    const int n1 = b.Entries(ifd1);
    for (int i = 0; i < n1; ++i) {
      const size_t e = b.Entry(ifd1, i);
      const uint16_t tag = b.U16(e);
      const bool one = b.U32(e + 4) == 1;
      const uint32_t v = b.U16(e + 2) == 3 ? b.U16(e + 8) : b.U32(e + 8);
      if (tag == tagJpegOffset && one) jpegAt = v;
      if (tag == tagJpegLength && one) jpegLen = v;
      if (tag == tagStripOffsets && one) jpegAt = v;
      if (tag == tagStripByteCounts && one) jpegLen = v;
    }
    if (jpegLen > 0 && b.In(jpegAt, jpegLen)) drop.push_back({jpegAt, uint64_t(jpegAt) + jpegLen});
    // The thumbnail link is cleared before any GPS entry is removed, because nextAt assumes the
    // old entry count; the move below then carries the zeroed link along.
    b.Put32(nextAt, 0);
  }

  if (stripGps && gpsIndex >= 0) {
    AddDirectory(b, gpsIfd, drop);
    // The entry leaves the main directory: the ones after it and the next-directory link move up.
    const size_t at = b.Entry(ifd0, gpsIndex);
    const size_t end = ifd0 + 2 + 12 * size_t(n0) + 4;
    std::memmove(b.Data() + at, b.Data() + at + 12, end - at - 12);
    std::memset(b.Data() + end - 12, 0, 12);
    // The freed 12 bytes were cleared, so the shorter table ends at end - 12.
    b.Put16(ifd0, uint16_t(--n0));
  }

  // Kept spans are taken after the edits, so IFD0 is measured with its new entry count.
  AddDirectory(b, ifd0, keep);
  if (exifIfd) AddDirectory(b, exifIfd, keep);
  if (interopIfd) AddDirectory(b, interopIfd, keep);
  if (gpsIfd && !stripGps) AddDirectory(b, gpsIfd, keep);

  // Dropped bytes are cleared unless a kept directory shares them; a tail nothing kept reaches
  // is cut off.
  std::vector<bool> kept(b.Size(), false);
  uint64_t keptEnd = 8;
  for (const Span& s : keep) {
    const uint64_t to = std::min<uint64_t>(s.to, b.Size());
    for (uint64_t i = s.from; i < to; ++i) kept[size_t(i)] = true;
    keptEnd = std::max(keptEnd, to);
  }
  for (const Span& s : drop)
    for (uint64_t i = s.from; i < std::min<uint64_t>(s.to, b.Size()); ++i)
      if (!kept[size_t(i)]) b.Data()[i] = 0;
  // The block is cut only when every byte past the last kept span is now zero.
  bool tailDropped = keptEnd < b.Size();
  for (uint64_t i = keptEnd; i < b.Size() && tailDropped; ++i) tailDropped = b.Data()[i] == 0;
  // The length is rounded up to an even size: a keptEnd of 301 keeps 302 bytes after the
  // identifier.
  if (tailDropped) out.resize(kIdLen + size_t(keptEnd + (keptEnd & 1)));
  return out;
}
