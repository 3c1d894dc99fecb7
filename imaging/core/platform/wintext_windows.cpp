/*
 * Converts between the program's UTF-8 strings and the UTF-16 that the system calls take, gives
 * long paths their prefixed form, and turns system error codes into a kind and a text. Both
 * converters first ask for the needed length and then fill a buffer of exactly that size. Empty
 * input or a failed conversion gives an empty string. IEWidePath and IESysErrorOf are built on
 * these converters.
 */
#include "imaging/core/platform/wintext.h"

std::wstring IEWideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures; the second writes into a buffer of that measured size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string IEUtf8FromWide(const wchar_t* text, size_t length) {
  if (!text || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring IEWidePath(const std::string& utf8) {
  std::wstring wide = IEWideFromUtf8(utf8);
  // Folders are limited to MAX_PATH - 12 (room for an 8.3 name) without the prefix.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The first call returns the size needed including the terminator, and the second returns the
  // length written without it. A result of n or more means the path changed between the two calls,
  // and then the unprefixed form is kept.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // A network path such as \\server\share\a becomes \\?\UNC\server\share\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

TIESysError IESysErrorOf(DWORD code) {
  TIESysError e;
  switch (code) {
    case ERROR_SUCCESS: return e;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: e.Kind = TIESysError::NotFound; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: e.Kind = TIESysError::Exists; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: e.Kind = TIESysError::NoSpace; break;
    case kIEErrorIsFolder: e.Kind = TIESysError::IsFolder; break;
    default: e.Kind = TIESysError::Other; break;
  }
  wchar_t* text = nullptr;
  // The system allocates the text, and it is freed with LocalFree whether or not it could be used.
  // A code with no text gets "system error" followed by its number.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n > 0 && text) {
    e.Text = IEUtf8FromWide(text, n);
    // The system's texts end with a line break, and most with a full stop the callers add themselves.
    while (!e.Text.empty() && (e.Text.back() == '\n' || e.Text.back() == '\r' || e.Text.back() == ' ' || e.Text.back() == '.'))
      e.Text.pop_back();
  }
  if (text) LocalFree(text);
  if (e.Text.empty()) e.Text = "system error " + std::to_string(code);
  return e;
}
