/*
 * Parses the EXIF APP1 payload: after the six-byte identifier, a TIFF header sets the byte order
 * and gives the offset of IFD0. TiffView reads integers in that byte order and walks directories,
 * checking each value range against the block. IEParseExif reads IFD0, follows its links to the
 * EXIF, interoperability and IFD1 directories, and records the payload offsets of the orientation,
 * the interoperability index and the thumbnail. IEUpdateExif parses again to find those offsets
 * and overwrites the values in a copy, so the block keeps its size and layout.
 */
#include "imaging/codecs/jpeg/exif.h"

#include <cstring>

namespace {

// IEIsExifPayload compares only the first five bytes but requires all six to be present.
constexpr size_t kIdLen = 6;  // "Exif\0\0"

// Tags read here.
enum : uint16_t {
  tagWidth = 0x100,
  tagHeight = 0x101,
  tagBitsPerSample = 0x102,
  tagCompression = 0x103,
  tagPhotometric = 0x106,
  tagMake = 0x10F,
  tagModel = 0x110,
  tagStripOffsets = 0x111,
  tagOrientation = 0x112,
  tagSamplesPerPixel = 0x115,
  tagStripByteCounts = 0x117,
  tagXResolution = 0x11A,
  tagYResolution = 0x11B,
  tagResolutionUnit = 0x128,
  tagDateTime = 0x132,
  tagJpegOffset = 0x201,
  tagJpegLength = 0x202,
  tagExifIfd = 0x8769,
  tagInteropIfd = 0xA005,
  tagInteropIndex = 0x0001,
  tagDateTimeOriginal = 0x9003,
};

// Byte size of one value of a TIFF field type; an unknown type gives 0, so its entry is never
// marked ok.
size_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The TIFF structure inside the payload: offsets are relative to its header.
class TiffView {
 public:
  TiffView(const uint8_t* p, size_t n, bool be) : p_(p), n_(n), be_(be) {}

  // Tests len against n_ - off only after off <= n_, so off + len cannot overflow.
  bool In(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
  uint16_t U16(size_t off) const {
    return be_ ? uint16_t((p_[off] << 8) | p_[off + 1]) : uint16_t(p_[off] | (p_[off + 1] << 8));
  }
  uint32_t U32(size_t off) const {
    return be_ ? (uint32_t(p_[off]) << 24) | (uint32_t(p_[off + 1]) << 16) | (uint32_t(p_[off + 2]) << 8) | p_[off + 3]
               : uint32_t(p_[off]) | (uint32_t(p_[off + 1]) << 8) | (uint32_t(p_[off + 2]) << 16) |
                     (uint32_t(p_[off + 3]) << 24);
  }

  struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    size_t at = 0;     // offset of the first value byte, valid only when ok
    bool ok = false;   // the values lie inside the block
  };

  // Entries of the directory at off; a directory running past the block is cut short.
  template <class F>
  uint32_t ForEach(uint32_t off, F&& f) const {
    if (!In(off, 2)) return 0;
    uint32_t count = U16(off);
    // Entries are 12 bytes after the 2-byte count, and the count is cut to what fits: with 100
    // bytes from off, (100 - 2) / 12 = 8 entries.
    uint32_t fit = uint32_t((n_ - off - 2) / 12);
    if (count > fit) count = fit;
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = off + 2 + size_t(i) * 12;
      Entry en;
      en.tag = U16(e);
      en.type = U16(e + 2);
      en.count = U32(e + 4);
      // A 64-bit product, so a huge count cannot wrap to a small byte size.
      uint64_t bytes = uint64_t(TypeSize(en.type)) * en.count;
      if (TypeSize(en.type) != 0) {
        // Values of four bytes or less sit in the entry's own value field; larger ones lie at an
        // offset that must fall inside the block.
        if (bytes <= 4) {
          en.at = e + 8;
          en.ok = true;
        } else {
          uint32_t vo = U32(e + 8);
          en.ok = In(vo, bytes);
          en.at = vo;
        }
      }
      f(en);
    }
    size_t next = off + 2 + size_t(count) * 12;
    // The next-directory link is read only when the directory was complete; a cut-short directory
    // returns 0, which callers treat as having no next directory.
    return In(next, 4) && count == U16(off) ? U32(next) : 0;
  }

