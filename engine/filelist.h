// Building the file list: rows from paths, duplicates left out, folders searched recursively.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion.h"

// The file name and its folder (with the trailing separator); for a file found by searching
// searchRoot, also its sub-folder below it.
TFileRow SplitFileRow(const std::string& path, const std::string& searchRoot = "");

// Files under folder and all its subfolders whose extension `accept` takes, sorted by path.
// Unreadable subfolders and symbolic links to folders are not entered. A set cancel flag stops
// the search and keeps what was found so far; onError hears of each folder that could not be read.
std::vector<std::string> FindFiles(const std::string& folder, const std::function<bool(const std::string& ext)>& accept,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::function<void(const std::string& path, const std::string& reason)>& onError = {});

// The same search reported as it goes, for a window that fills its list while the user watches: each
// folder's files in name order, then its subfolders in name order. Stops when cancel is set.
void WalkFiles(const std::string& folder, const std::function<bool(const std::string& ext)>& accept,
               const std::atomic<bool>* cancel, const std::function<void(const std::string& path)>& onFound,
               const std::function<void(const std::string& path, const std::string& reason)>& onError = {});

// Extensions the command-line converter lists: every readable registry format, plus the 32
// readable extensions of the desktop program (so .avi reaches the run and is reported there).
bool IsListableFile(const std::string& path);
bool IsListableExt(const std::string& ext);

// The list with its duplicate check (same folder and name).
class TFileListBuilder {
 public:
  // Appends the row unless it is already listed; false for a duplicate. searchRoot: the folder
  // whose search found the file ("" for a file named on its own).
  bool Add(const std::string& path, const std::string& searchRoot = "");
  const std::vector<TFileRow>& Rows() const { return rows_; }

 private:
  std::vector<TFileRow> rows_;
  std::set<std::string> seen_;
};
