#include "imaging/codecs/tiff/tiffread_exif.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "imaging/codecs/jpeg/exif.h"

namespace tiffr {

namespace {

enum : uint16_t { tExifIfd = 34665, tGpsIfd = 34853, tInteropIfd = 40965 };

// Camera and image description tags of the page that belong in the first directory of an EXIF
// block.
constexpr uint16_t kIfd0Tags[] = {270, 271, 272, 274, 282, 283, 296, 305, 306, 315, 33432};

// An EXIF block must fit one JPEG marker.
constexpr size_t kMaxPayload = 65533;
constexpr char kExifId[] = {'E', 'x', 'i', 'f', 0, 0};
// Larger values (maker notes, previews) are left out rather than crowd out the rest.
constexpr uint64_t kMaxValue = 16384;

// Builds "Exif\0\0" and a classic TIFF structure in the page's byte order from the page's
// directories. Values are copied byte for byte; offsets are made afresh.
class ExifBuilder {
 public:
  explicit ExifBuilder(bool big) : big_(big) {
    out_.assign(kExifId, kExifId + 6);
    const uint8_t header[8] = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    out_.insert(out_.end(), header, header + 8);
    Put16(6 + 2, 42);
    Put32(6 + 4, 8);
  }

  // Writes a directory of the chosen entries; returns the TIFF offset of it (0 when it does not
  // fit). Pointer entries get their value patched once their directory is written.
  struct Pointer {
    uint16_t Tag;
    size_t At;  // payload position of the entry's value field
  };
  uint32_t Directory(const TIETIFFIFDReader& ifd, const std::vector<const TTiffEntry*>& entries,
                     const std::vector<uint16_t>& pointerTags, std::vector<Pointer>& pointers) {
    Align();
    const size_t start = out_.size();
    const size_t n = entries.size() + pointerTags.size();
    if (start + 2 + 12 * n + 4 > kMaxPayload) return 0;
    out_.resize(start + 2 + 12 * n + 4, 0);
    Put16(start, uint16_t(n));
    // Entries go out sorted by tag, pointers among them.
    std::vector<std::pair<uint16_t, const TTiffEntry*>> all;
    for (const TTiffEntry* e : entries) all.emplace_back(e->Tag, e);
    for (uint16_t t : pointerTags) all.emplace_back(t, nullptr);
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<uint8_t> value;
    for (size_t i = 0; i < all.size(); ++i) {
      const size_t at = start + 2 + 12 * i;
      Put16(at, all[i].first);
      if (!all[i].second) {
        Put16(at + 2, 4);
        Put32(at + 4, 1);
        pointers.push_back({all[i].first, at + 8});
        continue;
      }
      const TTiffEntry& e = *all[i].second;
      Put16(at + 2, e.Type);
      Put32(at + 4, uint32_t(e.Count));
      ifd.EntryBytes(e, value, kMaxPayload);
      value.resize(size_t(e.Count) * size_t(TiffTypeSize(e.Type)), 0);  // values cut by the end of the file
      if (value.size() <= 4) {
        if (!value.empty()) std::memcpy(&out_[at + 8], value.data(), value.size());
        continue;
      }
      Align();
      if (out_.size() + value.size() > kMaxPayload) return 0;
      Put32(at + 8, uint32_t(out_.size() - 6));
      out_.insert(out_.end(), value.begin(), value.end());
    }
    return uint32_t(start - 6);
  }

  void Patch(const Pointer& p, uint32_t offset) { Put32(p.At, offset); }
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  void Align() {
    if (out_.size() % 2) out_.push_back(0);
  }
  void Put16(size_t at, uint16_t v) {
    out_[at] = uint8_t(big_ ? v >> 8 : v);
    out_[at + 1] = uint8_t(big_ ? v : v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = uint8_t(v >> (8 * (big_ ? 3 - i : i)));
  }

  bool big_;
  std::vector<uint8_t> out_;
};

// The entries of a directory that a classic-TIFF block can hold (no 64-bit types), pointers to
// sub-directories left out.
std::vector<const TTiffEntry*> Copyable(const TIETIFFIFDReader& ifd, const uint16_t* only, size_t onlyCount) {
  std::vector<const TTiffEntry*> v;
  for (const TTiffEntry& e : ifd.Entries()) {
    if (TiffTypeSize(e.Type) == 0 || e.Type >= 13 || e.Count > kMaxValue / uint64_t(TiffTypeSize(e.Type))) continue;
    if (e.Tag == tExifIfd || e.Tag == tGpsIfd || e.Tag == tInteropIfd) continue;
    if (only && std::find(only, only + onlyCount, e.Tag) == only + onlyCount) continue;
    if (!v.empty() && v.back()->Tag == e.Tag) continue;  // the first of repeated tags
    v.push_back(&e);
  }
  return v;
}

}  // namespace

void ReadExifDirectories(const TIETIFFIFDReader& page, TIOParamsVals& params) {
  TIETIFFIFDReader exif(page.File()), gps(page.File());
  const uint64_t exifAt = page.UInt(tExifIfd, 0), gpsAt = page.UInt(tGpsIfd, 0);
  const bool hasExif = exifAt >= 8 && exif.Read(exifAt);
  const bool hasGps = gpsAt >= 8 && gps.Read(gpsAt);
  // Without those directories the page still describes a photo when it names its camera or
  // author; resolution, orientation and the writing program alone belong to any TIFF.
  const bool describes = page.Has(271) || page.Has(272) || page.Has(315) || page.Has(33432);
  if (!hasExif && !hasGps && !describes) return;

  ExifBuilder b(page.File().Order.Big);
  std::vector<ExifBuilder::Pointer> ptr0, ptr1, ptr2;
  std::vector<uint16_t> sub0;
  if (hasExif) sub0.push_back(tExifIfd);
  if (hasGps) sub0.push_back(tGpsIfd);
  if (b.Directory(page, Copyable(page, kIfd0Tags, std::size(kIfd0Tags)), sub0, ptr0) == 0) return;

  TIETIFFIFDReader interop(page.File());
  const uint64_t interopAt = hasExif ? exif.UInt(tInteropIfd, 0) : 0;
  std::vector<uint16_t> sub1;
  if (interopAt >= 8 && interop.Read(interopAt)) sub1.push_back(tInteropIfd);
  for (const auto& p : ptr0) {
    std::vector<ExifBuilder::Pointer> none;
    const uint32_t off = p.Tag == tExifIfd ? b.Directory(exif, Copyable(exif, nullptr, 0), sub1, ptr1)
                                           : b.Directory(gps, Copyable(gps, nullptr, 0), {}, none);
    if (off == 0) return;
    b.Patch(p, off);
  }
  for (const auto& p : ptr1) {
    const uint32_t off = b.Directory(interop, Copyable(interop, nullptr, 0), {}, ptr2);
    if (off == 0) return;
    b.Patch(p, off);
  }

  TIEExifData data;
  if (!IEParseExif(b.Bytes().data(), b.Bytes().size(), data)) return;
  data.Raw = std::move(b.Bytes());
  data.HasData = true;
  params.Exif = std::move(data);
}

}  // namespace tiffr
