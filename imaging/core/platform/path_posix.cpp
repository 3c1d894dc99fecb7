// Paths on Linux: names are bytes, taken as they are.
#include "imaging/core/platform/path.h"

extern const char kPathDelim = '/';

bool IEIsPathDelim(char c) { return c == '/'; }

bool IEIsRootedPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::filesystem::path IEPathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string IEPathToUtf8(const std::filesystem::path& path) { return path.string(); }
