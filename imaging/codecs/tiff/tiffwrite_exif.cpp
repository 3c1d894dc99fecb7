// The TIFF writer's EXIF tags: the fields of the params, and the main-directory tags and EXIF and
// GPS directories copied from the stored EXIF block.
#include <algorithm>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/tiff/tiffifdwriter.h"
#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/globals.h"

namespace {

// One directory entry from the EXIF block, with its value bytes already turned little-endian.
struct TRawEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> le;  // the values, little-endian
  uint32_t first = 0;       // the first value as a number (directory offsets)
};

// The TIFF structure inside an EXIF block; every offset and count is checked against it.
class TExifBlock {
 public:
  // IEParseExif gives the offset of the TIFF header and its byte order, and the first directory's
  // offset lies 4 bytes into that header. Any failure leaves Ok false, and ReadIfd then returns
  // nothing.
  explicit TExifBlock(const std::vector<uint8_t>& payload) : p_(payload) {
    TIEExifData ignored;
    TIEExifLayout layout;
    ok_ = IEParseExif(p_.data(), p_.size(), ignored, &layout);
    tiff_ = layout.Tiff;
    be_ = layout.BigEndian;
    uint32_t first = 0;
    ok_ = ok_ && U32(4, first);
    first_ = first;
  }
  bool Ok() const { return ok_; }
  uint32_t FirstIfd() const { return first_; }

  // A read past the block's end stops the directory; an entry of unknown type or with values
  // outside the block is skipped. Directories claiming more than 1000 entries are ignored whole.
  std::vector<TRawEntry> ReadIfd(uint32_t at) const {
    std::vector<TRawEntry> out;
    uint16_t n = 0;
    if (!ok_ || !U16(at, n) || n > 1000) return out;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = at + 2 + 12 * i;
      TRawEntry r;
      uint32_t count = 0;
      if (!U16(e, r.tag) || !U16(e + 2, r.type) || !U32(e + 4, count)) break;
      if (r.type < 1 || r.type > 13) continue;
      const uint64_t unit = uint64_t(IETiffTypeSize(r.type)), size = unit * count;
      uint32_t valueAt = e + 8;
      // Values of up to 4 bytes sit in the entry itself at e + 8; longer ones sit at the offset
      // stored there. Three 2-byte values, for example, take 6 bytes and are read from that
      // offset.
      if (size > 4 && !U32(e + 8, valueAt)) break;
      // Checked as valueAt > Size() - size after size <= Size(), so the sum never overflows.
      if (size > Size() || valueAt > Size() - size) continue;
      r.count = count;
      const uint8_t* v = p_.data() + tiff_ + valueAt;
      r.le.assign(v, v + size);
      // Multi-byte values to little-endian, one unit at a time (rationals as two longs).
      const size_t swap = r.type == tiffRational || r.type == tiffSRational ? 4 : size_t(unit);
      if (be_ && swap > 1)
        for (size_t k = 0; k + swap <= r.le.size(); k += swap) std::reverse(r.le.begin() + ptrdiff_t(k), r.le.begin() + ptrdiff_t(k + swap));
      // first is the first four value bytes read little-endian. For 2-byte units only the first
      // value is kept: bytes 01 00 02 00 give 0x00020001, masked to 1.
      for (size_t k = 0; k < std::min<size_t>(4, r.le.size()); ++k) r.first |= uint32_t(r.le[k]) << (8 * k);
      if (unit == 2) r.first &= 0xFFFF;
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  // Offsets in the block are relative to the TIFF header, not to the payload's start.
  uint64_t Size() const { return p_.size() - tiff_; }
  bool U16(uint32_t at, uint16_t& v) const {
    if (uint64_t(at) + 2 > Size()) return false;
    const uint8_t* q = p_.data() + tiff_ + at;
    v = be_ ? uint16_t((q[0] << 8) | q[1]) : uint16_t(q[0] | (q[1] << 8));
    return true;
  }
  bool U32(uint32_t at, uint32_t& v) const {
    if (uint64_t(at) + 4 > Size()) return false;
    const uint8_t* q = p_.data() + tiff_ + at;
    v = be_ ? (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3]
            : uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(q[3]) << 24);
    return true;
  }

