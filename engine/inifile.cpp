/*
 * Keeps an INI text as its lines, each with its raw text and its parsed section name, or its key
 * and value offset. Reads find the first section of the given name, then a key among the lines up
 * to the next header, both matched without regard to ASCII case. Writes replace a key's whole line
 * or insert a new one, so comments and layout elsewhere survive. Loading caps the size, and saving
 * writes a temporary file that then replaces the target.
 */
#include "engine/inifile.h"

#include <cctype>
#include <climits>
#include <stdexcept>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/system.h"

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool ParseInt32(const std::string& text, int32_t& out) {
  std::string s = Trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stopping past INT32_MAX + 1, the size of INT32_MIN, lets "-2147483648" pass while
    // "2147483648" fails the range check below. A lone sign, inner spaces and other characters
    // fail.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = int32_t(v);
  return true;
}

}  // namespace

TIniDocument::Line TIniDocument::ParseLine(const std::string& raw) {
  Line l;
  l.raw = raw;
  std::string t = Trim(raw);
  if (t.empty() || t[0] == ';' || t[0] == '#') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) l.section = Trim(t.substr(1, close - 1));
    // An unclosed "[abc" lands here too; the non-empty placeholder still ends the previous section
    // for FindKey.
    if (l.section.empty()) l.section = std::string(1, '\0');  // "[]" still ends the previous section
    return l;
  }
  // Split at the first '=', so a value may contain '='; a line with an empty key is never matched.
  size_t eq = raw.find('=');
  if (eq == std::string::npos) return l;
  l.key = Trim(raw.substr(0, eq));
  l.valueStart = eq + 1;
  return l;
}

void TIniDocument::SetText(const std::string& text) {
  lines_.clear();
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    lines_.push_back(ParseLine(text.substr(i, end - i)));
    i = end;
    // CR LF is one break, and a lone CR or LF is one each: a, CR, LF, b gives two lines, while a,
    // LF, LF, b gives three.
    if (i < text.size()) i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  }
}

std::string TIniDocument::Text() const {
  std::string out;
  for (const Line& l : lines_) {
    // Every line is written with LF, so CR LF files come back with LF endings and a final newline.
    out += l.raw;
    out += '\n';
  }
  return out;
}

bool TIniDocument::LoadFromFile(const std::string& path) {
  TIEFile file;
  if (!file.Open(path, TIEFileAccess::Read)) {
    // A missing file empties the document and returns false; any other open failure throws.
    if (file.Error().Kind == TIESysError::NotFound) {
      lines_.clear();
      return false;
    }
    throw std::runtime_error("Cannot read \"" + path + "\". " + file.Error().Text);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const int64_t n = file.Read(buf, sizeof buf);
    if (file.Error()) throw std::runtime_error("Cannot read \"" + path + "\". " + file.Error().Text);
    if (n == 0) break;
    // Settings files are a few hundred bytes; anything huge is not ours.
    if (data.size() + size_t(n) > (16u << 20)) throw std::runtime_error("Cannot read \"" + path + "\". File too large");
    data.append(buf, size_t(n));
  }
  SetText(data);
  return true;
}

// Written beside the file, then moved over it in one step: a crash leaves the old file or the new.
void TIniDocument::SaveToFile(const std::string& path) const {
  // The process id keeps two processes saving the same path off each other's temporary file.
  const std::string tmp = path + ".tmp-" + std::to_string(IEProcessId());
  TIEFile file;
  if (!file.Open(tmp, TIEFileAccess::CreateReadWrite))
    throw std::runtime_error("Cannot create file \"" + path + "\". " + file.Error().Text);
  const std::string text = Text();
  if (file.Write(text.data(), int64_t(text.size())) != int64_t(text.size())) {
    const std::string why = file.Error().Text;
    file.Close();
    IERemoveFile(tmp);
    throw std::runtime_error("Cannot write file \"" + path + "\". " + why);
  }
  TIESysError error;
  // A failed close counts as a failed write; the temporary file replaces path only after a clean
  // close.
  if (!file.Close()) error = file.Error();
  else IEReplaceFile(tmp, path, &error);
  if (error) {
    IERemoveFile(tmp);
    throw std::runtime_error("Cannot write file \"" + path + "\". " + error.Text);
  }
}

size_t TIniDocument::FindSection(const std::string& section) const {
  // The first matching section wins; a later one of the same name is never searched.
  for (size_t i = 0; i < lines_.size(); ++i)
    if (!lines_[i].section.empty() && SameText(lines_[i].section, section)) return i;
  return std::string::npos;
}

size_t TIniDocument::FindKey(const std::string& section, const std::string& key) const {
  size_t s = FindSection(section);
  if (s == std::string::npos) return s;
  for (size_t i = s + 1; i < lines_.size() && lines_[i].section.empty(); ++i)
    if (!lines_[i].key.empty() && SameText(lines_[i].key, key)) return i;
  return std::string::npos;
}

bool TIniDocument::HasSection(const std::string& section) const { return FindSection(section) != std::string::npos; }

bool TIniDocument::HasKey(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != std::string::npos;
}

std::string TIniDocument::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  size_t i = FindKey(section, key);
  if (i == std::string::npos) return def;
  // A key with nothing after '=' returns "", not def.
  return Trim(lines_[i].raw.substr(lines_[i].valueStart));
}

int32_t TIniDocument::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  size_t i = FindKey(section, key);
  int32_t v;
  // A value that is not a whole int32 gives def, just like a missing key.
  if (i == std::string::npos || !ParseInt32(lines_[i].raw.substr(lines_[i].valueStart), v)) return def;
  return v;
}

bool TIniDocument::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero number is true; text such as "yes" gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniDocument::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // Line breaks become spaces, so a value cannot split into extra lines when it is read back.
  std::string v = value;
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string k = Trim(key);
  const std::string raw = k + "=" + v;
  size_t at = FindKey(section, k);
  if (at != std::string::npos) {
    // The whole line becomes key=value, so the old spacing around '=' is not kept.
    lines_[at] = ParseLine(raw);
    return;
  }
  size_t s = FindSection(section);
  if (s == std::string::npos) {
    // A new section goes at the end, after a blank line unless the text already ends in one.
    if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(ParseLine(""));
    lines_.push_back(ParseLine("[" + section + "]"));
    lines_.push_back(ParseLine(raw));
    return;
  }
  // After the section's last non-blank line, so a blank line before the next section stays there.
  size_t insert = s + 1;
  for (size_t i = s + 1; i < lines_.size() && lines_[i].section.empty(); ++i)
    if (!Trim(lines_[i].raw).empty()) insert = i + 1;
  // With a header, "a=1", a blank line and "[b]", insert is the blank line's index: the new key
  // follows a=1 and the blank line moves down.
  lines_.insert(lines_.begin() + std::ptrdiff_t(insert), ParseLine(raw));
}

void TIniDocument::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniDocument::WriteBool(const std::string& section, const std::string& key, bool value) {
  // Written as 1 or 0, which ReadBool reads back.
  WriteString(section, key, value ? "1" : "0");
}
