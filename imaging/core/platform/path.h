// Paths: UTF-8 inside the program, the system's own form at its calls.
#pragma once

#include <filesystem>
#include <string>

// The separator paths are built with ('/', or '\\' on Windows); Windows takes '/' as well.
extern const char kPathDelim;
bool IEIsPathDelim(char c);
// A path that names its place without the working folder: "/x"; on Windows also "\\x" and "C:".
bool IEIsRootedPath(const std::string& path);

// The library's path for a UTF-8 name, and back. Never through the system's narrow code page.
std::filesystem::path IEPathFromUtf8(const std::string& utf8);
std::string IEPathToUtf8(const std::filesystem::path& path);

// The path made absolute and lexically normal; the path itself when that cannot be done.
std::string IEAbsolutePath(const std::string& path);