  // A reference to the caller's payload, so the block must not outlive it.
  const std::vector<uint8_t>& p_;
  size_t tiff_ = 0;
  bool be_ = false, ok_ = false;
  uint32_t first_ = 0;
};

// Returns the first entry with the tag, or null.
const TRawEntry* Find(const std::vector<TRawEntry>& entries, uint16_t tag) {
  for (const TRawEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Copies a directory of the block into the file; the interoperability directory of an EXIF
// directory comes along. Returns its offset (0 when nothing was written).
uint32_t CopyIfd(const TExifBlock& block, uint32_t at, const TIETIFFIFDWriter& parent, int depth) {
  const std::vector<TRawEntry> entries = block.ReadIfd(at);
  if (entries.empty()) return 0;
  TIETIFFIFDWriter ifd = parent.Nested();
  for (const TRawEntry& e : entries) {
    if (e.tag == 40965) {
      if (depth > 0) continue;
      // The block's offset is replaced by the file offset of the copy; if nothing was copied, the
      // tag is left out.
      if (const uint32_t sub = CopyIfd(block, e.first, parent, depth + 1)) ifd.AddLong(40965, sub);
      continue;
    }
    ifd.AddRaw(e.tag, e.type, e.count, e.le);
  }
  return ifd.WriteIfd(0);
}

}  // namespace

void TTIFFWriterContext::AddExifTags(TIETIFFIFDWriter& ifd) {
  const TIEExifData& ex = params_.Exif;
  const TExifBlock block(ex.Raw);
  // An unreadable block leaves ifd0 empty, so every copy and Find below does nothing.
  const std::vector<TRawEntry> ifd0 = block.Ok() ? block.ReadIfd(block.FirstIfd()) : std::vector<TRawEntry>{};
  auto copy = [&](uint16_t tag) {
    if (const TRawEntry* e = Find(ifd0, tag)) ifd.AddRaw(e->tag, e->type, e->count, e->le);
  };
  // The stored description wins over the one in the params.
  if (Find(ifd0, 270)) copy(270);
  else if (!params_.TiffImageDescription.empty()) ifd.AddAscii(270, params_.TiffImageDescription);
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Resolution comes from EXIF, then the params' DPI, then the global default, whichever is first
  // above zero.
  ifd.AddRational(282, ex.XResolution > 0 ? ex.XResolution : params_.DpiX > 0 ? params_.DpiX : gs.DefaultDpiX);
  ifd.AddRational(283, ex.YResolution > 0 ? ex.YResolution : params_.DpiY > 0 ? params_.DpiY : gs.DefaultDpiY);
  // Unit 3 is kept; any other value is written as 2.
  ifd.AddShort(296, ex.ResolutionUnit == 3 ? 3 : 2);
  // The params' orientation wins over the EXIF one; only 1 to 8 count, and 0 writes no tag.
  const int orientation = params_.ExifOrientation >= 1 && params_.ExifOrientation <= 8 ? params_.ExifOrientation
                          : ex.Orientation >= 1 && ex.Orientation <= 8               ? ex.Orientation
                                                                                     : 0;
  if (orientation) ifd.AddShort(274, uint16_t(orientation));
  for (uint16_t tag : {305, 315, 318, 319, 529, 531, 532, 18246, 40091, 40092, 40093, 40094, 40095}) copy(tag);
  if (!ex.Make.empty()) ifd.AddAscii(271, ex.Make);
  if (!ex.Model.empty()) ifd.AddAscii(272, ex.Model);
  if (!ex.DateTime.empty()) ifd.AddAscii(306, ex.DateTime);
  // The EXIF and GPS pointers are rewritten to the file offsets of their copied directories.
  for (uint16_t tag : {34665, 34853}) {
    const TRawEntry* e = Find(ifd0, tag);
    if (!e) continue;
    if (const uint32_t at = CopyIfd(block, e->first, ifd, 0)) ifd.AddLong(tag, at);
  }
}
