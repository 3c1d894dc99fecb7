// Files on Windows: wide names, handles (always binary), MoveFileExW for the atomic moves.
#include <algorithm>
#include <cwchar>
#include <utility>

#include <atomic>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/wintext.h"

namespace {

// A default argument is evaluated at each call, so GetLastError is read when Fail is called.
// Callers that make another system call in between (CloseHandle) capture the code first and pass
// it in.
bool Fail(TIESysError* error, DWORD code = GetLastError()) {
  if (error) *error = IESysErrorOf(code);
  return false;
}

// handle_ keeps the HANDLE as an integer; kClosed (-1) equals INVALID_HANDLE_VALUE.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Seconds between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

// FILETIME counts 100 ns ticks since 1601. The ticks 116444736000000005 give 11644473600 s, minus
// kEpochDelta, which is 0 seconds, and a remainder of 5 ticks, which is 500 ns.
TIEFileTime TimeOf(const FILETIME& ft) {
  const int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);  // 100 ns
  int64_t seconds = ticks / 10000000 - kEpochDelta;
  return {seconds, int32_t(ticks % 10000000) * 100};
}

FILETIME FileTimeOf(TIEFileTime t) {
  // This is the inverse, and nanoseconds below 100 are dropped. Seconds 0 with Nanoseconds 250
  // give 116444736000000000 + 2 ticks, split into the low and high 32 bits.
  const uint64_t ticks = uint64_t((t.Seconds + kEpochDelta) * 10000000 + t.Nanoseconds / 100);
  return {DWORD(ticks), DWORD(ticks >> 32)};
}

// True only when the attributes could be read and mark a directory.
bool IsFolderPath(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TIEFile::~TIEFile() { Close(); }

TIEFile::TIEFile(TIEFile&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) {
  other.handle_ = kClosed;
}

TIEFile& TIEFile::operator=(TIEFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = kClosed;
  }
  return *this;
}

