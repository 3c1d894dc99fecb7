// The per-user folders on Windows: the known folders (roaming application data, Documents).
#include "imaging/core/platform/wintext.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "engine/paths.h"

namespace {

// The path buffer is freed on every path, because CoTaskMemFree accepts null; a failed lookup
// leaves the result empty.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) result = IEUtf8FromWide(path, wcslen(path));
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::string GetShellFolder(const std::string& name) {
  std::string result;
  if (name == "AppData") result = KnownFolder(FOLDERID_RoamingAppData);
  else if (name == "Personal") result = KnownFolder(FOLDERID_Documents);
  // An empty result, from a failed lookup or an unknown name, becomes "C:\\".
  return result.empty() ? "C:\\" : result;
}
