// Files on Linux: descriptors, close-on-exec, retried when a signal interrupts.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"

namespace {

// ENOTDIR (a component of the path is not a folder) is reported as NotFound, and EDQUOT (quota
// exhausted) as NoSpace. Zero gives an error with Kind None and no text, which tests false.
TIESysError ErrorOf(int err) {
  TIESysError e;
  switch (err) {
    case 0: return e;
    case ENOENT:
    case ENOTDIR: e.Kind = TIESysError::NotFound; break;
    case EEXIST: e.Kind = TIESysError::Exists; break;
    case EISDIR: e.Kind = TIESysError::IsFolder; break;
    case ENOSPC:
    case EDQUOT: e.Kind = TIESysError::NoSpace; break;
    default: e.Kind = TIESysError::Other; break;
  }
  e.Text = std::strerror(err);
  return e;
}

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno. A null pointer just yields false.
bool Fail(TIESysError* error) {
  if (error) *error = ErrorOf(errno);
  return false;
}

TIEFileTime TimeOf(const timespec& t) { return {int64_t(t.tv_sec), int32_t(t.tv_nsec)}; }

}  // namespace

TIEFile::~TIEFile() { Close(); }

// The moved-from object is left closed, so its destructor does not close the descriptor now owned
// here.
TIEFile::TIEFile(TIEFile&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) {
  other.handle_ = kClosed;
}

TIEFile& TIEFile::operator=(TIEFile&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before being overwritten, or it would stay open with nothing
    // to close it. The self-check keeps a self-move from closing the descriptor it would keep.
    Close();
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = kClosed;
  }
  return *this;
}

bool TIEFile::Open(const std::string& path, TIEFileAccess access) {
  // Any previous descriptor is closed and the last error cleared, so Error() speaks only of this
  // open.
  Close();
  error_ = {};
  // O_CLOEXEC keeps the descriptor from passing to programs started with exec.
  int flags = O_CLOEXEC;
  switch (access) {
    case TIEFileAccess::Read: flags |= O_RDONLY; break;
    case TIEFileAccess::ReadWrite: flags |= O_RDWR; break;
    case TIEFileAccess::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TIEFileAccess::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  // 0666 is further reduced by the process umask, and applies only when the file is created.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error_ = ErrorOf(errno);
    return false;
  }
  // open() already fails with EISDIR for a folder opened with write access, but accepts one for
  // reading alone. The descriptor is therefore examined, and a folder is refused with IsFolder.
  if (access == TIEFileAccess::Read || access == TIEFileAccess::ReadWrite) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      error_ = ErrorOf(EISDIR);
      return false;
    }
  }
  handle_ = fd;
  return true;
}

bool TIEFile::Close() {
  // Closing a closed file succeeds, so the destructor and Open can call this unconditionally.
  if (handle_ == kClosed) return true;
  const int rc = ::close(int(handle_));
  // On Linux the descriptor is released even when close reports an error, so it is marked closed
  // either way and never closed twice.
  handle_ = kClosed;
  if (rc == 0) return true;
  error_ = ErrorOf(errno);
  return false;
}

