// Desktop services the engine reaches through pluggable handlers: the busy cursor, the folder
// picker and the hand-over of a document or link to the desktop. The GUI installs the handlers;
// without them the cursor calls only count, the picker reports "cancelled" and opening does nothing.
#pragma once

#include <functional>
#include <string>

// Called with true when the busy cursor should show, with false when the normal one returns.
void SetBusyCursorHandler(std::function<void(bool busy)> handler);
void BeginBusyCursor();
// Only the end matching the outermost begin restores the cursor; extra ends do nothing.
void EndBusyCursor();
int BusyCursorLevel();

// Keeps the busy cursor on for a scope.
class TBusyCursor {
 public:
  TBusyCursor() { BeginBusyCursor(); }
  ~TBusyCursor() { EndBusyCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Folder picker flags the windows pass: file-system folders only, new dialog style.
inline constexpr int kBrowseFileSystemFolders = 65;

// handler(owner, folder in/out, title, flags) -> true when a folder was chosen.
using TBrowseForFolderHandler = std::function<bool(void* owner, std::string& folder, const std::string& title, int flags)>;
void SetBrowseForFolderHandler(TBrowseForFolderHandler handler);
// folder: the initial selection, replaced by the chosen folder when the result is true.
bool BrowseForFolder(void* owner, std::string& folder, const std::string& title, int flags);

void SetOpenDocumentHandler(std::function<void(const std::string& pathOrLink)> handler);
void OpenDocument(const std::string& pathOrLink);
