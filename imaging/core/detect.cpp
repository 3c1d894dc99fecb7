// Content detection: the probe chain behind DetectFileType, and the extension checks.

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/core/detect_probes.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/core/platform/file.h"

namespace {

using namespace ieprobe;

// How much of the data the RAW identification sees. Odd, so that identification by file size
// (headerless sensor dumps) can never match a cut prefix of a larger file.
constexpr int64_t kRawIdentifyBytes = (int64_t(1) << 20) + 1;

// The first bytes, up to n and stopping at a zero byte, equal text.
bool TagIs(TIEStream& s, int64_t start, const char* text, int n) {
  // buf is zero-filled and eight bytes long, so n must not exceed 8; bytes past a short read stay
  // zero and end the text.
  char buf[8] = {};
  s.SetPosition(start);
  const int64_t got = s.Read(buf, n);
  int len = 0;
  while (len < got && len < n && buf[len] != 0) ++len;
  // The length must equal the text's length, so stored "PCX2" gives a length of 4 and fails the
  // three-letter "PCX" check.
  return int(std::strlen(text)) == len && std::memcmp(buf, text, size_t(len)) == 0;
}

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Checks run in a fixed order and the first match wins: fixed signatures, header probes, a short
// JPEG scan, each registered format's try function, then RAW identification. The stream position
// is left wherever the last read ended.
int32_t Probe(TIEStream& s, const int64_t p) {
  // Bytes from p to the end of the stream, or 0 when p lies beyond it.
  const int64_t size = std::max<int64_t>(0, s.Size() - p);
  uint8_t h[16] = {};
  s.SetPosition(p);
  s.Read(h, sizeof h);  // zeros past the end never match a signature below

  if (size > 12 && TagIs(s, p, "JFIF", 5)) return ioJPEG;  // our own stream header
  if (size > 13 && std::memcmp(h, "GIF", 3) == 0) return ioGIF;
  if (size > 12 && TagIs(s, p, "PCX2", 5)) return ioPCX;
  if (size > 4 && TagIs(s, p, "PCX", 4)) return ioPCX;
  if (size > 14 && h[0] == 'B' && h[1] == 'M') return ioBMP;
  // An OS/2 bitmap array starts with "BA", and its first bitmap header, with "BM", follows at
  // offset 14.
  if (size > 28 && h[0] == 'B' && h[1] == 'A' && h[14] == 'B' && h[15] == 'M') return ioBMP;  // OS/2 bitmap array
  if (size > 128 && h[0] == 10 && h[1] <= 5) return ioPCX;
  if (size > 12 && TagIs(s, p, "TIFF", 5)) return ioTIFF;
  // A TIFF byte-order mark; camera raws built on TIFF go on down the chain and may reach RAW
  // identification.
  if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) {
    const TTiffFirstDir dir = ReadTiffFirstDir(s, p, size);
    if (size > 8 && h[0] == 'I' && IsHdPhoto(dir)) return ioHDP;
    if (size > 20 && dir.headerOk && dir.readable && dir.hasWidth && !IsCameraRawTiff(dir)) return ioTIFF;
  }
  if (size > 8 && h[0] == 137 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') return ioPNG;
  uint8_t dicm[4];
  // DICOM places "DICM" after a 128-byte preamble.
  if (ReadAt(s, p, size, 128, dicm, 4) && std::memcmp(dicm, "DICM", 4) == 0) return ioDICOM;
  if (IsIconDirectory(s, p, size, 1)) return ioICO;
  if (IsIconDirectory(s, p, size, 2)) return ioCUR;
  if (IsTga(s, p, size)) return ioTGA;
  if (IsPxm(s, p, size)) return ioPXM;
  if (size >= 12 && BE32(h) == 12 && BE32(h + 4) == 0x6A502020u && BE32(h + 8) == 0x0D0A870Au) return ioJP2;
  if (size >= 4 && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51) return ioJ2K;
  if (size >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) return ioAVI;
  if (size >= 20 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBPVP8", 7) == 0) return ioWEBP;
  // HeifFamily returns 0 for neither, otherwise the type code.
  if (const int32_t heif = HeifFamily(s, p, size)) return heif;
  if (IsJpegXl(s, p, size)) return ioJXL;
  if (IsDcx(s, p, size)) return ioDCX;
  if (IsWmf(s, p, size)) return ioWMF;
  if (IsEmf(s, p, size)) return ioEMF;
  if (IsPsd(s, p, size)) return ioPSD;
  if (IsVectorFile(s, p, size)) return ioIEV;
  if (IsLayersFile(s, p, size)) return ioLYR;
  if (IsLayersAndObjectsFile(s, p, size)) return ioALL;
  s.SetPosition(p);
  // The limited search accepts a JPEG start within 150 bytes of p, so a little leading data is
  // tolerated.
  if (IEFindJpegStart(s, true) >= 0) return ioJPEG;

  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    if (!fi->TryFunction || fi->TryFunction == IEInternalTryPlaceholder) continue;
    // The position is reset before each try, because every earlier probe or try moves it.
    s.SetPosition(p);
    if (fi->TryFunction(s, fi->FileType)) return fi->FileType;
  }

  const auto& identify = IEGlobalSettings().RawIdentify;
  if (identify && size > 0) {
    // RAW identification sees at most just over 1 MiB, and the buffer is sized to what is actually
    // read.
    const int64_t n = std::min(size, kRawIdentifyBytes);
    std::unique_ptr<uint8_t[]> head(new uint8_t[size_t(n)]);
    if (ReadAt(s, p, size, 0, head.get(), n) && identify(head.get(), n)) return ioRAW;
  }
  return ioUnknown;
}

}  // namespace

