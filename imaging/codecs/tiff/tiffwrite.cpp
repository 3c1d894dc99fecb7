// TIFF writer: header, page and directory, and the insertion of a page into an existing file.
#include "imaging/codecs/tiff/tiffwrite.h"

#include <set>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/tiff/tiff.h"
#include "imaging/codecs/tiff/tiffifdwriter.h"
#include "imaging/codecs/tiff/tifflzw.h"
#include "imaging/proc/quantizer.h"

namespace {

// The codec's registration does not install the TIFF LZW coders; this unit is linked whenever
// the codec is, so it does so at start-up.
const bool kLzwInstalled = (IEInstallTiffLzwCoders(), true);

bool ReadAt(TIEStream& s, int64_t at, void* out, int64_t n) {
  s.SetPosition(at);
  return s.ReadExact(out, n);
}

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Where a page goes in: the next-directory field of the page it follows, that field's value, and
// the number of pages before insertion.
struct TInsertPoint {
  int64_t nextFieldAt = 0;
  uint32_t next = 0;
  int pages = 0;
};

// Walks the directory chain of a little-endian classic file to page `index`, or to the last page
// when the chain is shorter. Offsets outside the file and loops end the chain.
bool FindInsertPoint(TIEStream& s, int index, TInsertPoint& point) {
  const int64_t size = s.Size();
  uint8_t header[8];
  if (size < 8 || !ReadAt(s, 0, header, 8)) return false;
  if (header[0] != 'I' || header[1] != 'I' || header[2] != 42 || header[3] != 0) return false;
  std::set<int64_t> seen;
  int64_t at = LE32(header + 4);
  int chosen = -1;
  while (at >= 8 && at + 2 <= size && seen.insert(at).second) {
    uint8_t n[2];
    if (!ReadAt(s, at, n, 2)) break;
    const int64_t field = at + 2 + 12 * int64_t(n[0] | (n[1] << 8));
    uint8_t next[4];
    if (field + 4 > size || !ReadAt(s, field, next, 4)) break;
    if (point.pages <= index || index < 0) {
      point.nextFieldAt = field;
      point.next = LE32(next);
      chosen = point.pages;
    }
    ++point.pages;
    at = LE32(next);
  }
  // After the last page the chain ends with the new one, whatever loop or stray offset the
  // last page held.
  if (chosen == point.pages - 1) point.next = 0;
  return point.pages > 0;
}

bool PutLE32(TIEStream& s, std::atomic<bool>& aborting, int64_t at, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  s.SetPosition(at);
  return IESafeWrite(s, aborting, b, 4);
}

}  // namespace

TTIFFWriterContext::TTIFFWriterContext(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                       TProgressRec& progress, std::atomic<bool>& aborting)
    : s_(stream), bmp_(bitmap), params_(params), progress_(progress), aborting_(aborting) {}

TTIFFWriterContext::~TTIFFWriterContext() = default;

int WriteTiffStream(TIEStream& stream, bool append, TIEBitmap& bitmap, TProgressRec& progress, TIOParamsVals& params) {
  std::atomic<bool> local{false};
  std::atomic<bool>& aborting = progress.Aborting ? *progress.Aborting : local;
  try {
    progress.Report(0);
    if (bitmap.IsEmpty()) {
      aborting = true;
      return 0;
    }
    int64_t base = 0;
    TInsertPoint point;
    if (append) {
      if (!FindInsertPoint(stream, params.ImageIndex, point)) {
        aborting = true;
        return 0;
      }
      stream.Seek(0, TSeekOrigin::End);
    } else {
      base = stream.Position();
      const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
      if (!IESafeWrite(stream, aborting, header, 8)) return 0;
    }
    TTIFFWriterContext page(stream, bitmap, params, progress, aborting);
    page.ChooseOutput();
    TIETIFFIFDWriter ifd(stream, base, aborting);
    ifd.AlignEven();
    if (!page.WritePage(ifd) || aborting) return 0;
    const uint32_t at = ifd.WriteIfd(append ? point.next : 0);
    if (!at) return 0;
    const int64_t end = stream.Position();
    if (!PutLE32(stream, aborting, append ? point.nextFieldAt : base + 4, at)) return 0;
    stream.SetPosition(end);
    progress.Report(100);
    return append ? point.pages + 1 : 1;
  } catch (const EIEJpegException&) {
    throw;
  } catch (...) {
    // Copies or buffers that cannot be had end the write like a short one.
    aborting = true;
    return 0;
  }
}

void IEWriteTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteTiffStream(stream, false, bitmap, progress, params);
}
