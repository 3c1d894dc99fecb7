// The watched folder's bookkeeping: pending files, settling, what was told, the search after an
// overflow. The system's events come from engine/platform.
#include "engine/folderwatch.h"

#include <algorithm>
#include <filesystem>

#include "engine/platform/folderevents.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"

namespace fs = std::filesystem;

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

TWatchedFileState WatchedFileState(const std::string& path) {
  TIEFileInfo info;
  // A missing path or a non-file gives {}; Settled drops an entry whose fresh size is negative.
  if (!IEGetFileInfo(path, info) || !info.IsFile) return {};
  // Both parts of the time go into one number of nanoseconds: Seconds 2 and Nanoseconds 5 give
  // 2000000005.
  return {info.Size, info.Modified.Seconds * 1000000000 + info.Modified.Nanoseconds};
}

bool TFolderWatchState::Accepts(const std::string& path) const {
  const std::string name = IEPathToUtf8(IEPathFromUtf8(path).filename());
  // An unset Accept takes every file whose name does not start with '.'.
  return !IsHiddenName(name) && (!options.Accept || options.Accept(path));
}

void TFolderWatchState::Touch(const std::string& path, bool closed) {
  // Each touch restarts the settling time and takes a new size/mtime baseline. closed is sticky,
  // so a later touch without a close keeps the file eligible.
  TPending& p = pending[path];
  p.last = TClock::now();
  p.closed = p.closed || closed;
  p.state = WatchedFileState(path);
}

void TFolderWatchState::Forget(const std::string& path) {
  // Dropping told too means a file of the same name that comes back is reported again.
  pending.erase(path);
  told.erase(path);
}

// Touches as closed each accepted file that was never reported or has changed since its report, so
// unchanged reported files are not told again.
void TFolderWatchState::Rescan() {
  std::error_code ec;
  auto visit = [&](const fs::directory_entry& e) {
    std::error_code typeEc;
    const std::string path = IEPathToUtf8(e.path());
    if (!e.is_regular_file(typeEc) || !Accepts(path)) return;
    const TWatchedFileState now = WatchedFileState(path);
    const auto it = told.find(path);
    if (it == told.end() || it->second.size != now.size || it->second.mtime != now.mtime) Touch(path, true);
  };
  if (options.Recursive) {
    for (fs::recursive_directory_iterator it(IEPathFromUtf8(root), fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      // A hidden folder is skipped with its whole subtree.
      if (IsHiddenName(IEPathToUtf8(it->path().filename()))) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      visit(*it);
    }
  } else {
    for (fs::directory_iterator it(IEPathFromUtf8(root), ec), end; !ec && it != end; it.increment(ec)) visit(*it);
  }
}

void TFolderWatchState::TouchContents(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(IEPathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const std::string path = IEPathToUtf8(it->path());
    if (IsHiddenName(IEPathToUtf8(it->path().filename()))) continue;
    // Links to folders are not entered, so a link loop cannot recurse.
    if (options.Recursive && !it->is_symlink(typeEc) && it->is_directory(typeEc)) TouchContents(path);
    else if (it->is_regular_file(typeEc) && Accepts(path)) Touch(path, true);
  }
}

std::vector<std::string> TFolderWatchState::Settled(TFolderEvents& events) {
  std::vector<std::string> ready;
  const auto now = TClock::now();
  for (auto it = pending.begin(); it != pending.end();) {
    TPending& p = it->second;
    // A file not yet closed waits for a close or a move. A closed one waits SettleMs from its last
    // touch; with 1000, a file touched at 0 ms is first examined at 1000 ms.
    if (!p.closed || now - p.last < std::chrono::milliseconds(options.SettleMs)) {
      ++it;
      continue;
    }
    const TWatchedFileState state = WatchedFileState(it->first);
    if (state.size < 0) {  // gone, or no longer a file
      it = pending.erase(it);
      continue;
    }
    // Any change from the baseline, or events.StillWriting for the path, restarts the wait: a file
    // found grown at 1200 ms cannot be ready before 2200 ms.
    if (state.size != p.state.size || state.mtime != p.state.mtime || events.StillWriting(it->first)) {
      p.state = state;
      p.last = now;
      ++it;
      continue;
    }
    ready.push_back(it->first);
    // The reported state lets Rescan skip the file until it changes.
    told[it->first] = state;
    it = pending.erase(it);
  }
  return ready;
}

int TFolderWatchState::NextSettleMs() const {
  int best = -1;
  const auto now = TClock::now();
  for (const auto& [path, p] : pending) {
    if (!p.closed) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(p.last + std::chrono::milliseconds(options.SettleMs) - now);
    // Overdue entries clamp to 0, and touched 300 ms ago with SettleMs 1000 gives 700. best stays
    // -1 when no entry is closed.
    const int ms = int(std::max<int64_t>(0, left.count()));
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

struct TFolderWatch::TImpl {
  TFolderWatchState state;
  std::unique_ptr<TFolderEvents> events;
};

TFolderWatch::TFolderWatch(const std::string& folder, TFolderWatchOptions options) : impl_(std::make_unique<TImpl>()) {
  std::error_code ec;
  // Checked before any event source starts, so a bad path leaves nothing running.
  if (!fs::is_directory(IEPathFromUtf8(folder), ec)) throw EFolderWatchError("not a folder: " + folder);
  impl_->state.root = folder;
  impl_->state.options = std::move(options);
  impl_->events = StartFolderEvents(impl_->state);
}

TFolderWatch::~TFolderWatch() = default;

// Only lists: pending and told are not changed.
std::vector<std::string> TFolderWatch::Existing() const {
  std::vector<std::string> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code typeEc;
    const std::string path = IEPathToUtf8(e.path());
    if (e.is_regular_file(typeEc) && impl_->state.Accepts(path)) files.push_back(path);
  };
  const fs::path root = IEPathFromUtf8(impl_->state.root);
  if (impl_->state.options.Recursive) {
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (IsHiddenName(IEPathToUtf8(it->path().filename()))) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TFolderWatch::WaitForFiles(int timeoutMs, const std::atomic<bool>* cancel) {
  using TClock = TFolderWatchState::TClock;
  // A negative timeout counts as 0: one pass, then return.
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  for (;;) {
    impl_->events->Drain(impl_->state);
    std::vector<std::string> ready = impl_->state.Settled(*impl_->events);
    if (!ready.empty()) {
      std::sort(ready.begin(), ready.end());
      return ready;
    }
    if (cancel && cancel->load()) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return {};
    // Sleep until an event comes, the next file may settle, or the time is up; short slices so a
    // stop request set from another thread is seen soon.
    int wait = int(std::min<int64_t>(left, 200));
    const int settle = impl_->state.NextSettleMs();
    // Waits one past the settle time, so it has fully passed on waking despite millisecond
    // rounding. With 5000 ms left and a file due in 50 ms, the wait is 51; due in 700, it stays
    // 200.
    if (settle >= 0) wait = std::min(wait, settle + 1);
    if (!impl_->events->Wait(wait)) return {};  // a signal: let the caller look
  }
}

// Counts files still being written and closed ones still settling.
size_t TFolderWatch::Pending() const { return impl_->state.pending.size(); }
