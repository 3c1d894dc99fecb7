/*
 * Turns paths into list rows and searches folder trees for files by extension. FindFiles and
 * WalkFiles both walk depth first over a stack of pending folders, with a cancel flag and a
 * per-folder error callback. FindFiles collects everything and sorts it at the end, while
 * WalkFiles reports each folder's files as soon as that folder is read. TFileListBuilder pairs its
 * rows with a set of folder-plus-name keys.
 */
#include "engine/filelist.h"

#include <algorithm>
#include <filesystem>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "imaging/core/platform/path.h"

namespace fs = std::filesystem;

TFileRow SplitFileRow(const std::string& path, const std::string& searchRoot) {
  // The sub-folder part stays empty without a search root.
  return {ExtractFileName(path), ExtractFilePath(path), searchRoot.empty() ? "" : SubfolderBelow(path, searchRoot)};
}

std::vector<std::string> FindFiles(const std::string& folder, const std::function<bool(const std::string& ext)>& accept,
                                   const std::atomic<bool>* cancel,
                                   const std::function<void(const std::string& path, const std::string& reason)>& onError) {
  std::vector<std::string> found;
  // One folder at a time, so that an unreadable folder costs only its own entries.
  std::vector<fs::path> pending{IEPathFromUtf8(folder)};
  while (!pending.empty() && !(cancel && cancel->load())) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (cancel && cancel->load()) break;
      std::error_code typeEc;
      const fs::directory_entry& e = *it;
      // is_symlink tests the link itself and is_regular_file tests its target, so a link to a file
      // is listed while a link to a folder is neither entered nor listed. An entry whose type
      // cannot be read fails every test.
      if (e.is_symlink(typeEc)) {
        if (e.is_regular_file(typeEc) && accept(ExtractFileExt(IEPathToUtf8(e.path().filename()))))
          found.push_back(IEPathToUtf8(e.path()));
      } else if (e.is_directory(typeEc)) {
        pending.push_back(e.path());
      } else if (e.is_regular_file(typeEc) && accept(ExtractFileExt(IEPathToUtf8(e.path().filename())))) {
        found.push_back(IEPathToUtf8(e.path()));
      }
    }
    // A failed read ends this folder only; what it yielded before the failure stays in found.
    if (ec && onError) onError(IEPathToUtf8(dir), ec.message());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void WalkFiles(const std::string& folder, const std::function<bool(const std::string& ext)>& accept,
               const std::atomic<bool>* cancel, const std::function<void(const std::string& path)>& onFound,
               const std::function<void(const std::string& path, const std::string& reason)>& onError) {
  auto stopped = [cancel] { return cancel && cancel->load(); };
  std::vector<fs::path> pending{IEPathFromUtf8(folder)};
  while (!pending.empty() && !stopped()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> files, folders;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end && !stopped(); it.increment(ec)) {
      std::error_code typeEc;
      const fs::directory_entry& e = *it;
      // Links to folders are not entered: they can loop.
      if (!e.is_symlink(typeEc) && e.is_directory(typeEc)) folders.push_back(e.path());
      else if (e.is_regular_file(typeEc) && accept(ExtractFileExt(IEPathToUtf8(e.path().filename()))))
        files.push_back(e.path());
    }
    if (ec && onError) onError(IEPathToUtf8(dir), ec.message());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      // Checked before each report, so a stop takes effect between two files.
      if (stopped()) return;
      onFound(IEPathToUtf8(f));
    }
    // For subfolders a and b the stack gets b then a, so a and its whole subtree come before b.
    std::sort(folders.begin(), folders.end(), std::greater<>());  // popped from the back: name order
    for (fs::path& f : folders) pending.push_back(std::move(f));
  }
}

bool IsListableFile(const std::string& path) {
  return IsKnownFileType(path, false) || IsSupportedImageExt(ExtractFileExt(path));
}

// The stem makes a file name: ".png" becomes "x.png" for the path-based test.
bool IsListableExt(const std::string& ext) { return IsListableFile("x" + ext); }

bool TFileListBuilder::Add(const std::string& path, const std::string& searchRoot) {
  TFileRow row = SplitFileRow(path, searchRoot);
  // Exact folder-plus-name match, whatever the searchRoot; a duplicate leaves rows_ unchanged.
  if (!seen_.insert(row.Path + row.FileName).second) return false;
  rows_.push_back(std::move(row));
  return true;
}
