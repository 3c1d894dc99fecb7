// Header probes of the formats without a fixed leading signature check in the chain itself.
#include "imaging/core/detect_probes.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/imageio.h"
#include "imaging/core/stream.h"

namespace ieprobe {

namespace {

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Sequential bytes from the stream through a small window, with a hard cap on what is read.
class ByteCursor {
 public:
  ByteCursor(TIEStream& s, int64_t start, int64_t size, int64_t cap) : s_(s), next_(start), left_(std::min(size, cap)) {}
  // -1 at the end of the data or of the cap.
  int Get() {
    if (pos_ == len_) {
      if (left_ <= 0) return -1;
      s_.SetPosition(next_);
      len_ = int(s_.Read(buf_, std::min<int64_t>(sizeof buf_, left_)));
      pos_ = 0;
      if (len_ <= 0) {
        len_ = 0;
        left_ = 0;
        return -1;
      }
      next_ += len_;
      left_ -= len_;
    }
    return buf_[pos_++];
  }

 private:
  TIEStream& s_;
  int64_t next_;
  int64_t left_;
  uint8_t buf_[512];
  int pos_ = 0, len_ = 0;
};

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Header integers as the PXM reader takes them: digits only, else -1.
int64_t TokenValue(const char* t, int n) {
  if (n <= 0 || n > 10) return -1;
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v > INT32_MAX ? -1 : v;
}

}  // namespace

bool ReadAt(TIEStream& s, int64_t start, int64_t size, int64_t offset, void* buf, int64_t n) {
  if (offset < 0 || n < 0 || offset > size || n > size - offset) return false;
  s.SetPosition(start + offset);
  return s.ReadExact(buf, n);
}

bool IsIconDirectory(TIEStream& s, int64_t start, int64_t size, uint16_t fileType) {
  uint8_t h[6];
  if (size < 23 || !ReadAt(s, start, size, 0, h, 6)) return false;
  const uint16_t count = LE16(h + 4);
  if (LE16(h) != 0 || LE16(h + 2) != fileType || count == 0) return false;
  // Entries are checked in batches; a directory that runs past the data is not an icon.
  uint8_t buf[64 * 16];
  int64_t end = 6;
  for (int done = 0; done < count;) {
    const int n = std::min<int>(count - done, 64);
    if (!ReadAt(s, start, size, end, buf, int64_t(n) * 16)) return false;
    for (int i = 0; i < n; ++i) {
      const uint8_t* e = buf + i * 16;
      end += 16;
      if (e[3] != 0 || LE32(e + 8) == 0 || int64_t(LE32(e + 12)) < end) return false;
    }
    done += n;
  }
  return true;
}

bool IsTga(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[18];
  if (!ReadAt(s, start, size, 0, h, 18)) return false;
  const uint8_t type = h[2], depth = h[16];
  const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return h[1] < 2 && typeOk && depthOk && LE16(h + 12) != 0 && LE16(h + 14) != 0;
}

bool IsPxm(TIEStream& s, int64_t start, int64_t size) {
  // Whitespace and comments between header tokens are short in real files; the cap keeps a long
  // run of non-token bytes from turning detection into a whole-file scan.
  ByteCursor in(s, start, size, 65536);
  // Header tokens are short; a longer one is no magic and no value (length -1).
  char tokens[3][16];
  int lengths[3] = {0, 0, 0};
  int found = 0;
  int c = in.Get();
  for (int read = 0; read < 501 && found < 3; ++read) {
    while (c >= 0 && !IsAlnum(c) && c != '#') c = in.Get();
    if (c < 0) return false;
    if (c == '#') {  // to the end of the line; counts as one token read
      while (c >= 0 && c != '\r' && c != '\n') c = in.Get();
      continue;
    }
    char* t = tokens[found];
    int& n = lengths[found++];
    for (; c >= 0 && IsAlnum(c); c = in.Get()) {
      if (n >= 0 && n < int(sizeof tokens[0])) t[n++] = char(c);
      else n = -1;
    }
    if (found == 1 && !(n == 2 && t[0] == 'P' && t[1] >= '1' && t[1] <= '6')) return false;
  }
  return found == 3 && TokenValue(tokens[1], lengths[1]) > 0 && TokenValue(tokens[2], lengths[2]) > 0;
}

bool IsDcx(TIEStream& s, int64_t start, int64_t size) {
  uint8_t buf[4 + 1024 * 4];
  if (!ReadAt(s, start, size, 0, buf, 4) || LE32(buf) != 987654321u) return false;
  const int64_t n = std::min<int64_t>(size - 4, 1024 * 4) / 4;
  if (!ReadAt(s, start, size, 4, buf + 4, n * 4)) return false;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t off = LE32(buf + 4 + i * 4);
    if (off == 0) break;
    if (int64_t(off) >= size) return false;
  }
  return true;
}