bool TIEFile::Open(const std::string& path, TIEFileAccess access) {
  // Any previous handle is closed and the last error cleared, so Error() speaks only of this open.
  Close();
  error_ = {};
  // Others may read, and may rename or delete the name as on Linux (a failed output's temporary is
  // removed while its stream is still open), but not write.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  // Every mode asks for read access except CreateNew, which is write-only like O_WRONLY on Linux.
  DWORD rights = GENERIC_READ, disposition = OPEN_EXISTING;
  switch (access) {
    case TIEFileAccess::Read: break;
    case TIEFileAccess::ReadWrite: rights |= GENERIC_WRITE; break;
    case TIEFileAccess::CreateReadWrite:
      rights |= GENERIC_WRITE;
      // CREATE_ALWAYS truncates an existing file, like O_CREAT|O_TRUNC. CREATE_NEW fails when the
      // name exists, like O_EXCL.
      disposition = CREATE_ALWAYS;
      break;
    case TIEFileAccess::CreateNew:
      rights = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  const std::wstring wide = IEWidePath(path);
  HANDLE h = CreateFileW(wide.c_str(), rights, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The code is captured before IsFolderPath makes its own system call, which could replace the
    // last error.
    const DWORD code = GetLastError();
    // A folder is refused as "access denied"; say what it is.
    error_ = IESysErrorOf(code == ERROR_ACCESS_DENIED && IsFolderPath(wide) ? kIEErrorIsFolder : code);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool TIEFile::Close() {
  if (handle_ == kClosed) return true;
  // The handle is marked closed whether or not CloseHandle succeeds, so it is never closed twice.
  const BOOL ok = CloseHandle(H(handle_));
  handle_ = kClosed;
  if (ok) return true;
  error_ = IESysErrorOf(GetLastError());
  return false;
}

int64_t TIEFile::Read(void* buffer, int64_t count) {
  if (count <= 0 || handle_ == kClosed) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // ReadFile takes a 32-bit DWORD count, so transfers go in pieces of at most 1 << 30 bytes. A 3
    // GiB request takes at least three calls.
    const DWORD want = DWORD(std::min<int64_t>(count - done, 1 << 30));
    DWORD got = 0;
    if (!ReadFile(H(handle_), p + done, want, &got, nullptr)) {
      error_ = IESysErrorOf(GetLastError());
      break;
    }
    // Success with 0 bytes means end of file.
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t TIEFile::Write(const void* buffer, int64_t count) {
  if (count <= 0 || handle_ == kClosed) return 0;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const DWORD want = DWORD(std::min<int64_t>(count - done, 1 << 30));
    DWORD put = 0;
    if (!WriteFile(H(handle_), p + done, want, &put, nullptr)) {
      error_ = IESysErrorOf(GetLastError());
      break;
    }
    // A write that succeeds with nothing transferred would loop forever, so it is reported as disk
    // full.
    if (put == 0) {
      error_ = IESysErrorOf(ERROR_DISK_FULL);
      break;
    }
    done += put;
  }
  return done;
}

// On a handle opened for plain (not overlapped) transfers the offset in OVERLAPPED places each
// transfer; the file position follows it, which the callers of these two do not use.
bool TIEFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // A fresh OVERLAPPED is used for each piece. The offset is split into 32-bit halves:
    // 0x100000004 gives Offset 4 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    // End of file (0 bytes) or a failure returns false, and error_ is left untouched.
    if (!ReadFile(H(handle_), p, DWORD(std::min<int64_t>(count, 1 << 30)), &got, &at) || got == 0) return false;
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

bool TIEFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD put = 0;
    // A write that moves nothing ends with false rather than looping.
    if (!WriteFile(H(handle_), p, DWORD(std::min<int64_t>(count, 1 << 30)), &put, &at) || put == 0) return false;
    p += put;
    offset += put;
    count -= put;
  }
  return true;
}

int64_t TIEFile::Seek(int64_t offset, TIEFileSeek origin) {
  const DWORD method = origin == TIEFileSeek::Begin ? FILE_BEGIN : origin == TIEFileSeek::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  if (SetFilePointerEx(H(handle_), to, &now, method)) return now.QuadPart;
  to.QuadPart = 0;
  // A refused move leaves the position where it was, so a zero move from the current place reads
  // it back. -1 comes back only when that fails too.
  if (SetFilePointerEx(H(handle_), to, &now, FILE_CURRENT)) return now.QuadPart;
  return -1;
}

int64_t TIEFile::Size() const {
  LARGE_INTEGER size;
  // A failure gives 0, the same as an empty file.
  if (!GetFileSizeEx(H(handle_), &size)) return 0;
  return size.QuadPart;
}

bool TIEFile::SetSize(int64_t size) {
  LARGE_INTEGER zero{}, was, to;
  to.QuadPart = size;
  // SetEndOfFile cuts or extends the file at the current position. So the position is saved, moved
  // to size and, after success, restored, so later Read and Write continue where they were.
  if (!SetFilePointerEx(H(handle_), zero, &was, FILE_CURRENT) || !SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(H(handle_))) {
    error_ = IESysErrorOf(GetLastError());
    return false;
  }
  SetFilePointerEx(H(handle_), was, nullptr, FILE_BEGIN);
  return true;
}

bool IECreateTempFile(const std::string& folder, const std::string& prefix, TIEFile& file, std::string& name) {
  // The counter is shared by every call in the process. It is atomic, so concurrent threads each
  // take a distinct value.
  static std::atomic<uint64_t> counter{0};
  std::string base = folder;
  // Either separator already at the end is kept; otherwise a backslash is added.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  base += prefix;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER tick;
    QueryPerformanceCounter(&tick);
    // Mixes the performance counter (multiplied to spread its bits), the process id in the high
    // half, and the counter. Names made at the same tick by other threads or processes thus tend
    // to differ.
    uint64_t x = uint64_t(tick.QuadPart) * 0x9E3779B97F4A7C15ull ^ (uint64_t(GetCurrentProcessId()) << 32) ^ counter++;
    std::string candidate = base;
    // Six base-36 digits are taken from the low end of x. x = 37 gives '1', '1', then four '0's,
    // so "110000".
    for (int i = 0; i < 6; ++i, x /= 36) candidate += kDigits[x % 36];
    // Share mode 0 keeps other openers out, and CREATE_NEW refuses a taken name. DELETE_ON_CLOSE
    // removes the file when its last handle closes, which matches the unlink done on Linux, though
    // here the name stays visible until then.
    HANDLE h = CreateFileW(IEWidePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.Close();
      file.handle_ = reinterpret_cast<intptr_t>(h);
      file.error_ = {};
      name = candidate;
      return true;
    }
    const DWORD code = GetLastError();
    // Only a name clash leads to another try, up to 100 candidates. Any other failure, such as a
    // missing folder or no rights, ends at once.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

std::string IETempFolder() {
  wchar_t buf[MAX_PATH + 2];
  // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
  // is too small. So n above MAX_PATH + 1 means the path did not fit, and the current folder is
  // used instead.
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".\\";
  return IEUtf8FromWide(buf, n);
}

bool IEGetFileInfo(const std::string& path, TIEFileInfo& info, TIESysError* error) {
  const std::wstring wide = IEWidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA a;
  // These attributes describe the name itself; for a link they describe the link, not its target.
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &a)) return Fail(error);
  DWORD attributes = a.dwFileAttributes;
  uint64_t size = (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  FILETIME accessed = a.ftLastAccessTime, modified = a.ftLastWriteTime;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what it leads to.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The open above omits FILE_FLAG_OPEN_REPARSE_POINT, so it follows the link.
    // FILE_FLAG_BACKUP_SEMANTICS lets it open a folder too. A link whose target is gone fails
    // here.
    if (h == INVALID_HANDLE_VALUE) return Fail(error);
    BY_HANDLE_FILE_INFORMATION b;
    const BOOL ok = GetFileInformationByHandle(h, &b);
    // The code is taken before CloseHandle can replace it.
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) return Fail(error, code);
    attributes = b.dwFileAttributes;
    size = (uint64_t(b.nFileSizeHigh) << 32) | b.nFileSizeLow;
    accessed = b.ftLastAccessTime;
    modified = b.ftLastWriteTime;
  }
  info.IsFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Anything that is neither a folder nor a device counts as a file, a wider test than S_ISREG on
  // Linux.
  info.IsFile = !info.IsFolder && !(attributes & FILE_ATTRIBUTE_DEVICE);
  // A folder's size is reported as 0.
  info.Size = info.IsFolder ? 0 : int64_t(size);
  info.Accessed = TimeOf(accessed);
  info.Modified = TimeOf(modified);
  return true;
}

