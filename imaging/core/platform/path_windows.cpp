// Paths on Windows: UTF-8 inside, UTF-16 for the library and the system.
#include "imaging/core/platform/path.h"
#include "imaging/core/platform/wintext.h"

extern const char kPathDelim = '\\';

bool IEIsPathDelim(char c) { return c == '\\' || c == '/'; }

bool IEIsRootedPath(const std::string& path) {
  return (!path.empty() && IEIsPathDelim(path[0])) || (path.size() >= 2 && path[1] == ':');
}

std::filesystem::path IEPathFromUtf8(const std::string& utf8) { return std::filesystem::path(IEWideFromUtf8(utf8)); }

std::string IEPathToUtf8(const std::filesystem::path& path) { return IEUtf8FromWide(path.native()); }
