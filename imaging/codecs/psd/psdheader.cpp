#include "imaging/codecs/psd/psdheader.h"

#include <cmath>
#include <cstring>

namespace psd {

namespace {

uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Image resources this reader uses.
enum : uint16_t {
  kResolution = 1005,
  kIccProfile = 1039,
  kColorCount = 1046,
  kTransparentIndex = 1047,
  kVersionInfo = 1057,
};

// Pixels per inch from a 16.16 fixed-point value (the file keeps inches whatever unit it shows).
int Ppi(uint32_t fixed) { return int(std::lround(fixed / 65536.0)); }

// A damaged block ends the walk: the resources are a bonus, the image does not depend on them.
void ReadResources(TIEStream& s, int64_t end, Info& info) {
  int colorCount = -1;
  while (s.Position() + 12 <= end) {
    uint8_t h[8];
    if (!s.ReadExact(h, 7)) break;
    const uint16_t id = BE16(h + 4);
    // The name is a Pascal string padded to an even length, its length byte included.
    const int64_t nameBytes = (int64_t(h[6]) + 2) & ~int64_t(1);
    s.SetPosition(s.Position() + nameBytes - 1);
    uint32_t size;
    if (!s.ReadU32BE(size)) break;
    const int64_t at = s.Position(), next = at + int64_t(size) + (size & 1);
    if (at + int64_t(size) > end) break;
    if (id == kResolution && size >= 16) {
      uint8_t r[16];
      if (!s.ReadExact(r, 16)) break;
      info.dpiX = Ppi(BE32(r));
      info.dpiY = Ppi(BE32(r + 8));
    } else if (id == kIccProfile && size > 0) {
      std::vector<uint8_t> p(size);
      if (!s.ReadExact(p.data(), size)) break;
      info.icc.LoadFromBuffer(p.data(), p.size());
    } else if (id == kVersionInfo && size >= 5) {
      // A version, then whether the merged image holds the document or a placeholder.
      uint8_t v[5];
      if (!s.ReadExact(v, 5)) break;
      info.realMerged = v[4] != 0;
    } else if ((id == kColorCount || id == kTransparentIndex) && size >= 2) {
      uint16_t v;
      if (!s.ReadU16BE(v)) break;
      (id == kColorCount ? colorCount : info.transparentIndex) = v;
    }
    s.SetPosition(next);
  }
  if (colorCount > 0 && colorCount < int(info.palette.size())) info.palette.resize(size_t(colorCount));
  if (info.transparentIndex >= int(info.palette.size())) info.transparentIndex = -1;
}

// Channels of the mode's own colour model.
int BaseChannels(int mode) {
  switch (mode) {
    case RGB:
    case Lab: return 3;
    case CMYK: return 4;
    default: return 1;
  }
}

}  // namespace

bool ReadInfo(TIEStream& s, Info& info) {
  const int64_t size = s.Size();
  uint8_t h[26];
  if (!s.ReadExact(h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = BE16(h + 4);
  if (version != 1 && version != 2) return false;
  info.large = version == 2;
  info.channels = BE16(h + 12);
  const uint32_t height = BE32(h + 14), width = BE32(h + 18);
  info.depth = BE16(h + 22);
  info.mode = BE16(h + 24);
  const uint32_t limit = info.large ? 300000 : 30000;
  if (info.channels < 1 || info.channels > 56 || width < 1 || height < 1 || width > limit || height > limit)
    return false;
  info.width = int(width);
  info.height = int(height);

  // Colour mode data: the palette of indexed images (all reds, then greens, then blues).
  uint32_t len;
  if (!s.ReadU32BE(len) || s.Position() + int64_t(len) > size) return false;
  const int64_t modeEnd = s.Position() + len;
  if (info.mode == Indexed) {
    uint8_t p[768];
    if (len < 768 || !s.ReadExact(p, 768)) return false;
    info.palette.resize(256);
    for (int i = 0; i < 256; ++i) info.palette[size_t(i)] = TRGB{p[512 + i], p[256 + i], p[i]};
  }
  s.SetPosition(modeEnd);

  if (!s.ReadU32BE(len) || s.Position() + int64_t(len) > size) return false;
  const int64_t resEnd = s.Position() + len;
  ReadResources(s, resEnd, info);
  s.SetPosition(resEnd);

  // Layer and mask information: only the sign of the layer count matters here.
  int64_t layersLen = 0;
  if (info.large) {
    uint32_t hi, lo;
    if (!s.ReadU32BE(hi) || !s.ReadU32BE(lo)) return false;
    layersLen = int64_t(uint64_t(hi) << 32 | lo);
  } else {
    if (!s.ReadU32BE(len)) return false;
    layersLen = len;
  }
  const int64_t layersAt = s.Position();
  if (layersLen < 0 || layersLen > size - layersAt) return false;
  info.layersAt = layersAt;
  info.layersLen = layersLen;
  const int lengthBytes = info.large ? 8 : 4;
  if (layersLen >= lengthBytes + 2) {
    uint8_t l[10];
    if (!s.ReadExact(l, lengthBytes + 2)) return false;
    const bool hasLayers = info.large ? (BE32(l) | BE32(l + 4)) != 0 : BE32(l) != 0;
    const int16_t count = int16_t(BE16(l + lengthBytes));
    info.mergedAlpha = hasLayers && count < 0 && info.channels > BaseChannels(info.mode);
  }
  s.SetPosition(layersAt + layersLen);

  uint16_t compression;
  if (!s.ReadU16BE(compression)) return false;
  info.compression = compression;
  info.data = s.Position();
  return true;
}

}  // namespace psd
