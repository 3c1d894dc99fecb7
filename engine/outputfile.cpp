#include "engine/outputfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/paths.h"
#include "imaging/core/types.h"

namespace {

std::atomic<unsigned> g_counter{0};

std::string Expanded(const std::string& name) {
  std::error_code ec;
  auto p = std::filesystem::absolute(name, ec);
  return ec ? name : p.lexically_normal().string();
}

// Link-then-unlink refuses an existing target on file systems without an atomic no-replace rename.
int MoveNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

TOutputFile::TOutputFile(std::string finalPath) : final_(std::move(finalPath)) {
  const std::string folder = ExtractFilePath(final_);
  std::string name = ExtractFileName(final_);
  // Keep the temporary's name within the usual 255-byte limit whatever the final name's length.
  if (name.size() > 120) name = name.substr(0, 120);
  const std::string ext = ExtractFileExt(final_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned n = g_counter.fetch_add(1);
    temp_ = folder + "." + name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ext;
    int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (errno != EEXIST) break;
  }
  done_ = true;
  throw EFCreateError("Cannot create file \"" + Expanded(final_) + "\". " + std::strerror(errno));
}

TOutputFile::~TOutputFile() { Discard(); }

bool TOutputFile::HasContent() const {
  struct stat st;
  return ::stat(temp_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool TOutputFile::Commit(bool overwrite, std::string* error) {
  if (done_) return false;
  int rc = overwrite ? ::rename(temp_.c_str(), final_.c_str()) : MoveNoReplace(temp_.c_str(), final_.c_str());
  if (rc != 0) {
    if (error) *error = std::strerror(errno);
    Discard();
    return false;
  }
  done_ = true;
  return true;
}

void TOutputFile::Discard() {
  if (done_) return;
  ::unlink(temp_.c_str());
  done_ = true;
}
