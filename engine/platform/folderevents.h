// The watched folder's bookkeeping, which every system shares, and the system's file events that
// feed it (engine/platform/folderwatch_<system>.cpp). Internal to the folder watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/folderwatch.h"

bool IsHiddenName(const std::string& name);

struct TWatchedFileState {
  int64_t size = -1, mtime = 0;  // size -1: gone, or not a regular file
};
TWatchedFileState WatchedFileState(const std::string& path);

class TFolderEvents;

struct TFolderWatchState {
  using TClock = std::chrono::steady_clock;
  struct TPending {
    TClock::time_point last;
    bool closed = false;  // written and closed, or moved in: complete once it settles
    TWatchedFileState state;
  };

  std::string root;
  TFolderWatchOptions options;
  std::map<std::string, TPending> pending;
  std::map<std::string, TWatchedFileState> told;  // what was last reported of each file

  bool Accepts(const std::string& path) const;
  // A file written (closed: and closed, or moved in whole).
  void Touch(const std::string& path, bool closed);
  // A file deleted or moved away.
  void Forget(const std::string& path);
  // The whole tree again, after the system dropped events: files not told as they are now.
  void Rescan();
  // The accepted files of a folder that arrived whole (moved in, or there before its watch began):
  // each complete once it settles. Hidden folders are not entered.
  void TouchContents(const std::string& folder);
  // Files that have settled, taken out of pending; events may say a file is still being written.
  std::vector<std::string> Settled(TFolderEvents& events);
  // How long until the next pending file may settle; -1: none waits.
  int NextSettleMs() const;
};

class TFolderEvents {
 public:
  virtual ~TFolderEvents() = default;
  // Takes every event that has come since the last call into the state.
  virtual void Drain(TFolderWatchState& state) = 0;
  // Sleeps until an event comes or ms have passed; false when a signal ended the sleep.
  virtual bool Wait(int ms) = 0;
  // Whether a writer still holds the file, on systems that tell no close: such a file has not settled.
  virtual bool StillWriting(const std::string&) { return false; }
};

// Starts the system's events for state.root and its options. Throws EFolderWatchError.
std::unique_ptr<TFolderEvents> StartFolderEvents(TFolderWatchState& state);
