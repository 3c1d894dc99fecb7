// Output naming and the path, text and folder helpers the run and the windows share.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/settings.h"
#include "imaging/core/platform/path.h"  // kPathDelim

// Raised when every numbered name of an output is taken.
class ENoOutputName : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Highest number tried by MakeOutputFileName: photo(1).jpg ... photo(32767).jpg.
inline constexpr int kMaxOutputNumber = 32767;

// True when something other than a folder exists at the path (what makes an output name taken).
bool FileExists(const std::string& path);
// True for a regular file (after links): what can be read as a source without blocking.
bool RegularFileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The folder of a source's output, with its trailing separator: the source's own folder or
// OutputFolder, there followed by subfolder when KeepFolderTree is set. A subfolder that is absolute
// or climbs with ".." is ignored: outputs never land outside the output folder.
std::string OutputFolderFor(const std::string& sourcePath, const std::string& subfolder, const TAppSettings& settings);

// Output path for a source: in OutputFolderFor, the source's name with outputExt, numbered "(n)"
// while taken unless OverwriteFile. `taken` decides whether a candidate is occupied (default:
// FileExists); numbering starts at firstNumber, for callers that know the lower numbers are taken.
// Throws ENoOutputName when (firstNumber) to (32767) are all taken.
std::string MakeOutputFileName(const std::string& sourcePath, const std::string& outputExt, const TAppSettings& settings,
                               const std::function<bool(const std::string&)>& taken = {},
                               const std::string& subfolder = "", int firstNumber = 1);

// candidate, or while it is taken candidate numbered "(n)" before its extension from firstNumber
// on. With overwrite only names `claimed` reports are numbered around (another output of the same
// run holds them); without it names `taken` (default: FileExists) or `claimed` reports. Throws
// ENoOutputName when (firstNumber) to (32767) are all taken.
std::string NumberedOutputName(const std::string& candidate, bool overwrite,
                               const std::function<bool(const std::string&)>& taken = {}, int firstNumber = 1,
                               const std::function<bool(const std::string&)>& claimed = {});

// The folder part of path below root ("2019/summer/"), "" when path's folder is root itself or not
// inside it. Both are compared as written.
std::string SubfolderBelow(const std::string& path, const std::string& root);

// Extension of the last path component, dot included, letter case kept ("" when none).
std::string ExtractFileExt(const std::string& path);
std::string ExtractFileName(const std::string& path);
// Folder part with its trailing separator ("" for a bare name).
std::string ExtractFilePath(const std::string& path);
std::string RemoveFileExt(const std::string& path);
// Appends the platform separator unless the text already ends in one; "" stays "".
std::string AddTrailingBackslash(const std::string& path);

// Colour-depth text for a bits-per-pixel value ("16 Million" for 24).
std::string ColorCountText(int bitsPerPixel);

// The readable extensions of the file dialogs and folder search, in order: the program's 32, the
// portable-map names .pnm and .pam, which the portable-map reader reads as well, and the newer photo
// and web types (WebP, HEIC/HEIF, AVIF, JPEG XL).
extern const char* const kReadableImageExts[39];
bool IsSupportedImageExt(const std::string& ext);

// Standard per-user folders: "AppData" (configuration) and "Personal" (documents). Never fails:
// unknown names and missing folders give the home folder, else "/" (Linux: XDG's folders), or
// "C:\\" (Windows: the known folders).
std::string GetShellFolder(const std::string& name);

// "1,024" -> 1024. Throws std::invalid_argument when the rest is not a 32-bit integer.
int32_t ParseIntIgnoringCommas(const std::string& text);

// The folder of the running executable, with its trailing separator.
std::string ProgramFolder();
