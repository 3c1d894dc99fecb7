// Byte streams the codecs read from and write to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/platform/file.h"

enum class TSeekOrigin { Begin, Current, End };

class TIEStream {
 public:
  virtual ~TIEStream() = default;
  // Returns the number of bytes actually transferred (0 at end of data).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position. Seeking beyond the end is allowed (reads then return 0).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::Begin); }
  // True when exactly count bytes were read.
  bool ReadExact(void* buffer, int64_t count) { return count <= 0 || Read(buffer, count) == count; }

  // Little- and big-endian helpers; they return false on a short read.
  bool ReadU8(uint8_t& v) { return ReadExact(&v, 1); }
  bool ReadU16LE(uint16_t& v);
  bool ReadU32LE(uint32_t& v);
  bool ReadU16BE(uint16_t& v);
  bool ReadU32BE(uint32_t& v);
};

// Saves a stream's position and restores it on scope exit.
class TIEStreamPositionGuard {
 public:
  explicit TIEStreamPositionGuard(TIEStream& s) : s_(s), pos_(s.Position()) {}
  ~TIEStreamPositionGuard() { s_.SetPosition(pos_); }
  int64_t Saved() const { return pos_; }

 private:
  TIEStream& s_;
  int64_t pos_;
};

enum class TIEFileMode {
  OpenRead,       // read, others may read but not write
  OpenReadWrite,  // existing file, read and write
  Create,         // create or truncate, write (and read)
};

// A file on disk. Opening failures raise EFOpenError / EFCreateError with the system's message.
class TIEFileStream : public TIEStream {
 public:
  TIEFileStream(const std::string& fileName, TIEFileMode mode);
  ~TIEFileStream() override;
  TIEFileStream(const TIEFileStream&) = delete;
  TIEFileStream& operator=(const TIEFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  const std::string& FileName() const { return name_; }
  // The system's words for the first write it refused (a full disk, a quota); "" when none.
  const std::string& WriteError() const { return writeError_; }

 private:
  std::string name_;
  TIEFile file_;
  std::string writeError_;
};

// Memory stream: owns its bytes, or reads a caller's block without copying.
class TIEMemoryStream : public TIEStream {
 public:
  TIEMemoryStream() = default;
  TIEMemoryStream(const void* data, int64_t size);  // read-only view, not copied
  explicit TIEMemoryStream(std::vector<uint8_t> bytes);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  const uint8_t* Data() const { return view_ ? view_ : owned_.data(); }
  std::vector<uint8_t>& Bytes() { return owned_; }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* view_ = nullptr;
  int64_t viewSize_ = 0;
  int64_t pos_ = 0;
};

// Read buffering over another stream; seeking inside the buffer costs nothing.
class TIEBufferedReadStream : public TIEStream {
 public:
  TIEBufferedReadStream(TIEStream& source, int64_t bufferSize);
  ~TIEBufferedReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // not supported: returns 0
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

 private:
  TIEStream& src_;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;  // stream position of buf_[0]
  int64_t bufLen_ = 0;    // valid bytes in buf_
  int64_t pos_ = 0;       // logical position
  int64_t size_ = -1;
};

// Writes count bytes; a short write sets the given flag (codecs pass Aborting).
bool IESafeWrite(TIEStream& stream, std::atomic<bool>& aborting, const void* data, int64_t count);

// Reads everything from the position to the end into out; false (out empty) when nothing is
// there, the rest is longer than maxBytes or it cannot all be read.
bool IEReadRemaining(TIEStream& stream, int64_t maxBytes, std::vector<uint8_t>& out);

// Reads a whole file into memory; raises EFOpenError when it cannot be opened.
std::vector<uint8_t> IEReadWholeFile(const std::string& fileName);