int64_t IEFindJpegStart(TIEStream& stream, bool limitedSearch) {
  // The guard restores the caller's position on every return.
  TIEStreamPositionGuard g(stream);
  const int64_t start = g.Saved();
  const int64_t limit = limitedSearch ? 150 : INT64_MAX;
  uint8_t win[4096 + 2];
  int carried = 0;  // the last two bytes of the previous block, which may begin a marker
  int64_t base = start;
  while (base - start < limit) {
    stream.SetPosition(base);
    // Reading two bytes past the limit lets a marker starting at offset 149 be completed.
    const int64_t want = limitedSearch ? std::min<int64_t>(4096, limit + 2 - (base - start)) : 4096;
    const int64_t n = want > 0 ? stream.Read(win + carried, want) : 0;
    if (n <= 0) break;
    const int64_t total = carried + n;
    for (int64_t i = 0; i + 2 < total; ++i) {
      const int64_t pos = base - carried + i;
      // Matches are absolute positions; one starting at or after the limit counts as not found.
      if (pos - start >= limit) return -1;
      if (win[i] == 0xFF && win[i + 1] == 0xD8 && win[i + 2] == 0xFF) return pos;
    }
    // The last two bytes move to the front of the window, so a marker split across blocks is still
    // found. If a block ends with FF D8 and the next begins with FF, the match is at i = 0, at
    // position base - 2.
    carried = int(std::min<int64_t>(2, total));
    std::memmove(win, win + total - carried, size_t(carried));
    base += n;
  }
  return -1;
}

int32_t DetectStreamType(TIEStream& stream) {
  int64_t p = 0;
  try {
    p = stream.Position();
  } catch (...) {
    // Any stream error gives ioUnknown. After probing, the position is restored as far as the
    // stream allows.
    return ioUnknown;
  }
  int32_t code = ioUnknown;
  try {
    code = Probe(stream, p);
  } catch (...) {
    code = ioUnknown;
  }
  try {
    stream.SetPosition(p);
  } catch (...) {
  }
  return code;
}

int32_t DetectFileType(const std::string& fileName, bool checkExtension) {
  if (fileName.empty()) return ioUnknown;
  TIEFileInfo info;
  // Only regular files: opening a FIFO or device would block or never end.
  if (!IEGetFileInfo(fileName, info) || !info.IsFile) return ioUnknown;
  int32_t code = ioUnknown;
  try {
    TIEFileStream fs(fileName, TIEFileMode::OpenRead);
    TIEBufferedReadStream rs(fs, 16384);
    code = DetectStreamType(rs);
  } catch (...) {
    return ioUnknown;
  }
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(IEExtractFileExt(fileName));
  // A TIFF-content file with a RAW extension is reported as RAW.
  if (fi && fi->FileType == ioRAW && code == ioTIFF) return ioRAW;
  // An extension registered to a format that is not internal decides the type, whatever the
  // content says.
  if (fi && !fi->InternalFormat) return fi->FileType;
  if (checkExtension && code != ioUnknown) {
    // With checkExtension, content without a registered extension gives ioUnknown, icons and
    // cursors take the extension's type, and any other mismatch gives ioUnknown.
    if (!fi || code == ioICO || code == ioCUR) code = fi ? fi->FileType : ioUnknown;
    else if (fi->FileType != code) code = ioUnknown;
  }
  return code;
}

bool IsKnownFileType(const std::string& fileName, bool includeVideo) {
  const std::string ext = IEExtractFileExt(fileName);
  // Video extensions are answered by includeVideo alone, without the format table.
  if (ext == ".avi" || ext == ".mpe" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv") return includeVideo;
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(ext);
  // An extension counts as known only when its format has a read function.
  return fi && fi->ReadFunction;
}