int64_t TIEFile::Read(void* buffer, int64_t count) {
  if (count <= 0 || handle_ == kClosed) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // read may return fewer bytes than asked, so it loops. EINTR retries, 0 (end of file) stops, and
  // a failure stops with error_ set. For count 100, replies of 60 and then 0 return 60.
  while (done < count) {
    const ssize_t n = ::read(int(handle_), p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = ErrorOf(errno);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TIEFile::Write(const void* buffer, int64_t count) {
  if (count <= 0 || handle_ == kClosed) return 0;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(int(handle_), p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that transfers nothing makes no progress, so it ends the loop as NoSpace rather
      // than spinning.
      error_ = ErrorOf(n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  return done;
}

// pread leaves the descriptor's position where it was. Partial transfers advance offset and shrink
// count. End of file before count bytes, or a failure, returns false, and Error() is left as it
// was.
bool TIEFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(int(handle_), p, size_t(count), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool TIEFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pwrite(int(handle_), p, size_t(count), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}

int64_t TIEFile::Seek(int64_t offset, TIEFileSeek origin) {
  const int whence = origin == TIEFileSeek::Begin ? SEEK_SET : origin == TIEFileSeek::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(int(handle_), off_t(offset), whence);
  // When a seek is refused, for example because the resulting offset would be negative, a zero
  // move from the current place reports the unchanged position.
  if (r < 0) return ::lseek(int(handle_), 0, SEEK_CUR);
  return int64_t(r);
}

int64_t TIEFile::Size() const {
  struct stat st {};
  // A failure gives 0, the same as an empty file.
  if (::fstat(int(handle_), &st) != 0) return 0;
  return int64_t(st.st_size);
}

bool TIEFile::SetSize(int64_t size) {
  // ftruncate cuts the file or extends it with zero bytes, and leaves the position as it was.
  if (::ftruncate(int(handle_), off_t(size)) == 0) return true;
  error_ = ErrorOf(errno);
  return false;
}

bool IECreateTempFile(const std::string& folder, const std::string& prefix, TIEFile& file, std::string& name) {
  // Folder "/tmp" and prefix "ie" give "/tmp/ieXXXXXX". mkostemp replaces the six X's with random
  // characters and creates the file exclusively, retrying on a clash.
  std::string templ = folder;
  if (!templ.empty() && templ.back() != '/') templ += '/';
  templ += prefix + "XXXXXX";
  // mkostemp rewrites the template in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The name is kept after the unlink below, so it no longer names a file. The data lives on
  // through the descriptor until that is closed.
  name.assign(buf.data());
  ::unlink(buf.data());  // deleted on close
  // Whatever the target held is closed first, and the friend access lets the new descriptor go
  // straight into it.
  file.Close();
  file.handle_ = fd;
  file.error_ = {};
  return true;
}

std::string IETempFolder() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return (t && *t) ? t : "/tmp";
}

bool IEGetFileInfo(const std::string& path, TIEFileInfo& info, TIESysError* error) {
  struct stat st {};
  // stat follows symbolic links, so info describes what a link leads to.
  if (::stat(path.c_str(), &st) != 0) return Fail(error);
  info.IsFolder = S_ISDIR(st.st_mode);
  info.IsFile = S_ISREG(st.st_mode);
  info.Size = int64_t(st.st_size);
  info.Accessed = TimeOf(st.st_atim);
  info.Modified = TimeOf(st.st_mtim);
  return true;
}

bool IESetFileTimes(const std::string& path, TIEFileTime accessed, TIEFileTime modified, TIESysError* error) {
  // utimensat takes the access time first, then the modification time. Flags 0 make it follow
  // links.
  const timespec times[2] = {{time_t(accessed.Seconds), long(accessed.Nanoseconds)},
                             {time_t(modified.Seconds), long(modified.Nanoseconds)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
  return Fail(error);
}

bool IEReplaceFile(const std::string& from, const std::string& to, TIESysError* error) {
  // rename replaces the target in one step within a file system. Across file systems it fails with
  // EXDEV, which is reported as Other.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return Fail(error);
}

// Link-then-unlink refuses an existing target on file systems without an atomic no-replace rename.
bool IEMoveFileNoReplace(const std::string& from, const std::string& to, TIESysError* error) {
  // With RENAME_NOREPLACE an existing target gives EEXIST. EINVAL or ENOSYS mean the file system
  // or kernel lacks the flag or the call.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(error);
  // link also fails with EEXIST when to exists, giving the same refusal. After it succeeds, the
  // old name is removed so that only to remains.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail(error);
  ::unlink(from.c_str());
  return true;
}

bool IERemoveFile(const std::string& path, TIESysError* error) {
  if (::unlink(path.c_str()) == 0) return true;
  return Fail(error);
}

bool IEMakeFolder(const std::string& path, bool privateFolder, TIESysError* error) {
  // 0700 lets only the owner list or enter the folder. Either mode is further reduced by the
  // umask.
  if (::mkdir(path.c_str(), privateFolder ? 0700 : 0777) == 0) return true;
  return Fail(error);
}

// The mode goes to fopen unchanged; on Linux "b" has no effect.
std::FILE* IEOpenCFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
