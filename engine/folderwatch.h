// A watched folder: the image files that arrive in it (and in its subfolders, when asked), each told
// once it is complete: written and closed, or moved in whole, and then left alone for a settling time
// with its size unchanged. Driven by the kernel's file events, no polling of the folder; when a burst
// overflows the kernel's event queue, the tree is searched again so that nothing is missed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct TFolderWatchOptions {
  bool Recursive = true;
  // How long a closed file must stay unchanged before it counts as complete.
  int SettleMs = 1000;
  // Which files count (by path); hidden files (a name starting with '.') never do.
  std::function<bool(const std::string& path)> Accept;
};

class EFolderWatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFolderWatch {
 public:
  // Starts watching at once: files that arrive from now on are seen. Throws EFolderWatchError when
  // the folder cannot be watched (missing, not a folder, the system's watch limit reached).
  TFolderWatch(const std::string& folder, TFolderWatchOptions options);
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  // The accepted files under the folder as it is now, in path order (what was there before).
  std::vector<std::string> Existing() const;
  // Waits until files have become complete, up to timeoutMs or until *cancel is set (a signal
  // also ends the wait), and returns them in path order; each file is told once for each time it
  // is written.
  std::vector<std::string> WaitForFiles(int timeoutMs, const std::atomic<bool>* cancel = nullptr);
  // Files seen arriving that are not complete yet.
  size_t Pending() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
