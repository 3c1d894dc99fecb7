#include "engine/filedates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/namepattern.h"
#include "imaging/core/params.h"

std::string SetFileTimes(const std::string& path, const timespec& accessed, const timespec& modified) {
  const timespec times[2] = {accessed, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return "";
  return std::strerror(errno);
}

std::string ApplyFileDate(const std::string& path, TFileDate rule, const std::string& sourcePath,
                          const TIOParamsVals& sourceParams) {
  if (rule == TFileDate::Written) return "";
  struct stat st;
  if (::stat(sourcePath.c_str(), &st) != 0) return std::string("the source's dates cannot be read: ") + std::strerror(errno);
  // The date taken is a local time without a zone, as cameras write it; the source's times when
  // the picture has none.
  std::tm taken{};
  if (rule == TFileDate::SourceModified || !ParseExifDateTime(sourceParams.Exif.DateTimeOriginal, taken))
    return SetFileTimes(path, st.st_atim, st.st_mtim);
  const std::time_t t = std::mktime(&taken);
  if (t == std::time_t(-1)) return "the date taken cannot be set as a file time";
  const timespec at{t, 0};
  return SetFileTimes(path, at, at);
}
