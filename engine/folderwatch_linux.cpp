// The watched folder on Linux: inotify.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "engine/folderwatch.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// size -1 marks a missing path or a non-file.
struct TFileState {
  int64_t size = -1, mtime = 0;
};

TFileState StateOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // stat follows links; st_mtim gives nanoseconds, so 2 s and 5 ns become 2000000005.
  return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

struct TFolderWatch::TImpl {
  std::string root;
  TFolderWatchOptions options;
  int fd = -1;
  std::map<int, std::string> folders;  // watch descriptor -> folder path with its trailing '/'
  struct TPending {
    TClock::time_point last;
    bool closed = false;  // written and closed, or moved in: complete once it settles
    TFileState state;
  };
  std::map<std::string, TPending> pending;
  std::map<std::string, TFileState> told;  // what was last reported of each file

  bool Accepts(const std::string& path) const {
    const std::string name = fs::path(path).filename().string();
    return !Hidden(name) && (!options.Accept || options.Accept(path));
  }

  void WatchFolder(const std::string& folder, bool scanContents) {
    // IN_ONLYDIR makes the call fail when the path is not a folder. Drain uses close-write and
    // moved-to to mark a file complete, create and modify to restart its timer, and delete and
    // moved-from to forget it.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                          IN_DELETE_SELF | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(fd, folder.c_str(), mask);
    if (wd < 0) {
      // Only a failure on the root throws; ENOSPC adds a hint about the watch limit.
      if (folder == root)
        throw EFolderWatchError("cannot watch " + folder + ": " + std::strerror(errno) +
                                (errno == ENOSPC ? " (the system's limit of watched folders; see fs.inotify.max_user_watches)" : ""));
      return;  // a subfolder that vanished or cannot be read
    }
    // Stored with a trailing '/' so Drain can append an event's name directly.
    folders[wd] = folder.back() == '/' ? folder : folder + "/";
    // At start (scanContents false) the walk only adds watches to subfolders, and files already
    // there are not touched; a non-recursive watch walks nothing here.
    if (!options.Recursive && !scanContents) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeEc;
      const std::string name = it->path().filename().string();
      if (Hidden(name)) continue;
      // Links to folders are not followed, so a link loop cannot recurse.
      if (options.Recursive && !it->is_symlink(typeEc) && it->is_directory(typeEc)) {
        WatchFolder(it->path().string(), scanContents);
      } else if (scanContents && it->is_regular_file(typeEc) && Accepts(it->path().string())) {
        // Arrived with its folder (or before the watch on it began): complete once it settles.
        Touch(it->path().string(), true);
      }
    }
  }

  void Touch(const std::string& path, bool closed) {
    TPending& p = pending[path];
    p.last = TClock::now();
    p.closed = p.closed || closed;
    p.state = StateOf(path);
  }

  // The whole tree again, after the kernel dropped events: files not told as they are now.
  void Rescan() {
    std::error_code ec;
    auto visit = [&](const fs::directory_entry& e) {
      std::error_code typeEc;
      if (!e.is_regular_file(typeEc) || !Accepts(e.path().string())) return;
      const std::string path = e.path().string();
      const TFileState now = StateOf(path);
      const auto it = told.find(path);
      // Files never reported, or changed since their report, are touched as closed.
      if (it == told.end() || it->second.size != now.size || it->second.mtime != now.mtime) Touch(path, true);
    };
    if (options.Recursive) {
      for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end; it.increment(ec)) {
        if (Hidden(it->path().filename().string())) {
          if (it->is_directory()) it.disable_recursion_pending();
          continue;
        }
        visit(*it);
      }
    } else {
      for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
    }
  }

  void Drain() {
    // Aligned so the event headers can be read in place. The fd is non-blocking, so read fails
    // with EAGAIN once the queue is empty and the loop ends.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: nothing more for now
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // Each record is the header plus len bytes of padded name.
        p += sizeof(inotify_event) + e->len;
        // Handled before the lookup, as this record names no watched folder; after dropped events
        // only a full search finds what was missed.
        if (e->mask & IN_Q_OVERFLOW) {
          Rescan();
          continue;
        }
        const auto folder = folders.find(e->wd);
        if (folder == folders.end()) continue;
        // The folder is gone or no longer watched, so later events with its descriptor are
        // ignored.
        if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) {
          folders.erase(folder);
          continue;
        }
        // An event with no name is about the watched folder itself.
        if (e->len == 0) continue;
        const std::string name = e->name;
        if (Hidden(name)) continue;
        const std::string path = folder->second + name;
        if (e->mask & IN_ISDIR) {
          // The new folder's present files are touched too, as their events came before its watch
          // existed.
          if (options.Recursive && (e->mask & (IN_CREATE | IN_MOVED_TO))) WatchFolder(path, true);
          continue;
        }
        if (!Accepts(path)) continue;
        // Forgetting told too lets a returning file of the same name be reported again.
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
          pending.erase(path);
          told.erase(path);
        } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
          Touch(path, true);
        } else if (e->mask & (IN_CREATE | IN_MODIFY)) {
          // Created or modified only: the file is tracked, but it cannot settle before a close or
          // a move.
          Touch(path, false);
        }
      }
    }
  }

  std::vector<std::string> Settled() {
    std::vector<std::string> ready;
    const auto now = TClock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      TPending& p = it->second;
      // With SettleMs 1000 and a close at 0 ms, the first check is at 1000 ms; a size change found
      // then restarts the wait to 2000 ms.
      if (!p.closed || now - p.last < std::chrono::milliseconds(options.SettleMs)) {
        ++it;
        continue;
      }
      const TFileState state = StateOf(it->first);
      if (state.size < 0) {  // gone, or no longer a file
        it = pending.erase(it);
        continue;
      }
      if (state.size != p.state.size || state.mtime != p.state.mtime) {  // still changing
        p.state = state;
        p.last = now;
        ++it;
        continue;
      }
      ready.push_back(it->first);
      told[it->first] = state;
      it = pending.erase(it);
    }
    return ready;
  }

  // How long until the next pending file may settle; -1: none waits.
  int NextSettleMs() const {
    int best = -1;
    const auto now = TClock::now();
    for (const auto& [path, p] : pending) {
      if (!p.closed) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(p.last + std::chrono::milliseconds(options.SettleMs) - now);
      // Overdue files clamp to 0: touched 300 ms ago with SettleMs 1000 gives 700, and 1500 ms ago
      // gives 0.
      const int ms = int(std::max<int64_t>(0, left.count()));
      if (best < 0 || ms < best) best = ms;
    }
    return best;
  }
};

