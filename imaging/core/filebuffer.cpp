#include "imaging/core/filebuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/types.h"

TIEFileBuffer::~TIEFileBuffer() { Close(); }

void TIEFileBuffer::Create(const std::string& folder, int64_t size) {
  Close();
  std::string dir = folder;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = (t && *t) ? t : "/tmp";
  }
  if (dir.back() != '/') dir += '/';
  std::string templ = dir + "IMGXXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) throw EInOutError("Unable to create " + templ);
  name_.assign(buf.data());
  ::unlink(buf.data());  // delete on close
  if (::ftruncate(fd, off_t(size)) != 0) {
    ::close(fd);
    throw EInOutError("Unable to create " + name_);
  }
  fd_ = fd;
  size_ = size;
}

void TIEFileBuffer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool TIEFileBuffer::ReadAt(int64_t offset, void* data, int64_t count) {
  auto* p = static_cast<uint8_t*>(data);
  while (count > 0) {
    ssize_t n = ::pread(fd_, p, size_t(count), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool TIEFileBuffer::WriteAt(int64_t offset, const void* data, int64_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t n = ::pwrite(fd_, p, size_t(count), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= n;
  }
  return true;
}
