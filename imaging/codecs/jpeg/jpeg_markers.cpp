/*
 * Recognises the kept metadata markers by segment type and identifier prefix, joins and splits ICC
 * profile chunks, and orders markers for writing. IEReadJpegICC scans the headers straight from
 * the stream and hands the chunks it finds to IEJoinIccChunks. IEWriteJpegICC does the reverse,
 * cutting the params' profile into numbered APP2 markers. IEJpegWriteOrder runs later, so where
 * those markers land in the list does not matter.
 */
#include "imaging/codecs/jpeg/jpeg_markers.h"

#include <algorithm>
#include <cstring>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/core/stream.h"

namespace {

bool StartsWith(const std::vector<uint8_t>& d, const void* prefix, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), prefix, n) == 0;
}

}  // namespace

bool IEIsExifMarker(const TIEJpegMarker& m) {
  return m.Type == kMarkerAPP1 && IEIsExifPayload(m.Data.data(), m.Data.size());
}

bool IEIsXmpMarker(const TIEJpegMarker& m) { return m.Type == kMarkerAPP1 && StartsWith(m.Data, kXmpId, kXmpIdLen); }

bool IEIsIptcMarker(const TIEJpegMarker& m) {
  // sizeof counts the terminating zero, so 14 bytes are compared, the zero included.
  static const char id[] = "Photoshop 3.0";
  return m.Type == kMarkerAPP13 && StartsWith(m.Data, id, sizeof id);
}

bool IEIsIccMarker(const TIEJpegMarker& m) {
  return m.Type == kMarkerAPP2 && m.Data.size() >= kIccHeaderLen && StartsWith(m.Data, kIccId, sizeof kIccId);
}

bool IEJoinIccChunks(std::vector<TIEIccChunk>& chunks, std::vector<uint8_t>& profile) {
  if (chunks.empty()) return false;
  const int count = chunks.front().Count;
  // The first chunk's count must match how many chunks there are; the chunks are then sorted in
  // the caller's vector.
  if (count < 1 || int(chunks.size()) != count) return false;
  std::sort(chunks.begin(), chunks.end(), [](const TIEIccChunk& a, const TIEIccChunk& b) { return a.Seq < b.Seq; });
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    // After sorting, sequence numbers must run exactly 1..count, so a gap or a duplicate fails.
    // Example: Seq 2,1,3 with Count 3 sorts to 1,2,3 and passes; 1,1,3 fails.
    if (chunks[size_t(i)].Count != count || chunks[size_t(i)].Seq != i + 1) return false;
    total += chunks[size_t(i)].Data.size();
  }
  if (total == 0) return false;
  profile.clear();
  profile.reserve(total);
  for (const TIEIccChunk& c : chunks) profile.insert(profile.end(), c.Data.begin(), c.Data.end());
  return true;
}

std::vector<const TIEJpegMarker*> IEJpegWriteOrder(const std::vector<TIEJpegMarker>& markers) {
  std::vector<const TIEJpegMarker*> order;
  order.reserve(markers.size());
  for (const TIEJpegMarker& m : markers) order.push_back(&m);
  // A stable sort keeps markers of the same code in list order.
  std::stable_sort(order.begin(), order.end(),
                   [](const TIEJpegMarker* a, const TIEJpegMarker* b) { return a->Type < b->Type; });
  auto firstApp1 = std::find_if(order.begin(), order.end(), [](const TIEJpegMarker* m) { return m->Type == kMarkerAPP1; });
  auto exif = std::find_if(order.begin(), order.end(), [](const TIEJpegMarker* m) { return IEIsExifMarker(*m); });
  // The rotation moves the EXIF marker to the head of the APP1 run and shifts the others back one
  // place. Example: XMP, EXIF becomes EXIF, XMP. The pointers are valid only while markers is
  // unchanged.
  if (exif != order.end() && exif != firstApp1) std::rotate(firstApp1, exif, exif + 1);
  return order;
}

// ---- profile chunks straight from the stream

bool IEReadJpegICC(TIEStream& stream, TIOParamsVals& params) {
  // The guard puts the stream back where it was on every return, early ones included.
  TIEStreamPositionGuard guard(stream);
  uint8_t soi[2];
  if (!stream.ReadExact(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  std::vector<TIEIccChunk> chunks;
  int expected = 0;
  for (;;) {
    // Next marker: skip anything up to 0xFF, then fill bytes; FF 00 is not a marker.
    uint8_t b = 0;
    do {
      if (!stream.ReadU8(b)) return false;
    } while (b != 0xFF);
    do {
      if (!stream.ReadU8(b)) return false;
    } while (b == 0xFF);
    // TEM and the restart markers have no length field.
    if (b == 0x00 || b == 0x01 || (b >= 0xD0 && b <= 0xD7)) continue;  // no length follows
    if (b == 0xD9 || b == 0xDA) break;  // no headers after the first scan starts
    uint16_t len = 0;
    if (!stream.ReadU16BE(len) || len < 2) return false;
    // The length counts its own two bytes, so the segment ends len - 2 bytes past the current
    // position.
    int64_t next = stream.Position() + len - 2;
    if (b == kMarkerAPP2 && len >= 2 + kIccHeaderLen) {
      uint8_t head[kIccHeaderLen];
      if (!stream.ReadExact(head, kIccHeaderLen)) return false;
      if (std::memcmp(head, kIccId, sizeof kIccId) == 0) {
        TIEIccChunk c;
        // Bytes 12 and 13 follow the 12-byte identifier (its zero included): sequence number and
        // chunk count.
        c.Seq = head[12];
        c.Count = head[13];
        c.Data.resize(len - 2 - kIccHeaderLen);
        if (!stream.ReadExact(c.Data.data(), int64_t(c.Data.size()))) return false;
        if (expected == 0) expected = c.Count;
        chunks.push_back(std::move(c));
        // The first chunk's count sets how many are awaited; the scan stops once that many are
        // collected.
        if (expected > 0 && int(chunks.size()) >= expected) break;
      }
    }
    stream.SetPosition(next);
  }
  std::vector<uint8_t> profile;
  if (!IEJoinIccChunks(chunks, profile)) return false;
  params.InputICCProfile.Raw = std::move(profile);
  return true;
}

void IEWriteJpegICC(TIOParamsVals& params) {
  const TIEICC& icc = params.InputICCProfile;
  if (!icc.IsValid() || icc.Suppress) return;
  const size_t size = icc.Raw.size();
  // Rounded up: a 70 000-byte profile gives 3 chunks of 32 000, 32 000 and 6 000 bytes.
  const size_t count = (size + kIccChunk - 1) / kIccChunk;
  if (count > 255) return;  // cannot be numbered in one byte
  auto& list = params.JpegMarkers;
  // Old profile chunks go first so that only one profile is written; the new ones are appended,
  // and IEJpegWriteOrder places them by code.
  list.erase(std::remove_if(list.begin(), list.end(), IEIsIccMarker), list.end());
  for (size_t i = 0; i < count; ++i) {
    size_t from = i * kIccChunk, n = std::min(kIccChunk, size - from);
    TIEJpegMarker m;
    m.Type = kMarkerAPP2;
    m.Data.reserve(kIccHeaderLen + n);
    m.Data.assign(kIccId, kIccId + sizeof kIccId);
    m.Data.push_back(uint8_t(i + 1));
    m.Data.push_back(uint8_t(count));
    m.Data.insert(m.Data.end(), icc.Raw.begin() + int64_t(from), icc.Raw.begin() + int64_t(from + n));
    list.push_back(std::move(m));
  }
}
