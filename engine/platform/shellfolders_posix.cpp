// The per-user folders on Linux: XDG's configuration home and documents folder.
#include <cstdlib>
#include <fstream>

#include "engine/paths.h"

namespace {

// HOME counts only when it is absolute; otherwise the result is the root "/".
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  return "/";
}

// Drops trailing slashes but keeps a lone "/": "/home/u//" becomes "/home/u", and "/" stays "/".
std::string StripTrailingDelims(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An absolute XDG_CONFIG_HOME wins, then "$HOME/.config"; the result is "" when neither variable
// is absolute.
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return StripTrailingDelims(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return StripTrailingDelims(std::string(home) + "/.config");
  return "";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: "$HOME/..." or an absolute path; "" when absent.
std::string DocumentsFromUserDirs() {
  std::string cfg = ConfigHome();
  if (cfg.empty()) return "";
  std::ifstream in(cfg + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find_first_not_of(" \t");
    // 18 is the length of "XDG_DOCUMENTS_DIR=". Leading blanks are skipped, and the first matching
    // line decides the result even when its value is refused.
    if (p == std::string::npos || line.compare(p, 18, "XDG_DOCUMENTS_DIR=") != 0) continue;
    std::string v = line.substr(p + 18);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A "$HOME" prefix is replaced by the variable: "$HOME/Docs" with HOME=/home/u gives
    // "/home/u/Docs".
    if (v.rfind("$HOME", 0) == 0) {
      const char* home = std::getenv("HOME");
      if (!home || *home != '/') return "";
      v = std::string(home) + v.substr(5);
    }
    // A relative value, or one left empty after the quotes are removed, is refused.
    if (v.empty() || v[0] != '/') return "";
    return StripTrailingDelims(v);
  }
  return "";
}

}  // namespace

std::string GetShellFolder(const std::string& name) {
  std::string result;
  if (name == "AppData") {
    result = ConfigHome();
  } else if (name == "Personal") {
    result = DocumentsFromUserDirs();
    // Without a usable entry, "~/Documents" is taken only if it exists.
    if (result.empty()) {
      std::string docs = HomeFolder() + "/Documents";
      if (DirectoryExists(docs)) result = docs;
    }
  }
  // Unknown names and empty results fall back to the home folder.
  return result.empty() ? HomeFolder() : result;
}