TFolderWatch::TFolderWatch(const std::string& folder, TFolderWatchOptions options) : impl_(std::make_unique<TImpl>()) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw EFolderWatchError("not a folder: " + folder);
  impl_->root = folder;
  impl_->options = std::move(options);
  // Non-blocking so that Drain's read loop ends when the queue is empty; close-on-exec so that
  // programs this process starts do not inherit it.
  impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->fd < 0) throw EFolderWatchError(std::string("cannot watch folders: ") + std::strerror(errno));
  try {
    // A destructor does not run when a constructor throws, so the descriptor is closed here before
    // rethrowing.
    impl_->WatchFolder(folder, false);
  } catch (...) {
    ::close(impl_->fd);
    throw;
  }
}

TFolderWatch::~TFolderWatch() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

// Only lists: pending and told are not changed.
std::vector<std::string> TFolderWatch::Existing() const {
  std::vector<std::string> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code typeEc;
    if (e.is_regular_file(typeEc) && impl_->Accepts(e.path().string())) files.push_back(e.path().string());
  };
  if (impl_->options.Recursive) {
    for (fs::recursive_directory_iterator it(impl_->root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (Hidden(it->path().filename().string())) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(impl_->root, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TFolderWatch::WaitForFiles(int timeoutMs, const std::atomic<bool>* cancel) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  for (;;) {
    // All queued events are read before judging what has settled.
    impl_->Drain();
    std::vector<std::string> ready = impl_->Settled();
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
    const int settle = impl_->NextSettleMs();
    // Waits one past the settle time so it has fully passed on waking. With 5000 ms left and a
    // file due in 50 ms, poll waits 51; due in 700, it waits 200.
    if (settle >= 0) wait = std::min(wait, settle + 1);
    pollfd p{impl_->fd, POLLIN, 0};
    // Only an interrupted poll ends the wait early; an event or a timeout loops back to drain and
    // check the deadline.
    if (::poll(&p, 1, wait) < 0 && errno == EINTR) return {};  // a signal: let the caller look
  }
}

size_t TFolderWatch::Pending() const { return impl_->pending.size(); }
