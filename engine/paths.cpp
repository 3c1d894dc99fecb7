/*
 * Path text helpers built on the platform's delimiter test and file info, and output naming built
 * from those helpers. Every Extract function splits at the position LastComponentStart finds.
 * OutputFolderFor chooses the folder, NumberedOutputName finds a free "(n)" variant of a
 * candidate, and MakeOutputFileName joins the two. Also holds the table of readable extensions, a
 * colour-count label and an integer parser that skips commas.
 */
#include "engine/paths.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/system.h"

// IsSupportedImageExt compares a lowered extension against these entries, so each one must be
// lowercase and include its dot.
const char* const kReadableImageExts[39] = {
    ".tif", ".tiff", ".fax", ".g3n", ".g3f", ".jpg",   ".jpeg", ".jpe", ".pcx", ".bmp", ".dib",
    ".rle", ".ico",  ".cur", ".png", ".wmf", ".emf",   ".tga",  ".targa", ".vda", ".icb", ".vst",
    ".pix", ".pxm",  ".ppm", ".pgm", ".pbm", ".pnm",   ".pam",  ".jp2", ".j2k", ".jpc", ".j2c", ".avi",
    ".webp", ".heic", ".heif", ".avif", ".jxl",
};

namespace {

bool IsDelim(char c) { return IEIsPathDelim(c); }

// Returns the index just past the last delimiter, or 0 when there is none. For example, "a/b.jpg"
// gives 2.
size_t LastComponentStart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsDelim(path[i - 1])) return i;
  return 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool FileExists(const std::string& path) {
  TIEFileInfo info;
  // FileExists counts anything that is not a folder. RegularFileExists needs IsFile, so the two
  // can differ for other kinds of entry.
  return !path.empty() && IEGetFileInfo(path, info) && !info.IsFolder;
}

bool RegularFileExists(const std::string& path) {
  TIEFileInfo info;
  return !path.empty() && IEGetFileInfo(path, info) && info.IsFile;
}

bool DirectoryExists(const std::string& path) {
  TIEFileInfo info;
  return !path.empty() && IEGetFileInfo(path, info) && info.IsFolder;
}

std::string ExtractFileExt(const std::string& path) {
  size_t start = LastComponentStart(path);
  size_t dot = path.rfind('.');
  // A dot before the last component belongs to a folder, so "dir.v2/photo" gives "". "photo."
  // gives ".".
  if (dot == std::string::npos || dot < start) return "";
  return path.substr(dot);
}

std::string ExtractFileName(const std::string& path) { return path.substr(LastComponentStart(path)); }

std::string ExtractFilePath(const std::string& path) { return path.substr(0, LastComponentStart(path)); }

std::string RemoveFileExt(const std::string& path) { return path.substr(0, path.size() - ExtractFileExt(path).size()); }

std::string AddTrailingBackslash(const std::string& path) {
  if (path.empty() || IsDelim(path.back())) return path;
  return path + kPathDelim;
}

std::string OutputFolderFor(const std::string& sourcePath, const std::string& subfolder, const TAppSettings& settings) {
  // With output beside the source, both OutputFolder and subfolder are ignored.
  if (settings.OutputSameAsInput) return ExtractFilePath(sourcePath);
  std::string folder = AddTrailingBackslash(settings.OutputFolder);
  // Without KeepFolderTree, or with an empty or rooted subfolder, every output goes straight into
  // the output folder.
  if (!settings.KeepFolderTree || subfolder.empty() || IEIsRootedPath(subfolder)) return folder;
  size_t start = 0;
  while (start < subfolder.size()) {
    size_t end = start;
    while (end < subfolder.size() && !IsDelim(subfolder[end])) ++end;
    // Only a component exactly equal to ".." matches. So "a/../b" falls back to the output folder,
    // while "a..b" does not.
    if (subfolder.compare(start, end - start, "..") == 0) return folder;
    start = end + 1;
  }
  // Example: folder "out/" with subfolder "2019/summer" gives "out/2019/summer/".
  return AddTrailingBackslash(folder + subfolder);
}