  // First value as an unsigned number (BYTE, SHORT or LONG).
  bool UInt(const Entry& e, uint32_t& v) const {
    // Only the first value is read.
    if (!e.ok || e.count == 0) return false;
    switch (e.type) {
      case 1: v = p_[e.at]; return true;
      case 3: v = U16(e.at); return true;
      case 4: v = U32(e.at); return true;
      default: return false;
    }
  }
  double Rational(const Entry& e) const {
    if (!e.ok || e.count == 0 || (e.type != 5 && e.type != 10)) return 0;
    uint32_t num = U32(e.at), den = U32(e.at + 4);
    // A zero denominator gives 0, the same result as a missing field.
    if (den == 0) return 0;
    // SRATIONAL reads both halves as signed.
    if (e.type == 10) return double(int32_t(num)) / double(int32_t(den));
    return double(num) / double(den);
  }
  std::string Ascii(const Entry& e) const {
    if (!e.ok || (e.type != 2 && e.type != 7)) return {};
    size_t len = 0;
    while (len < e.count && p_[e.at + len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p_ + e.at), len);
  }

 private:
  const uint8_t* p_;
  size_t n_;
  bool be_;
};

}  // namespace

bool IEIsExifPayload(const uint8_t* p, size_t n) { return n >= kIdLen && std::memcmp(p, "Exif\0", 5) == 0; }

