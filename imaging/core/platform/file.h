// Files by name: open, read and write in binary, query, move, time and remove. Names are UTF-8;
// each system's implementation turns them into what its calls take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What a failed system call said: a kind the caller can act on, and the system's own words.
struct TIESysError {
  enum TKind { None, NotFound, Exists, IsFolder, NoSpace, Other };
  TKind Kind = None;
  std::string Text;
  explicit operator bool() const { return Kind != None; }
};

enum class TIEFileAccess {
  Read,             // existing file, read; others may read but not write
  ReadWrite,        // existing file, read and write
  CreateReadWrite,  // created or truncated, read and write
  CreateNew,        // created, write; fails (Exists) when the name is taken
};

enum class TIEFileSeek { Begin, Current, End };

// An open file. Every transfer is binary: no byte is added, dropped or taken as the end.
class TIEFile {
 public:
  TIEFile() = default;
  ~TIEFile();
  TIEFile(TIEFile&& other) noexcept;
  TIEFile& operator=(TIEFile&& other) noexcept;
  TIEFile(const TIEFile&) = delete;
  TIEFile& operator=(const TIEFile&) = delete;

  // False with Error() set when the file cannot be opened; a folder opened for reading fails with
  // IsFolder.
  bool Open(const std::string& path, TIEFileAccess access);
  bool IsOpen() const { return handle_ != kClosed; }
  // False when the system reports a failure on closing (a write it could not complete).
  bool Close();

  // Bytes transferred: fewer than asked at the end of the file, or when the system refused (then
  // Error() says why; a write the system cut short without a reason counts as NoSpace).
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  // Exactly count bytes at offset, or false. Windows moves the position with them; Linux does not.
  bool ReadAt(int64_t offset, void* buffer, int64_t count);
  bool WriteAt(int64_t offset, const void* buffer, int64_t count);
  // The new position; where a seek is refused, the position stays and is returned.
  int64_t Seek(int64_t offset, TIEFileSeek origin);
  // The length in bytes; 0 when it cannot be had.
  int64_t Size() const;
  bool SetSize(int64_t size);

  const TIESysError& Error() const { return error_; }

 private:
  friend bool IECreateTempFile(const std::string&, const std::string&, TIEFile&, std::string&);
  static constexpr intptr_t kClosed = -1;  // no descriptor, and the invalid handle value
  intptr_t handle_ = kClosed;
  TIESysError error_;
};

// A file that the system deletes once it is closed (or the process ends): folder (with or without
// its trailing separator), prefix, then random characters. False when none could be made.
bool IECreateTempFile(const std::string& folder, const std::string& prefix, TIEFile& file, std::string& name);
// Where temporary files go: $TMPDIR or /tmp; the user's temporary folder on Windows.
std::string IETempFolder();

// A point in time as file systems keep it: seconds since 1970-01-01 UTC and nanoseconds.
struct TIEFileTime {
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
};

struct TIEFileInfo {
  bool IsFolder = false;
  bool IsFile = false;  // a regular file: readable without blocking (not a device or a pipe)
  int64_t Size = 0;
  TIEFileTime Accessed, Modified;
};

// What is at path, after links; false when nothing is or it cannot be examined.
bool IEGetFileInfo(const std::string& path, TIEFileInfo& info, TIESysError* error = nullptr);
bool IESetFileTimes(const std::string& path, TIEFileTime accessed, TIEFileTime modified, TIESysError* error = nullptr);

// Moves a file over whatever has the name to, in one step: readers see the old file or the new one.
bool IEReplaceFile(const std::string& from, const std::string& to, TIESysError* error = nullptr);
// Moves a file to a name that must be free: an existing file is never replaced (Exists).
bool IEMoveFileNoReplace(const std::string& from, const std::string& to, TIESysError* error = nullptr);
bool IERemoveFile(const std::string& path, TIESysError* error = nullptr);
// One folder (its parent must exist); private: only the user may enter it. An existing name fails
// with Exists.
bool IEMakeFolder(const std::string& path, bool privateFolder, TIESysError* error = nullptr);

// The C library's stream for a file (mode as fopen's: say "b" for binary), or null with errno set.
std::FILE* IEOpenCFile(const std::string& path, const char* mode);