std::string NumberedOutputName(const std::string& candidate, bool overwrite,
                               const std::function<bool(const std::string&)>& taken, int firstNumber,
                               const std::function<bool(const std::string&)>& claimed) {
  // Without a claimed callback, no name is claimed.
  auto isClaimed = [&](const std::string& p) { return claimed && claimed(p); };
  auto isTaken = [&](const std::string& p) {
    if (isClaimed(p)) return true;
    // The taken test is used only without overwrite; when no taken callback is given, it falls
    // back to FileExists.
    return overwrite ? false : taken ? taken(p) : FileExists(p);
  };
  // With overwrite, an existing file keeps its name unless another output of the run claims it.
  if (overwrite && !isClaimed(candidate)) return candidate;
  // A firstNumber above 1 skips the bare candidate even when it is free.
  if (firstNumber <= 1 && !isTaken(candidate)) return candidate;
  const std::string ext = ExtractFileExt(candidate);
  const std::string stem = candidate.substr(0, candidate.size() - ext.size());
  // Numbering starts at 1 even when firstNumber is 0 or negative. Example: with photo.jpg and
  // photo(1).jpg taken, the result is photo(2).jpg.
  for (int n = std::max(firstNumber, 1); n <= kMaxOutputNumber; ++n) {
    std::string numbered = stem + "(" + std::to_string(n) + ")" + ext;
    if (!isTaken(numbered)) return numbered;
  }
  throw ENoOutputName("No free output name for \"" + candidate + "\": every name up to (" +
                      std::to_string(kMaxOutputNumber) + ") is taken");
}

std::string MakeOutputFileName(const std::string& sourcePath, const std::string& outputExt, const TAppSettings& settings,
                               const std::function<bool(const std::string&)>& taken, const std::string& subfolder,
                               int firstNumber) {
  const std::string candidate = OutputFolderFor(sourcePath, subfolder, settings) +
                                RemoveFileExt(ExtractFileName(sourcePath)) + outputExt;
  return NumberedOutputName(candidate, settings.OverwriteFile, taken, firstNumber);
}

std::string SubfolderBelow(const std::string& path, const std::string& root) {
  const std::string folder = ExtractFilePath(path);
  const std::string prefix = AddTrailingBackslash(root);
  // The folder must be longer than the root, so a file directly in root gives "". The comparison
  // is byte by byte, so case and separators must match.
  if (prefix.empty() || folder.size() <= prefix.size() || folder.compare(0, prefix.size(), prefix) != 0) return "";
  return folder.substr(prefix.size());
}

std::string ColorCountText(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return "2";
    case 2: return "4";
    case 3: return "8";
    case 4: return "16";
    case 5: return "32";
    case 6: return "64";
    case 7: return "128";
    case 8: return "256";
    case 16: return "65,536";
    case 24: return "16 Million";
    case 32: return "32 Million";
    default: return "Unknown";
  }
}

bool IsSupportedImageExt(const std::string& ext) {
  const std::string e = Lower(ext);
  for (const char* x : kReadableImageExts)
    if (e == x) return true;
  return false;
}

// Commas are dropped anywhere, so "1,0,24" also gives 1024.
int32_t ParseIntIgnoringCommas(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != ',') s += c;
  size_t i = 0;
  bool neg = false;
  // Only one sign is taken. A sign alone, or an empty text, is rejected.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') throw std::invalid_argument("'" + text + "' is not a valid integer value");
    v = v * 10 + (s[i] - '0');
    // The check runs after every digit, so v stays far inside int64_t. INT32_MAX + 1 passes so
    // that "-2147483648" works; its positive form is rejected below.
    if (v > int64_t(INT32_MAX) + 1) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return int32_t(v);
}

std::string ProgramFolder() { return ExtractFilePath(IEProgramFile()); }