bool IEParseExif(const uint8_t* p, size_t n, TIEExifData& exif, TIEExifLayout* layout) {
  // The payload needs the identifier plus the 8-byte TIFF header: byte order, 42, and the IFD0
  // offset.
  if (!IEIsExifPayload(p, n) || n < kIdLen + 8) return false;
  const uint8_t* t = p + kIdLen;
  const size_t tn = n - kIdLen;
  bool be;
  if (t[0] == 'I' && t[1] == 'I') be = false;
  else if (t[0] == 'M' && t[1] == 'M') be = true;
  else return false;
  TiffView v(t, tn, be);
  // The magic 42 is read in the byte order just chosen.
  if (v.U16(2) != 42) return false;

  TIEExifLayout lay;
  lay.BigEndian = be;
  lay.Tiff = kIdLen;
  exif.HasData = true;
  // HasData and Raw are set before any directory is read, so a damaged directory still leaves the
  // whole block kept.
  exif.Raw.assign(p, p + n);

  uint32_t exifIfd = 0;
  // The IFD0 walk returns its next-directory link, which is IFD1, the thumbnail directory.
  uint32_t ifd1 = v.ForEach(v.U32(4), [&](const TiffView::Entry& e) {
    uint32_t u = 0;
    switch (e.tag) {
      case tagXResolution: exif.XResolution = v.Rational(e); break;
      case tagYResolution: exif.YResolution = v.Rational(e); break;
      case tagResolutionUnit:
        if (v.UInt(e, u)) exif.ResolutionUnit = int(u);
        break;
      case tagOrientation:
        // Only a SHORT orientation is recorded, because IEUpdateExif writes exactly two bytes at
        // OrientationAt; adding kIdLen makes the offset relative to the payload instead of the
        // TIFF header.
        if (e.type == 3 && v.UInt(e, u)) {
          exif.Orientation = int(u);
          lay.OrientationAt = kIdLen + e.at;
        }
        break;
      case tagMake: exif.Make = v.Ascii(e); break;
      case tagModel: exif.Model = v.Ascii(e); break;
      case tagDateTime: exif.DateTime = v.Ascii(e); break;
      case tagExifIfd:
        if (v.UInt(e, u)) exifIfd = u;
        break;
      default: break;
    }
  });

  uint32_t interopIfd = 0;
  if (exifIfd != 0) {
    v.ForEach(exifIfd, [&](const TiffView::Entry& e) {
      uint32_t u = 0;
      if (e.tag == tagInteropIfd && v.UInt(e, u)) interopIfd = u;
      else if (e.tag == tagDateTimeOriginal) exif.DateTimeOriginal = v.Ascii(e);
    });
  }
  // A link equal to the EXIF directory is skipped, so the same directory is not walked twice.
  if (interopIfd != 0 && interopIfd != exifIfd) {
    v.ForEach(interopIfd, [&](const TiffView::Entry& e) {
      // Only an ASCII value is taken, so InteropCount is a byte count that IEUpdateExif can
      // overwrite in place.
      if (e.tag == tagInteropIndex && e.type == 2 && e.ok) {
        exif.InteropIndex = v.Ascii(e);
        lay.InteropAt = kIdLen + e.at;
        lay.InteropCount = e.count;
      }
    });
  }

  if (ifd1 != 0) {
    uint32_t compression = 0, photometric = 0, width = 0, height = 0, spp = 0;
    uint32_t jpegOff = 0, jpegLen = 0, stripOff = 0, stripLen = 0;
    bool bits8 = true, haveJpeg = false, oneStrip = false;
    v.ForEach(ifd1, [&](const TiffView::Entry& e) {
      uint32_t u = 0;
      switch (e.tag) {
        case tagCompression: v.UInt(e, compression); break;
        case tagPhotometric: v.UInt(e, photometric); break;
        case tagWidth: v.UInt(e, width); break;
        case tagHeight: v.UInt(e, height); break;
        case tagSamplesPerPixel: v.UInt(e, spp); break;
        case tagBitsPerSample:
          // Each SHORT value must be 8.
          for (uint32_t i = 0; e.ok && e.type == 3 && i < e.count; ++i)
            if (v.U16(e.at + 2 * i) != 8) bits8 = false;
          break;
        case tagJpegOffset: haveJpeg = v.UInt(e, jpegOff); break;
        case tagJpegLength: v.UInt(e, jpegLen); break;
        case tagStripOffsets:
          oneStrip = e.count == 1 && v.UInt(e, u);
          stripOff = u;
          break;
        case tagStripByteCounts: v.UInt(e, stripLen); break;
        default: break;
      }
    });
    // A JPEG thumbnail is preferred whenever its offset and length lie inside the block.
    if (haveJpeg && jpegLen > 0 && v.In(jpegOff, jpegLen)) {
      lay.ThumbKind = TIEExifLayout::Jpeg;
      lay.ThumbAt = kIdLen + jpegOff;
      lay.ThumbSize = jpegLen;
    } else if (compression == 1 && photometric == 2 && spp == 3 && bits8 && oneStrip && width > 0 && height > 0 &&
               width <= 0xFFFF && height <= 0xFFFF) {
      // Three bytes per pixel: a 160 x 120 thumbnail needs 57600 bytes, and both the strip count
      // and the block must cover them.
      uint64_t need = uint64_t(width) * height * 3;
      if (stripLen >= need && v.In(stripOff, need)) {
        lay.ThumbKind = TIEExifLayout::Rgb;
        lay.ThumbAt = kIdLen + stripOff;
        lay.ThumbSize = size_t(need);
        lay.ThumbWidth = int(width);
        lay.ThumbHeight = int(height);
      }
    }
  }
  // The layout is written only when parsing gets this far.
  if (layout) *layout = lay;
  return true;
}

std::vector<uint8_t> IEUpdateExif(const std::vector<uint8_t>& payload, int orientation,
                                  const std::string& interopIndex) {
  std::vector<uint8_t> out = payload;
  TIEExifData fields;
  TIEExifLayout lay;
  if (!IEParseExif(payload.data(), payload.size(), fields, &lay)) return out;
  // Written as a SHORT in the block's byte order: orientation 6 becomes 00 06 in big-endian and 06
  // 00 in little-endian.
  if (lay.OrientationAt != 0 && orientation >= 1 && orientation <= 8) {
    out[lay.OrientationAt] = uint8_t(lay.BigEndian ? 0 : orientation);
    out[lay.OrientationAt + 1] = uint8_t(lay.BigEndian ? orientation : 0);
  }
  // Rewritten only when the text differs from the stored one.
  if (lay.InteropAt != 0 && interopIndex != fields.InteropIndex) {
    // The text keeps its stored length; a shorter one is padded with zeros.
    for (uint32_t i = 0; i < lay.InteropCount; ++i)
      out[lay.InteropAt + i] = i < interopIndex.size() ? uint8_t(interopIndex[i]) : 0;
  }
  return out;
}
