// Record decoders of the two metafile formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/metafile/mfplayer.h"
#include "imaging/core/progress.h"

// A record's bytes; reads outside it give 0 (callers check sizes where counts are involved).
struct TMfRecord {
  const uint8_t* p = nullptr;
  size_t size = 0;
  bool Has(size_t off, size_t len) const { return off <= size && len <= size - off; }
  uint8_t U8(size_t o) const { return Has(o, 1) ? p[o] : 0; }
  uint16_t U16(size_t o) const { return Has(o, 2) ? uint16_t(p[o] | (p[o + 1] << 8)) : 0; }
  int16_t I16(size_t o) const { return int16_t(U16(o)); }
  uint32_t U32(size_t o) const {
    return Has(o, 4) ? uint32_t(p[o] | (p[o + 1] << 8) | (p[o + 2] << 16)) | (uint32_t(p[o + 3]) << 24) : 0;
  }
  int32_t I32(size_t o) const { return int32_t(U32(o)); }
  float F32(size_t o) const;
};

struct TEmfHeader {
  int32_t bounds[4] = {0, 0, 0, 0};  // reference device pixels
  int32_t frame[4] = {0, 0, 0, 0};   // 0.01 mm
  uint32_t handles = 0;
  double pxPerMmX = 0, pxPerMmY = 0;  // reference device
};
bool ParseEmfHeader(const std::vector<uint8_t>& data, TEmfHeader& h);
// Plays every record. False when the file is cut off inside a record, when playback runs over
// its work budget, or when the progress record asks to stop.
bool PlayEmf(const std::vector<uint8_t>& data, const TEmfHeader& h, TMfPlayer& player, TProgressRec& progress);

struct TWmfLayout {
  size_t firstRecord = 0;  // offset of the first record after the headers
  bool placeable = false;
  double bbox[4] = {0, 0, 0, 0};  // placeable bounds, logical units
  double unitsPerInch = 1440;
  uint16_t objects = 0;
  bool hasWindow = false;  // a window extent set before anything is drawn
  double winOrg[2] = {0, 0}, winExt[2] = {0, 0};
};
bool ParseWmfLayout(const std::vector<uint8_t>& data, TWmfLayout& l);
bool PlayWmf(const std::vector<uint8_t>& data, const TWmfLayout& l, TMfPlayer& player, TProgressRec& progress);
