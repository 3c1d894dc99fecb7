// The TIFF writer's directory entries, added in the order their out-of-line values are written.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/tiff/tiffifdwriter.h"
#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/globals.h"

namespace {

// The IPTC records and the resource blocks of a stored APP13 payload ("Photoshop 3.0" and
// 8BIM blocks, or bare IPTC records).
struct TPhotoshopBlocks {
  std::vector<uint8_t> iptc, resources;
};

TPhotoshopBlocks SplitApp13(const std::vector<uint8_t>& p) {
  TPhotoshopBlocks out;
  static const char kId[] = "Photoshop 3.0";
  const size_t idLen = sizeof kId;  // with its zero
  if (p.size() > idLen && std::memcmp(p.data(), kId, idLen) == 0) {
    out.resources.assign(p.begin() + idLen, p.end());
    const std::vector<uint8_t>& r = out.resources;
    size_t at = 0;
    while (at + 12 <= r.size() && std::memcmp(r.data() + at, "8BIM", 4) == 0) {
      const int id = (r[at + 4] << 8) | r[at + 5];
      size_t q = at + 6;
      const size_t nameLen = r[q];
      q += (nameLen + 2) & ~size_t(1);  // Pascal name padded to even, length byte included
      if (q + 4 > r.size()) break;
      const size_t len = (size_t(r[q]) << 24) | (size_t(r[q + 1]) << 16) | (size_t(r[q + 2]) << 8) | r[q + 3];
      q += 4;
      if (len > r.size() - q) break;
      if (id == 0x0404) {
        out.iptc.assign(r.begin() + ptrdiff_t(q), r.begin() + ptrdiff_t(q + len));
        break;
      }
      at = q + ((len + 1) & ~size_t(1));
    }
  } else if (!p.empty() && p[0] == 0x1C) {
    out.iptc = p;
  }
  return out;
}

// The colour space an embedded profile must describe for a photometric interpretation.
const char* ProfileSpaceFor(int photometric) {
  switch (photometric) {
    case 0:
    case 1: return "GRAY";
    case 5: return "CMYK";
    case 8: return "Lab ";
    default: return "RGB ";
  }
}

}  // namespace

bool TTIFFWriterContext::WritePage(TIETIFFIFDWriter& ifd) {
  if (params_.Exif.HasData) {
    AddExifTags(ifd);
  } else {
    if (!params_.TiffImageDescription.empty()) ifd.AddAscii(270, params_.TiffImageDescription);
    const TIEGlobalSettings& gs = IEGlobalSettings();
    // A zero resolution means nothing to readers; the library default stands in for it.
    ifd.AddRational(282, params_.DpiX > 0 ? params_.DpiX : gs.DefaultDpiX);
    ifd.AddRational(283, params_.DpiY > 0 ? params_.DpiY : gs.DefaultDpiY);
    ifd.AddShort(296, 2);
  }
  ifd.AddLong(256, uint32_t(work_->Width()));
  ifd.AddLong(257, uint32_t(work_->Height()));
  ifd.AddShorts(258, std::vector<uint16_t>(size_t(Samples), uint16_t(Bits)));
  ifd.AddShort(259, Compression);
  ifd.AddShort(262, Photometric);
  if (!params_.TiffDocumentName.empty()) ifd.AddAscii(269, params_.TiffDocumentName);
  const bool fax = Compression >= 2 && Compression <= 4;
  if (fax) {
    ifd.AddShort(266, params_.TiffFillOrder == 2 ? 2 : 1);
    ifd.AddShort(284, 1);
    ifd.AddShort(327, 0);
  }
  if (!WriteStrips(ifd)) return false;
  ifd.AddShort(277, uint16_t(Samples));
  // The colour samples are not premultiplied: the alpha is unassociated.
  if (Layout == TLayout::RGBA) ifd.AddShort(338, 2);
  if (Predictor == 2) ifd.AddShort(317, 2);
  if (!params_.TiffPageName.empty()) ifd.AddAscii(285, params_.TiffPageName);
  if (params_.TiffXPos != 0) ifd.AddRational(286, params_.TiffXPos);
  if (params_.TiffYPos != 0) ifd.AddRational(287, params_.TiffYPos);
  if (Compression == 3 || Compression == 4) {
    ifd.AddLong(292, Fax2D ? 1 : 0);
    ifd.AddLong(293, 0);
  }
  ifd.AddLong(254, uint32_t(params_.TiffNewSubfileType));
  if (params_.TiffPageNumber >= 0 || params_.TiffPageCount >= 0)
    ifd.AddShorts(297, {uint16_t(std::clamp(params_.TiffPageNumber, 0, 65535)),
                        uint16_t(std::clamp(params_.TiffPageCount, 0, 65535))});
  AddMetadataTags(ifd);
  if (Photometric == 3) {
    const size_t n = size_t(1) << Bits;
    std::vector<uint16_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < Palette.size(); ++i) {
      map[i] = uint16_t(Palette[i].r * 257);
      map[n + i] = uint16_t(Palette[i].g * 257);
      map[2 * n + i] = uint16_t(Palette[i].b * 257);
    }
    ifd.AddShorts(320, map);
  }
  return !aborting_;
}

void TTIFFWriterContext::AddMetadataTags(TIETIFFIFDWriter& ifd) {
  if (!params_.IptcRecords.empty()) {
    TPhotoshopBlocks blocks = SplitApp13(params_.IptcRecords.front());
    if (!blocks.iptc.empty()) {
      const uint32_t longs = uint32_t((blocks.iptc.size() + 3) / 4);
      blocks.iptc.resize(size_t(longs) * 4, 0);
      ifd.AddRaw(33723, tiffLong, longs, blocks.iptc);
    }
    if (!blocks.resources.empty())
      ifd.AddRaw(34377, tiffByte, uint32_t(blocks.resources.size()), blocks.resources);
  }
  if (!params_.XmpText.empty())
    ifd.AddRaw(700, tiffByte, uint32_t(params_.XmpText.size()),
               std::vector<uint8_t>(params_.XmpText.begin(), params_.XmpText.end()));
  const TIEICC& icc = params_.InputICCProfile;
  // A profile of another colour space than the samples' would mislead colour-managed readers.
  if (!icc.Suppress && icc.IsValid() && icc.Raw.size() >= 20 &&
      std::memcmp(icc.Raw.data() + 16, ProfileSpaceFor(Photometric), 4) == 0)
    ifd.AddRaw(34675, tiffUndefined, uint32_t(icc.Raw.size()), icc.Raw);
}
