#include "engine/filedates.h"

#include "engine/namepattern.h"
#include "imaging/core/params.h"
#include "imaging/core/platform/file.h"

namespace {

// Both times of a file, to the nanosecond where the file system keeps them. "" or the system's reason.
std::string SetFileTimes(const std::string& path, TIEFileTime accessed, TIEFileTime modified) {
  TIESysError error;
  return IESetFileTimes(path, accessed, modified, &error) ? "" : error.Text;
}

}  // namespace

std::string ApplyFileDate(const std::string& path, TFileDate rule, const std::string& sourcePath,
                          const TIOParamsVals& sourceParams) {
  if (rule == TFileDate::Written) return "";
  TIEFileInfo source;
  TIESysError error;
  if (!IEGetFileInfo(sourcePath, source, &error)) return "the source's dates cannot be read: " + error.Text;
  // The date taken is a local time without a zone, as cameras write it; the source's times when
  // the picture has none.
  std::tm taken{};
  if (rule == TFileDate::SourceModified || !ParseExifDateTime(sourceParams.Exif.DateTimeOriginal, taken))
    return SetFileTimes(path, source.Accessed, source.Modified);
  const std::time_t t = std::mktime(&taken);
  if (t == std::time_t(-1)) return "the date taken cannot be set as a file time";
  const TIEFileTime at{int64_t(t), 0};
  return SetFileTimes(path, at, at);
}
