// Content detection: the probe chain behind DetectFileType.
#include <sys/stat.h>

#include <cstring>

#include "imaging/core/imageio.h"

namespace {

// Reads up to n bytes at offset 0 of the probe's start.
int64_t Peek(TIEStream& s, int64_t start, void* buf, int64_t n) {
  s.SetPosition(start);
  return s.Read(buf, n);
}

// The first bytes, up to n and stopping at a zero byte, equal text.
bool TagIs(TIEStream& s, int64_t start, const char* text, int n) {
  char buf[8] = {};
  int64_t got = Peek(s, start, buf, n);
  int len = 0;
  while (len < got && len < n && buf[len] != 0) ++len;
  return int(std::strlen(text)) == len && std::memcmp(buf, text, size_t(len)) == 0;
}

}  // namespace

int64_t IEFindJpegStart(TIEStream& stream, bool limitedSearch) {
  TIEStreamPositionGuard g(stream);
  const int64_t start = g.Saved();
  uint8_t buf[4096];
  int64_t base = start;
  int64_t limit = limitedSearch ? 150 : INT64_MAX;
  uint8_t carry[2] = {0, 0};
  int carried = 0;
  while (base - start < limit) {
    stream.SetPosition(base);
    int64_t n = stream.Read(buf, sizeof buf);
    if (n <= 0) break;
    // Positions base-carried .. base+n-3 can be tested with what we hold.
    uint8_t win[sizeof buf + 2];
    std::memcpy(win, carry, size_t(carried));
    std::memcpy(win + carried, buf, size_t(n));
    int64_t total = carried + n;
    for (int64_t i = 0; i + 2 < total; ++i) {
      int64_t pos = base - carried + i;
      if (pos - start >= limit) return -1;
      if (win[i] == 0xFF && win[i + 1] == 0xD8 && win[i + 2] == 0xFF) return pos;
    }
    carried = int(std::min<int64_t>(2, total));
    std::memcpy(carry, win + total - carried, size_t(carried));
    base += n;
  }
  return -1;
}

int32_t DetectStreamType(TIEStream& stream) {
  TIEStreamPositionGuard guard(stream);
  const int64_t p = guard.Saved();
  try {
    const int64_t size = stream.Size() - p;
    uint8_t h[16] = {};
    int64_t got = Peek(stream, p, h, sizeof h);
    (void)got;
    if (size > 12 && TagIs(stream, p, "JFIF", 5)) return ioJPEG;
    if (size > 13 && std::memcmp(h, "GIF", 3) == 0) return ioGIF;
    if (size > 12 && TagIs(stream, p, "PCX2", 5)) return ioPCX;
    if (size > 4 && TagIs(stream, p, "PCX", 4)) return ioPCX;
    if (size > 14 && h[0] == 'B' && h[1] == 'M') return ioBMP;
    if (size > 128 && h[0] == 10 && h[1] <= 5) return ioPCX;
    if (size > 12 && TagIs(stream, p, "TIFF", 5)) return ioTIFF;
    if (size > 20 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                      (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)))
      return ioTIFF;
    if (size > 8 && h[0] == 137 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') return ioPNG;
    stream.SetPosition(p);
    int64_t js = IEFindJpegStart(stream, true);
    if (js >= 0) return ioJPEG;
  } catch (...) {
    return ioUnknown;
  }
  return ioUnknown;
}

int32_t DetectFileType(const std::string& fileName, bool checkExtension) {
  if (fileName.empty()) return ioUnknown;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ioUnknown;
  int32_t code = ioUnknown;
  try {
    TIEFileStream fs(fileName, TIEFileMode::OpenRead);
    TIEBufferedReadStream rs(fs, 65536);
    code = DetectStreamType(rs);
  } catch (...) {
    return ioUnknown;
  }
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(IEExtractFileExt(fileName));
  if (fi && fi->FileType == ioRAW && code == ioTIFF) return ioRAW;
  if (fi && !fi->InternalFormat) return fi->FileType;
  if (checkExtension && code != ioUnknown) {
    if (!fi || code == ioICO || code == ioCUR) code = fi ? fi->FileType : ioUnknown;
    else if (fi->FileType != code) code = ioUnknown;
  }
  return code;
}

bool IsKnownFileType(const std::string& fileName, bool includeVideo) {
  std::string ext = IEExtractFileExt(fileName);
  if (ext == ".avi" || ext == ".mpe" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv") return includeVideo;
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(ext);
  return fi && fi->ReadFunction;
}
