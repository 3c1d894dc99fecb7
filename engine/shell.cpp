/*
 * Keeps the installed desktop handlers and the busy-cursor nesting count in one process-wide
 * record behind a mutex. Every caller copies the handler it needs under the lock and invokes that
 * copy after releasing it, so a handler can install handlers or nest busy calls without
 * deadlocking.
 */
#include "engine/shell.h"

#include <mutex>

namespace {

struct Services {
  std::mutex lock;
  int busyLevel = 0;
  std::function<void(bool)> cursor;
  TBrowseForFolderHandler browse;
  std::function<void(const std::string&)> open;
};

// Built on first use, so callers that run during static initialisation find it ready.
Services& TheServices() {
  static Services s;
  return s;
}

}  // namespace

void SetBusyCursorHandler(std::function<void(bool busy)> handler) {
  Services& s = TheServices();
  std::lock_guard<std::mutex> g(s.lock);
  s.cursor = std::move(handler);
}

void BeginBusyCursor() {
  Services& s = TheServices();
  std::function<void(bool)> cursor;
  {
    std::lock_guard<std::mutex> g(s.lock);
    ++s.busyLevel;
    cursor = s.cursor;
  }
  if (cursor) cursor(true);
}

void EndBusyCursor() {
  Services& s = TheServices();
  std::function<void(bool)> cursor;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // An unmatched end leaves the count at zero rather than driving it negative.
    if (s.busyLevel <= 0) return;
    // Only the drop to zero fetches the handler, so the inner ends of nested pairs stay silent.
    if (--s.busyLevel == 0) cursor = s.cursor;
  }
  if (cursor) cursor(false);
}

int BusyCursorLevel() {
  Services& s = TheServices();
  std::lock_guard<std::mutex> g(s.lock);
  return s.busyLevel;
}

void SetBrowseForFolderHandler(TBrowseForFolderHandler handler) {
  Services& s = TheServices();
  std::lock_guard<std::mutex> g(s.lock);
  s.browse = std::move(handler);
}

bool BrowseForFolder(void* owner, std::string& folder, const std::string& title, int flags) {
  TBrowseForFolderHandler browse;
  {
    Services& s = TheServices();
    std::lock_guard<std::mutex> g(s.lock);
    browse = s.browse;
  }
  if (!browse) return false;
  // The picker works on a copy, so a cancelled or failed choice leaves the caller's folder
  // untouched.
  std::string chosen = folder;
  if (!browse(owner, chosen, title, flags)) return false;
  folder = chosen;
  return true;
}

void SetOpenDocumentHandler(std::function<void(const std::string& pathOrLink)> handler) {
  Services& s = TheServices();
  std::lock_guard<std::mutex> g(s.lock);
  s.open = std::move(handler);
}

void OpenDocument(const std::string& pathOrLink) {
  std::function<void(const std::string&)> open;
  {
    Services& s = TheServices();
    std::lock_guard<std::mutex> g(s.lock);
    open = s.open;
  }
  if (open) open(pathOrLink);
}