bool IsWmf(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[18];
  if (!ReadAt(s, start, size, 0, h, 4)) return false;
  const int64_t at = LE32(h) == 0x9AC6CDD7u ? 22 : 0;  // placeable header
  if (!ReadAt(s, start, size, at, h, 18)) return false;
  return LE16(h) == 1 && LE16(h + 2) == 9 && LE16(h + 16) == 0;
}

bool IsEmf(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[44];
  if (!ReadAt(s, start, size, 0, h, 44)) return false;
  return LE32(h) == 1 && LE32(h + 40) == 0x464D4520u;
}

bool IsPsd(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[26];
  if (!ReadAt(s, start, size, 0, h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = BE16(h + 4), channels = BE16(h + 12), depth = BE16(h + 22), mode = BE16(h + 24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

bool IsVectorFile(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[4];
  if (!ReadAt(s, start, size, 0, h, 4) || std::memcmp(h, IEVectorFileTag, 3) != 0) return false;
  return h[3] > '0' && h[3] <= uint8_t(IEVectorFileVersion);
}

bool IsLayersFile(TIEStream& s, int64_t start, int64_t size) {
  const int64_t tagLen = int64_t(std::strlen(IELayersFileTag));
  uint8_t h[32];
  if (!ReadAt(s, start, size, 0, h, tagLen + 4) || std::memcmp(h, IELayersFileTag, size_t(tagLen)) != 0) return false;
  return int32_t(LE32(h + tagLen)) > 0;
}

bool IsLayersAndObjectsFile(TIEStream& s, int64_t start, int64_t size) {
  uint8_t h[4];
  if (!ReadAt(s, start, size, 0, h, 4)) return false;
  const int64_t objects = LE32(h);
  if (objects > size || objects < 4) return false;
  return IsLayersFile(s, start + 4, size - 4) && IsVectorFile(s, start + objects, size - objects);
}

int32_t HeifFamily(TIEStream& s, int64_t start, int64_t size) {
  // The file-type box comes first; 64 compatible brands are more than any real file lists.
  uint8_t box[16 + 64 * 4];
  if (!ReadAt(s, start, size, 0, box, 16) || std::memcmp(box + 4, "ftyp", 4) != 0) return 0;
  const uint32_t boxSize = BE32(box);
  if (boxSize < 16 || boxSize % 4 != 0) return 0;
  const int64_t brands = std::min<int64_t>((boxSize - 16) / 4, 64);
  if (!ReadAt(s, start, size, 16, box + 16, brands * 4)) return 0;
  auto is = [](const uint8_t* b, const char* name) { return std::memcmp(b, name, 4) == 0; };
  auto avif = [&](const uint8_t* b) { return is(b, "avif") || is(b, "avis"); };
  auto hevc = [&](const uint8_t* b) {
    return is(b, "heic") || is(b, "heix") || is(b, "heim") || is(b, "heis") || is(b, "hevc") || is(b, "hevx") ||
           is(b, "hevm") || is(b, "hevs");
  };
  const uint8_t* major = box + 8;
  if (avif(major)) return ioAVIF;
  if (hevc(major)) return ioHEIF;
  bool anyAvif = false, anyHevc = false;
  for (int64_t i = 0; i < brands; ++i) {
    anyAvif = anyAvif || avif(box + 16 + 4 * i);
    anyHevc = anyHevc || hevc(box + 16 + 4 * i);
  }
  if (anyHevc) return ioHEIF;  // a HEVC decoder is needed whatever else is inside
  if (anyAvif) return ioAVIF;
  return is(major, "mif1") || is(major, "msf1") ? ioHEIF : 0;
}

bool IsJpegXl(TIEStream& s, int64_t start, int64_t size) {
  static const uint8_t container[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  uint8_t h[12];
  if (ReadAt(s, start, size, 0, h, 12) && std::memcmp(h, container, 12) == 0) return true;
  return ReadAt(s, start, size, 0, h, 2) && size > 2 && h[0] == 0xFF && h[1] == 0x0A;
}

}  // namespace ieprobe
