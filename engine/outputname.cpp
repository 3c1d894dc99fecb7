/*
 * Turns one source row into the path its output asks for. TOutputNaming parses the pattern and
 * fixes today's date and the cleaned sub-folder once. Requested then builds each row's path,
 * either by the plain rule or by expanding the pattern, and reads the source's header only when
 * the pattern needs the size or the date. DateTaken supplies the value of the date token.
 */
#include "engine/outputname.h"

#include <utility>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/system.h"

namespace {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  IELocalTime(t, out);
  return out;
}

// The name of the folder that holds the source ("" for the root).
std::string FolderName(const std::string& folder) {
  std::string f = folder;
  while (!f.empty() && f.back() == kPathDelim) f.pop_back();
  return ExtractFileName(f);
}

}  // namespace

// Parsing the pattern here means a bad pattern throws before any row is named.
TOutputNaming::TOutputNaming(const TAppSettings& settings, const std::string& outputExt, const TNamingContext& context)
    : settings_(settings), placed_(settings), ext_(outputExt), context_(context) {
  const TOutputOptions& o = settings.OutputOptions;
  if (!o.NamePattern.empty()) pattern_ = TNamePattern(o.NamePattern);
  // A context Today of 0 means now; fixing the day once gives every row of a run the same {today}.
  today_ = LocalTime(context.Today ? context.Today : std::time(nullptr));
  subfolder_ = SafeRelativePath(o.Subfolder, true);
  // With a separate output folder, the sub-folder is joined to that folder once, in placed_. With
  // outputs beside their sources, Requested appends it for each row instead.
  if (!subfolder_.empty() && !settings.OutputSameAsInput)
    placed_.OutputFolder = AddTrailingBackslash(settings.OutputFolder) + subfolder_;
}

std::string TOutputNaming::Requested(const TFileRow& row, int64_t position) const {
  const std::string sourcePath = AddTrailingBackslash(row.Path) + row.FileName;
  const TOutputOptions& o = settings_.OutputOptions;
  // Without renaming, the unaltered settings_ and the source's own name are used.
  if (!o.RenamesOutputs())
    return OutputFolderFor(sourcePath, row.Subfolder, settings_) + RemoveFileExt(row.FileName) + ext_;

  std::string folder = OutputFolderFor(sourcePath, row.Subfolder, placed_);
  if (settings_.OutputSameAsInput) folder += subfolder_;

  TNameValues v;
  v.Name = ReplaceAll(RemoveFileExt(row.FileName), o.NameFind, o.NameReplace);
  const std::string ext = ExtractFileExt(row.FileName);
  v.Ext = ext.empty() ? ext : ext.substr(1);
  v.Folder = FolderName(row.Path);
  v.Position = position;
  v.Today = today_;
  if (ReadsHeader()) {
    TImageIO header;
    header.ReadFileParams(sourcePath);
    const TIOParamsVals& p = header.Params;
    if (pattern_.UsesSize() && p.FileType != 0 && p.Width > 0 && p.Height > 0) {
      // Runs read photos upright.
      const bool turned = p.Orientation >= 5 && p.Orientation <= 8;
      int32_t w = turned ? p.Height : p.Width, h = turned ? p.Width : p.Height;
      if (context_.OutputSize) {
        const TIESize s = context_.OutputSize(w, h);
        w = s.Width;
        h = s.Height;
      }
      v.Width = w;
      v.Height = h;
    }
    if (pattern_.UsesDateTaken()) v.HasTaken = DateTaken(p, sourcePath, v.Taken);
  }
  // An empty pattern keeps the source name after find/replace.
  std::string name = pattern_.Empty() ? v.Name : pattern_.Expand(v);
  if (o.NameCase != TNameCase::AsIs) name = ChangeCase(std::move(name), o.NameCase == TNameCase::Lower);
  // Cleaning after the case change drops empty, "." and ".." parts. "{folder}/{name}" for a source
  // at the root gives just the name, and a pattern ending in "/" gives nothing and throws.
  name = SafeRelativePath(name);
  if (name.empty()) throw ENoOutputName("The name pattern gives no file name for \"" + sourcePath + "\"");
  return folder + name + ext_;
}

bool DateTaken(const TIOParamsVals& params, const std::string& path, std::tm& out) {
  if (ParseExifDateTime(params.Exif.DateTimeOriginal, out)) return true;
  TIEFileInfo info;
  // Returns false only when there is neither a parsable EXIF date nor readable file information.
  if (!IEGetFileInfo(path, info)) return false;
  out = LocalTime(std::time_t(info.Modified.Seconds));
  return true;
}
