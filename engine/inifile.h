// An INI text held in memory: sections of key=value lines. Lookups ignore letter case and take the
// first match; writes change a key in place or append it, keeping every other line as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIniDocument {
 public:
  TIniDocument() = default;
  explicit TIniDocument(const std::string& text) { SetText(text); }

  // Lines end in LF, CR LF or CR; a leading UTF-8 byte-order mark is dropped.
  void SetText(const std::string& text);
  std::string Text() const;  // LF line ends

  // Reads a file; a missing file gives an empty document (false). Other errors throw.
  bool LoadFromFile(const std::string& path);
  // Writes through a temporary file renamed into place; throws std::runtime_error on failure.
  void SaveToFile(const std::string& path) const;

  bool HasSection(const std::string& section) const;
  bool HasKey(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A missing key or a value that is not a decimal 32-bit integer gives def.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // True for any integer other than 0; otherwise as ReadInteger.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Line breaks inside values become spaces so that a value can never start a new key.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

 private:
  struct Line {
    std::string raw;      // the text as read or written
    std::string section;  // for section lines: the name
    std::string key;      // for key lines: the trimmed key
    size_t valueStart = 0;  // for key lines: where the value begins in raw
  };
  // Index of the first section line with that name, or npos.
  size_t FindSection(const std::string& section) const;
  // Index of the key's line in the first such section, or npos.
  size_t FindKey(const std::string& section, const std::string& key) const;
  static Line ParseLine(const std::string& raw);

  std::vector<Line> lines_;
};
