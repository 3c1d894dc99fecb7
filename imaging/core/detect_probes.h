// The content probes behind DetectStreamType. Every probe looks at the data that starts at
// `start` (offsets and sizes count from there), reads a bounded header and may leave the stream
// anywhere: the chain restores the position.
#pragma once

#include <cstdint>

class TIEStream;

namespace ieprobe {

// What detection needs from the first directory of a TIFF-structured file.
struct TTiffFirstDir {
  bool headerOk = false;  // "II"/"MM" and a version of 42, or 43 with the BigTIFF fields
  bool readable = false;  // the directory offset and at least one entry lie inside the data
  bool hasWidth = false;
  uint64_t width = 0, height = 0;
  bool dngVersion = false;      // 50706, BYTE[4]
  uint32_t photometric = 0;     // 262 when SHORT[1], else 0
  bool subIfds = false;         // 330
  bool tiffEpStandard = false;  // 37398
  unsigned hdPhotoTags = 0;     // one bit per HD Photo tag found
};

// Parses the header and first directory. Classic layout unless the version is 43; the "II"
// HD Photo header (version 0x01BC) is read as classic little-endian too.
TTiffFirstDir ReadTiffFirstDir(TIEStream& s, int64_t start, int64_t size);
bool IsHdPhoto(const TTiffFirstDir& d);
bool IsCameraRawTiff(const TTiffFirstDir& d);

// fileType 1: icon, 2: cursor.
bool IsIconDirectory(TIEStream& s, int64_t start, int64_t size, uint16_t fileType);
bool IsTga(TIEStream& s, int64_t start, int64_t size);
bool IsPxm(TIEStream& s, int64_t start, int64_t size);
bool IsDcx(TIEStream& s, int64_t start, int64_t size);
bool IsWmf(TIEStream& s, int64_t start, int64_t size);
bool IsEmf(TIEStream& s, int64_t start, int64_t size);
bool IsPsd(TIEStream& s, int64_t start, int64_t size);
bool IsVectorFile(TIEStream& s, int64_t start, int64_t size);
bool IsLayersFile(TIEStream& s, int64_t start, int64_t size);
bool IsLayersAndObjectsFile(TIEStream& s, int64_t start, int64_t size);
// An ISO base media file whose brands name a still-image format: ioHEIF, ioAVIF, or 0.
int32_t HeifFamily(TIEStream& s, int64_t start, int64_t size);
bool IsJpegXl(TIEStream& s, int64_t start, int64_t size);

// Reads exactly n bytes at start + offset; false when they are not all there.
bool ReadAt(TIEStream& s, int64_t start, int64_t size, int64_t offset, void* buf, int64_t n);

}  // namespace ieprobe
