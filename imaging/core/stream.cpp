/*
 * Provides byte streams over files and memory, a read buffer that can sit in front of any stream,
 * and helpers for exact, whole and remaining reads. The endian readers and ReadExact go through
 * the virtual Read, so they work on every stream. The buffered reader keeps its own logical
 * position and moves its source only to refill, to pass a large read through, or when it is
 * destroyed. Failed writes show up as short counts, which IESafeWrite turns into an abort flag.
 */
#include "imaging/core/stream.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/platform/path.h"
#include "imaging/core/types.h"

// Measures by seeking to the end and back, so the size is the end offset and the position is left
// unchanged.
int64_t TIEStream::Size() {
  int64_t cur = Seek(0, TSeekOrigin::Current);
  int64_t end = Seek(0, TSeekOrigin::End);
  Seek(cur, TSeekOrigin::Begin);
  return end;
}

bool TIEStream::ReadU16LE(uint16_t& v) {
  uint8_t b[2];
  if (!ReadExact(b, 2)) return false;
  // Bytes 34 12 read as 0x1234 little-endian; the big-endian readers give 0x3412 from the same
  // bytes.
  v = uint16_t(b[0] | (b[1] << 8));
  return true;
}
bool TIEStream::ReadU32LE(uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(b, 4)) return false;
  v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}
bool TIEStream::ReadU16BE(uint16_t& v) {
  uint8_t b[2];
  if (!ReadExact(b, 2)) return false;
  v = uint16_t((b[0] << 8) | b[1]);
  return true;
}
bool TIEStream::ReadU32BE(uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(b, 4)) return false;
  v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}

// ---------------------------------------------------------------- file stream

TIEFileStream::TIEFileStream(const std::string& fileName, TIEFileMode mode) : name_(fileName) {
  // Opening failures become exceptions that name the absolute path and give the system's text:
  // EFCreateError for Create, EFOpenError otherwise.
  TIEFileAccess access = TIEFileAccess::Read;
  switch (mode) {
    case TIEFileMode::OpenRead: access = TIEFileAccess::Read; break;
    case TIEFileMode::OpenReadWrite: access = TIEFileAccess::ReadWrite; break;
    case TIEFileMode::Create: access = TIEFileAccess::CreateReadWrite; break;
  }
  if (file_.Open(fileName, access)) return;
  std::string msg = std::string(mode == TIEFileMode::Create ? "Cannot create file \"" : "Cannot open file \"") +
                    IEAbsolutePath(fileName) + "\". " + file_.Error().Text;
  if (mode == TIEFileMode::Create) throw EFCreateError(msg);
  throw EFOpenError(msg);
}

TIEFileStream::~TIEFileStream() = default;

int64_t TIEFileStream::Read(void* buffer, int64_t count) { return file_.Read(buffer, count); }

int64_t TIEFileStream::Write(const void* buffer, int64_t count) {
  const int64_t done = file_.Write(buffer, count);
  // Only the first failed write's text is kept, so a later failure cannot hide the cause.
  if (done < count && writeError_.empty()) writeError_ = file_.Error().Text;
  return done;
}

int64_t TIEFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return file_.Seek(offset, origin == TSeekOrigin::Begin     ? TIEFileSeek::Begin
                            : origin == TSeekOrigin::Current ? TIEFileSeek::Current
                                                             : TIEFileSeek::End);
}

int64_t TIEFileStream::Size() { return file_.Size(); }

// -------------------------------------------------------------- memory stream

TIEMemoryStream::TIEMemoryStream(const void* data, int64_t size)
    : view_(static_cast<const uint8_t*>(data)), viewSize_(size) {
  // A null block becomes an empty view, so view_ stays non-null and the stream stays read-only.
  if (!view_) {
    static const uint8_t empty = 0;
    view_ = &empty;
    viewSize_ = 0;
  }
}

