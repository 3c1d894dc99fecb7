// What the kept JPEG markers hold, and the order in which the writer puts them back.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/params.h"

constexpr uint8_t kMarkerAPP0 = 0xE0;
constexpr uint8_t kMarkerAPP1 = 0xE1;
constexpr uint8_t kMarkerAPP2 = 0xE2;
constexpr uint8_t kMarkerAPP13 = 0xED;
constexpr uint8_t kMarkerAPP14 = 0xEE;
constexpr uint8_t kMarkerAPP15 = 0xEF;
constexpr uint8_t kMarkerCOM = 0xFE;

// Identifier of XMP packets in APP1 (29 bytes with its terminating zero).
inline constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpIdLen = sizeof(kXmpId);  // includes the zero
// Identifier of profile chunks in APP2, followed by a zero, the sequence number and the count.
inline constexpr char kIccId[] = "ICC_PROFILE";
constexpr size_t kIccHeaderLen = 14;
constexpr size_t kIccChunk = 32000;

bool IEIsExifMarker(const TIEJpegMarker& m);
bool IEIsXmpMarker(const TIEJpegMarker& m);
bool IEIsIptcMarker(const TIEJpegMarker& m);  // APP13 holding image resources
bool IEIsIccMarker(const TIEJpegMarker& m);

// One profile chunk as stored: sequence number (from 1), chunk count and data.
struct TIEIccChunk {
  int Seq = 0, Count = 0;
  std::vector<uint8_t> Data;
};
// Joins the chunks in sequence order; false when they do not form one complete profile.
bool IEJoinIccChunks(std::vector<TIEIccChunk>& chunks, std::vector<uint8_t>& profile);

// The marker list in writing order: by code, the EXIF APP1 ahead of the other APP1 markers.
std::vector<const TIEJpegMarker*> IEJpegWriteOrder(const std::vector<TIEJpegMarker>& markers);

// Removes the first marker matching pred; true when one was removed.
template <class P>
bool IERemoveFirstMarker(std::vector<TIEJpegMarker>& markers, P pred) {
  for (auto it = markers.begin(); it != markers.end(); ++it)
    if (pred(*it)) {
      markers.erase(it);
      return true;
    }
  return false;
}
