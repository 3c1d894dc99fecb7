/*
 * Converts between the bare TIFF form of EXIF stored by other containers and the APP1 payload form
 * the params keep, builds on IEParseExif and IEUpdateExif to fill or update the params, and wraps
 * IPTC records in a Photoshop APP13 block.
 */
#include <cmath>
#include <cstring>

#include "imaging/codecs/jpeg/exif.h"

namespace {

constexpr char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

std::vector<uint8_t> IEExifPayloadFromTiff(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (!data || size == 0) return out;
  // Data that is already a payload is copied unchanged, so the identifier is never added twice.
  if (IEIsExifPayload(data, size)) return std::vector<uint8_t>(data, data + size);
  out.reserve(sizeof kExifId + size);
  out.assign(kExifId, kExifId + sizeof kExifId);
  out.insert(out.end(), data, data + size);
  return out;
}

bool IETakeExifPayload(TIOParamsVals& params, std::vector<uint8_t> payload) {
  TIEExifData exif;
  if (!IEParseExif(payload.data(), payload.size(), exif)) return false;
  params.Exif = std::move(exif);
  const int o = params.Exif.Orientation;
  // An orientation outside 1..8, including a missing one, falls back to 1.
  params.SetOrientation(o >= 1 && o <= 8 ? o : 1);
  return true;
}

void IESetDpiFromExif(TIOParamsVals& params) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  const TIEExifData& e = params.Exif;
  // Resolution unit 3 is per centimetre, so values are scaled by 2.54: 118.11 per cm gives 300
  // dpi.
  const double k = e.ResolutionUnit == 3 ? 2.54 : 1.0;
  auto dpi = [&](double v, int32_t fallback) {
    // A result below 1 or at or above 100000, or no EXIF data at all, takes the global default
    // instead.
    return e.HasData && v * k >= 1 && v * k < 100000 ? int32_t(std::lround(v * k)) : fallback;
  };
  params.SetDpi(dpi(e.XResolution, gs.DefaultDpiX), dpi(e.YResolution, gs.DefaultDpiY));
}

std::vector<uint8_t> IEApp13FromIptc(const uint8_t* iptc, size_t size) {
  static const char head[] = "Photoshop 3.0";  // with its zero
  std::vector<uint8_t> app13(head, head + sizeof head);
  const uint32_t n = uint32_t(size);
  // Resource header: the 8BIM signature, ID 0x0404, two zero bytes for an empty padded name, then
  // the data size as 32 bits big-endian.
  const uint8_t resource[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16),
                                uint8_t(n >> 8), uint8_t(n)};
  app13.insert(app13.end(), resource, resource + 12);
  app13.insert(app13.end(), iptc, iptc + size);
  // Data of odd size is padded to an even length.
  if (n & 1) app13.push_back(0);
  return app13;
}

std::vector<uint8_t> IEExifTiffForWriting(const TIOParamsVals& params) {
  const std::vector<uint8_t>& raw = params.Exif.Raw;
  // A block that holds nothing beyond the identifier gives an empty result.
  if (!params.Exif.HasData || !IEIsExifPayload(raw.data(), raw.size()) || raw.size() <= sizeof kExifId) return {};
  std::vector<uint8_t> payload = IEUpdateExif(raw, params.ExifOrientation, params.Exif.InteropIndex);
  // Dropping the six identifier bytes leaves the bare TIFF structure.
  payload.erase(payload.begin(), payload.begin() + sizeof kExifId);
  return payload;
}
