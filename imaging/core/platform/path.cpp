/*
 * Makes a UTF-8 path absolute and lexically normal, and returns it unchanged when that fails.
 */
#include "imaging/core/platform/path.h"

std::string IEAbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(IEPathFromUtf8(path), ec);
  return ec ? path : IEPathToUtf8(p.lexically_normal());
}
