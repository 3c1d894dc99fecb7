// The watched folder's events on Linux: inotify, one watch per folder.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/platform/folderevents.h"

namespace fs = std::filesystem;

namespace {

// Holds one inotify descriptor and a map from each watch descriptor to its folder. Drain turns the
// raw events into Touch, Forget and Rescan calls on the shared state, and adds watches for folders
// as they appear.
class TInotifyEvents : public TFolderEvents {
 public:
  explicit TInotifyEvents(TFolderWatchState& state) {
    // Non-blocking, so Drain's read returns at once when no events wait.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw EFolderWatchError(std::string("cannot watch folders: ") + std::strerror(errno));
    try {
      WatchFolder(state, state.root, false);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  ~TInotifyEvents() override { ::close(fd_); }

  void Drain(TFolderWatchState& state) override {
    // Aligned so the first record can be read as an inotify_event; records follow one another
    // packed with their names.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: nothing more for now
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // The pointer advances before the record is handled, so every continue moves on to the
        // next record.
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          // Events were lost, so the whole tree is checked again.
          state.Rescan();
          continue;
        }
        const auto folder = folders_.find(e->wd);
        if (folder == folders_.end()) continue;
        // Erasing on IN_IGNORED keeps a reused descriptor from being mapped to an old path.
        if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) {
          folders_.erase(folder);
          continue;
        }
        // Events about the watched folder itself carry no name.
        if (e->len == 0) continue;
        const std::string name = e->name;
        if (IsHiddenName(name)) continue;
        const std::string path = folder->second + name;
        if (e->mask & IN_ISDIR) {
          // A created or moved-in folder is scanned as it is watched, so files that arrived before
          // its watch are not missed.
          if (state.options.Recursive && (e->mask & (IN_CREATE | IN_MOVED_TO))) WatchFolder(state, path, true);
          continue;
        }
        if (!state.Accepts(path)) continue;
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
          state.Forget(path);
        } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
          state.Touch(path, true);
        } else if (e->mask & (IN_CREATE | IN_MODIFY)) {
          state.Touch(path, false);
        }
      }
    }
  }

  bool Wait(int ms) override {
    pollfd p{fd_, POLLIN, 0};
    // Only an interrupting signal gives false; both a timeout and an event give true.
    return !(::poll(&p, 1, ms) < 0 && errno == EINTR);
  }

 private:
  // Watches folder (and, recursively, its subfolders); scanContents: its files arrived with it.
  void WatchFolder(TFolderWatchState& state, const std::string& folder, bool scanContents) {
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                          IN_DELETE_SELF | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) {
      // Only a failure on the root is fatal; a subfolder that fails is skipped.
      if (folder == state.root)
        throw EFolderWatchError("cannot watch " + folder + ": " + std::strerror(errno) +
                                (errno == ENOSPC ? " (the system's limit of watched folders; see fs.inotify.max_user_watches)" : ""));
      return;  // a subfolder that vanished or cannot be read
    }
    // A trailing '/' lets Drain append an event's name directly.
    folders_[wd] = folder.back() == '/' ? folder : folder + "/";
    // When not recursive, the root's existing files are not scanned.
    if (!state.options.Recursive && !scanContents) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeEc;
      const std::string name = it->path().filename().string();
      if (IsHiddenName(name)) continue;
      // Links to folders are not followed, so a link cannot lead into a loop.
      if (state.options.Recursive && !it->is_symlink(typeEc) && it->is_directory(typeEc)) {
        WatchFolder(state, it->path().string(), scanContents);
      } else if (scanContents && it->is_regular_file(typeEc) && state.Accepts(it->path().string())) {
        // Arrived with its folder (or before the watch on it began): complete once it settles.
        state.Touch(it->path().string(), true);
      }
    }
  }

  int fd_ = -1;
  std::map<int, std::string> folders_;  // watch descriptor -> folder path with its trailing '/'
};

}  // namespace

std::unique_ptr<TFolderEvents> StartFolderEvents(TFolderWatchState& state) {
  return std::make_unique<TInotifyEvents>(state);
}