bool IESetFileTimes(const std::string& path, TIEFileTime accessed, TIEFileTime modified, TIESysError* error) {
  // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs, and FILE_FLAG_BACKUP_SEMANTICS lets a
  // folder's times be set as well.
  HANDLE h = CreateFileW(IEWidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error);
  const FILETIME a = FileTimeOf(accessed), m = FileTimeOf(modified);
  // The null creation time is left unchanged; only access and write times are set.
  const BOOL ok = SetFileTime(h, nullptr, &a, &m);
  const DWORD code = GetLastError();
  CloseHandle(h);
  return ok ? true : Fail(error, code);
}

bool IEReplaceFile(const std::string& from, const std::string& to, TIESysError* error) {
  // MOVEFILE_REPLACE_EXISTING gives the replacing move. MOVEFILE_WRITE_THROUGH makes the call
  // return only once the move has reached the disk.
  if (MoveFileExW(IEWidePath(from).c_str(), IEWidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  return Fail(error);
}

bool IEMoveFileNoReplace(const std::string& from, const std::string& to, TIESysError* error) {
  // Without MOVEFILE_REPLACE_EXISTING, MoveFileExW fails when to already exists.
  if (MoveFileExW(IEWidePath(from).c_str(), IEWidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  return Fail(error);
}

bool IERemoveFile(const std::string& path, TIESysError* error) {
  if (DeleteFileW(IEWidePath(path).c_str())) return true;
  return Fail(error);
}

// The user's own folders are private already: no rights of its own for a private one.
bool IEMakeFolder(const std::string& path, bool, TIESysError* error) {
  // With null security attributes the new folder takes the rights it inherits from its parent.
  if (CreateDirectoryW(IEWidePath(path).c_str(), nullptr)) return true;
  return Fail(error);
}

std::FILE* IEOpenCFile(const std::string& path, const char* mode) {
  // _wfopen takes a wide mode as well. Here "b" matters, since without it text mode translates
  // line ends.
  return _wfopen(IEWidePath(path).c_str(), IEWideFromUtf8(mode).c_str());
}
