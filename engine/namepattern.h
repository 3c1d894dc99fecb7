// Output-name patterns: plain text with tokens, expanded once for each source.
//
//   {name}               the source's name without its extension (after find/replace)
//   {ext}                the source's extension without the dot
//   {n}, {n:0001}        the row's place in the whole list, counted from the digits' value (1 when
//                        none), at least as many digits as given (zeros in front)
//   {folder}             the name of the source's folder
//   {w}, {h}             width and height of the written picture (after resize and quarter turns)
//   {date}, {date:FMT}   the date taken (EXIF DateTimeOriginal, else the file's modification time)
//   {today}, {today:FMT} the day of the run
//   {{, }}               a brace
//
// FMT takes strftime's conversions (%Y, %m, %d, %H, %M, %S, %b ...); %Y-%m-%d when none is given.
// A "/" in the pattern (or made by a format) starts a sub-folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What a pattern is expanded from.
struct TNameValues {
  std::string Name;    // the source's name without extension
  std::string Ext;     // the source's extension without the dot
  std::string Folder;  // the name of the source's folder
  int64_t Position = 0;  // the row's place in the list, from 0
  int32_t Width = 0, Height = 0;
  bool HasTaken = false;
  std::tm Taken{};  // local time
  std::tm Today{};
};

class TNamePattern {
 public:
  TNamePattern() = default;
  // Throws std::invalid_argument saying what is wrong and where ("unknown token {foo}").
  explicit TNamePattern(const std::string& text);

  bool Empty() const { return parts_.empty(); }
  // The tokens that need the file's header: the picture's size, the date taken.
  bool UsesSize() const { return usesSize_; }
  bool UsesDateTaken() const { return usesTaken_; }

  std::string Expand(const TNameValues& v) const;

 private:
  enum class Kind : uint8_t { Text, Name, Ext, Counter, Folder, Width, Height, Taken, Today };
  struct Part {
    Kind kind = Kind::Text;
    std::string text;  // the literal text, or the date format
    int64_t start = 1;
    int width = 1;
  };
  std::vector<Part> parts_;
  bool usesSize_ = false, usesTaken_ = false;
};

// "2019:07:14 18:03:22" (EXIF's form) to a local time; false for a text that is no such date
// (cameras without a clock write zeros or blanks).
bool ParseExifDateTime(const std::string& text, std::tm& out);

// Every occurrence of find in text replaced (left to right, not rescanned); an empty find leaves it.
std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replace);

// ASCII letters in lower (lower) or upper case.
std::string ChangeCase(std::string text, bool lower);

// A relative path made safe to append to a folder: empty, "." and ".." parts dropped, so that it
// never climbs out of the folder. For a file (not isFolder) "" when its last part is dropped; a
// folder comes back with a trailing "/" unless it is "".
std::string SafeRelativePath(const std::string& path, bool isFolder = false);