TIEMemoryStream::TIEMemoryStream(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {}

int64_t TIEMemoryStream::Size() { return view_ ? viewSize_ : int64_t(owned_.size()); }

int64_t TIEMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  if (count <= 0 || pos_ >= size) return 0;
  int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, Data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TIEMemoryStream::Write(const void* buffer, int64_t count) {
  // A view refuses writes by returning 0, which IESafeWrite treats as a failed write.
  if (view_ || count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  int64_t size = int64_t(owned_.size());
  if (pos_ > size) owned_.resize(size_t(pos_));  // a gap left by seeking past the end reads as zeros
  size = int64_t(owned_.size());
  // Appending grows without zero-filling first; overwrites copy in place.
  int64_t inside = std::min(count, size - pos_);
  // With 10 bytes and position 8, writing 5 bytes copies 2 in place and appends 3, leaving 13
  // bytes. With 4 bytes and position 6, two zeros are added first and then all 3 bytes are
  // appended.
  if (inside > 0) std::memcpy(owned_.data() + pos_, p, size_t(inside));
  if (inside < count) owned_.insert(owned_.end(), p + inside, p + count);
  pos_ += count;
  return count;
}

int64_t TIEMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : Size();
  int64_t np = base + offset;
  // A target before the start is ignored and the old position is returned.
  if (np >= 0) pos_ = np;
  return pos_;
}

// ------------------------------------------------------------ buffered reader

TIEBufferedReadStream::TIEBufferedReadStream(TIEStream& source, int64_t bufferSize)
    : src_(source), buf_(size_t(std::max<int64_t>(bufferSize, 16))) {
  // Buffers smaller than 16 bytes are raised to 16, and the buffer starts empty at the source's
  // current position.
  pos_ = src_.Position();
  bufStart_ = pos_;
}

TIEBufferedReadStream::~TIEBufferedReadStream() {
  // Leave the source where the reader logically is, as an unbuffered read would.
  src_.SetPosition(pos_);
}

int64_t TIEBufferedReadStream::Size() {
  if (size_ < 0) size_ = src_.Size();
  return size_;
}

int64_t TIEBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
      int64_t off = pos_ - bufStart_;
      int64_t n = std::min(count - done, bufLen_ - off);
      std::memcpy(out + done, buf_.data() + off, size_t(n));
      done += n;
      pos_ += n;
      continue;
    }
    int64_t want = count - done;
    src_.SetPosition(pos_);
    // Bypassing the buffer empties it, because its contents no longer sit next to pos_. A smaller
    // rest refills the whole buffer from pos_, and the loop then copies from it; with a 16-byte
    // buffer, a 40-byte request goes straight to the source.
    if (want >= int64_t(buf_.size())) {
      // Large reads go straight to the caller's memory.
      int64_t n = src_.Read(out + done, want);
      if (n <= 0) break;
      done += n;
      pos_ += n;
      bufLen_ = 0;
      continue;
    }
    bufStart_ = pos_;
    bufLen_ = src_.Read(buf_.data(), int64_t(buf_.size()));
    // A refill that gets nothing means the end of the data, and the bytes copied so far are
    // returned.
    if (bufLen_ <= 0) {
      bufLen_ = 0;
      break;
    }
  }
  return done;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) { return 0; }

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : Size();
  int64_t np = base + offset;
  // Only the logical position moves here; the source is repositioned on the next refill or in the
  // destructor.
  if (np >= 0) pos_ = np;
  return pos_;
}

// ------------------------------------------------------------------- helpers

bool IESafeWrite(TIEStream& stream, std::atomic<bool>& aborting, const void* data, int64_t count) {
  if (count <= 0) return true;
  if (stream.Write(data, count) < count) {
    aborting = true;
    return false;
  }
  return true;
}

std::vector<uint8_t> IEReadWholeFile(const std::string& fileName) {
  TIEFileStream fs(fileName, TIEFileMode::OpenRead);
  std::vector<uint8_t> data(size_t(fs.Size()));
  // The vector is cut to the bytes actually read, so a short read gives fewer bytes rather than
  // zero padding.
  data.resize(size_t(fs.Read(data.data(), int64_t(data.size()))));
  return data;
}

bool IEReadRemaining(TIEStream& stream, int64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  const int64_t size = stream.Size() - stream.Position();
  // A rest of 0 bytes, or one longer than maxBytes, fails before anything is allocated.
  if (size <= 0 || size > maxBytes) return false;
  out.resize(size_t(size));
  if (stream.ReadExact(out.data(), size)) return true;
  out.clear();
  return false;
}
