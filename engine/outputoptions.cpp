/*
 * Reads and writes the output options as INI keys, and converts byte sizes between text and
 * numbers. On write, a text field is quoted when its edges would be trimmed or already hold a
 * quote; on read, that quoting is taken off again. Choices are read as integers and kept only
 * inside their range, so a bad stored value leaves the field as it was. ParseByteSize and
 * ByteSizeText do not use the INI helpers.
 */
#include "engine/outputoptions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/inifile.h"

namespace {

// INI values are trimmed; a text that starts or ends with a space (a replacement " ") or with a
// quote is stored in quotes, which reading takes off again.
std::string Quoted(const std::string& s) {
  // An empty text is written bare, because there is no edge to protect.
  if (s.empty()) return s;
  auto edge = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
  // Example: " " is written as "\" \"". A text that starts with a quote, such as "\"a", is written
  // as "\"\"a\"", and reading removes exactly one layer.
  return edge(s.front()) || edge(s.back()) ? "\"" + s + "\"" : s;
}

std::string Unquoted(const std::string& s) {
  // Only a matching pair of quotes at both ends is removed. A lone quote, or a quote at one end
  // only, stays part of the text.
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

void ReadText(const TIniDocument& ini, const std::string& section, const char* key, std::string& field) {
  // A missing key leaves the field alone. A key that is present but empty sets the field to "".
  if (ini.HasKey(section, key)) field = Unquoted(ini.ReadString(section, key, ""));
}

template <typename T>
void ReadChoice(const TIniDocument& ini, const std::string& section, const char* key, int32_t hi, T& field) {
  // INT32_MIN marks a missing key. It is negative, so no valid choice is mistaken for it.
  constexpr int32_t kNone = INT32_MIN;
  const int32_t v = ini.ReadInteger(section, key, kNone);
  // A value below 0 or above hi is ignored. For example, NameCase=3 keeps the current case.
  if (v != kNone && v >= 0 && v <= hi) field = T(v);
}

}  // namespace

void ReadOutputOptions(const TIniDocument& ini, const std::string& section, TOutputOptions& o) {
  ReadText(ini, section, "NamePattern", o.NamePattern);
  ReadText(ini, section, "NameFind", o.NameFind);
  ReadText(ini, section, "NameReplace", o.NameReplace);
  ReadChoice(ini, section, "NameCase", 2, o.NameCase);
  ReadText(ini, section, "OutputSubfolder", o.Subfolder);
  ReadChoice(ini, section, "OutputFileDate", 2, o.FileDate);
  // Starting at -1 means a missing or negative MaxOutputSize leaves MaxSize unchanged.
  int32_t size = -1;
  ReadChoice(ini, section, "MaxOutputSize", INT32_MAX, size);
  if (size >= 0) o.MaxSize = size;
}

void WriteOutputOptions(const TOutputOptions& o, TIniDocument& ini, const std::string& section) {
  ini.WriteString(section, "NamePattern", Quoted(o.NamePattern));
  ini.WriteString(section, "NameFind", Quoted(o.NameFind));
  ini.WriteString(section, "NameReplace", Quoted(o.NameReplace));
  ini.WriteInteger(section, "NameCase", int32_t(o.NameCase));
  ini.WriteString(section, "OutputSubfolder", Quoted(o.Subfolder));
  ini.WriteInteger(section, "OutputFileDate", int32_t(o.FileDate));
  // The key holds a 32-bit integer, so a limit above INT32_MAX is saved as INT32_MAX.
  ini.WriteInteger(section, "MaxOutputSize", int32_t(o.MaxSize > INT32_MAX ? INT32_MAX : o.MaxSize));
}

int64_t ParseByteSize(const std::string& text) {
  const std::string bad = "'" + text + "' is not a size (500k, 2M, 1.5MB or bytes)";
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  if (i == 0) throw std::invalid_argument(bad);
  const std::string number = text.substr(0, i);
  // A second dot, or a dot with no digit, is rejected. "1." is accepted and reads as 1.
  if (number.find('.') != number.rfind('.') || number == ".") throw std::invalid_argument(bad);
  std::string unit;
  for (char c : text.substr(i))
    if (c != ' ') unit += char(std::tolower(static_cast<unsigned char>(c)));
  double scale;
  if (unit.empty() || unit == "b") scale = 1;
  else if (unit == "k" || unit == "kb" || unit == "kib") scale = 1024;
  else if (unit == "m" || unit == "mb" || unit == "mib") scale = 1024.0 * 1024;
  else if (unit == "g" || unit == "gb" || unit == "gib") scale = 1024.0 * 1024 * 1024;
  else throw std::invalid_argument(bad);
  // The size is rounded down to whole bytes. "1.5M" gives 1572864, and "0.5k" gives 512.
  const double bytes = std::floor(std::stod(number) * scale);
  // "3G" is 3221225472, which is above INT32_MAX, so it is rejected.
  if (!(bytes <= double(INT32_MAX))) throw std::invalid_argument("'" + text + "' is more than 2 GB");
  // A fraction of a byte ("1.5", "1.5b") is rejected. This check comes after the size check, so a
  // huge fractional byte count reports the size problem.
  if (scale == 1 && number.find('.') != std::string::npos) throw std::invalid_argument(bad);
  return int64_t(bytes);
}

std::string ByteSizeText(int64_t bytes) {
  // Values under 1024 are shown in bytes: 1 gives "1 byte" and 900 gives "900 bytes".
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const bool mega = bytes >= 1024 * 1024;
  // The switch to MB happens at 1048576 bytes; anything smaller is shown in KB.
  const double v = double(bytes) / (mega ? 1024.0 * 1024 : 1024.0);
  char text[32];
  // One decimal, left out when it is 0; values round down, so a size under a limit never shows
  // as the limit or above it.
  const double tenths = std::floor(v * 10);
  // 1536 gives v 1.5 and tenths 15, so "1.5 KB". 512000 gives tenths 5000, so "500 KB" with no
  // decimal.
  if (std::fmod(tenths, 10) == 0) std::snprintf(text, sizeof text, "%.0f", tenths / 10);
  else std::snprintf(text, sizeof text, "%.1f", tenths / 10);
  return std::string(text) + (mega ? " MB" : " KB");
}
