// The watched folder's events on Windows: ReadDirectoryChangesW over the whole tree. Windows tells
// no close, so a file counts as written once its size and time settle and no writer holds it.
#include "imaging/core/platform/wintext.h"

#include <vector>

#include "engine/platform/folderevents.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// Any part of the path below the root hidden (a name starting with '.').
bool HiddenBelowRoot(const std::string& relative) {
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    if (IsHiddenName(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

class TDirectoryChanges : public TFolderEvents {
 public:
  explicit TDirectoryChanges(TFolderWatchState& state)
      : recursive_(state.options.Recursive), buffer_(64 * 1024 / sizeof(DWORD)) {
    base_ = state.root;
    if (base_.empty() || !IEIsPathDelim(base_.back())) base_ += kPathDelim;
    folder_ = CreateFileW(IEWidePath(state.root).c_str(), FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder_ == INVALID_HANDLE_VALUE)
      throw EFolderWatchError("cannot watch " + state.root + ": " + IESysErrorOf(GetLastError()).Text);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_ || !Arm()) {
      const std::string why = IESysErrorOf(GetLastError()).Text;
      Release();
      throw EFolderWatchError("cannot watch " + state.root + ": " + why);
    }
  }
  ~TDirectoryChanges() override { Release(); }

  void Drain(TFolderWatchState& state) override {
    while (armed_) {
      DWORD bytes = 0;
      if (!GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE)) {
        const DWORD code = GetLastError();
        if (code == ERROR_IO_INCOMPLETE) return;  // nothing more for now
        armed_ = false;
        if (code == ERROR_NOTIFY_ENUM_DIR) state.Rescan();  // too many changes at once
        else return;                                        // the folder went away
      } else {
        armed_ = false;
        if (bytes == 0) state.Rescan();  // the same: the changes did not fit
        else Take(state, bytes);
      }
      if (!Arm()) return;
    }
  }

  bool Wait(int ms) override {
    if (armed_) WaitForSingleObject(event_, DWORD(ms));
    else Sleep(DWORD(ms));
    return true;
  }

  bool StillWriting(const std::string& path) override {
    // A writer's handle refuses a reader that will not share writing.
    HANDLE h = CreateFileW(IEWidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
  }

 private:
  bool Arm() {
    ResetEvent(event_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    armed_ = ReadDirectoryChangesW(folder_, buffer_.data(), DWORD(buffer_.size() * sizeof(DWORD)), recursive_, kFilter,
                                   nullptr, &overlapped_, nullptr) != 0;
    return armed_;
  }

  void Take(TFolderWatchState& state, DWORD bytes) {
    const auto* start = reinterpret_cast<const uint8_t*>(buffer_.data());
    for (DWORD offset = 0; offset < bytes;) {
      const auto* n = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(start + offset);
      const std::string relative = IEUtf8FromWide(n->FileName, n->FileNameLength / sizeof(wchar_t));
      if (!relative.empty() && !HiddenBelowRoot(relative)) Apply(state, base_ + relative, n->Action);
      if (n->NextEntryOffset == 0) break;
      offset += n->NextEntryOffset;
    }
  }

  void Apply(TFolderWatchState& state, const std::string& path, DWORD action) {
    if (action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME) {
      state.Forget(path);
      return;
    }
    TIEFileInfo info;
    if (!IEGetFileInfo(path, info)) return;  // gone again
    if (info.IsFolder) {
      // A folder moved in whole brings files no event tells of.
      if (recursive_ && (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME)) state.TouchContents(path);
      return;
    }
    if (state.Accepts(path)) state.Touch(path, true);
  }

  void Release() {
    if (folder_ != INVALID_HANDLE_VALUE) {
      if (armed_) {
        CancelIoEx(folder_, &overlapped_);
        DWORD bytes = 0;
        GetOverlappedResult(folder_, &overlapped_, &bytes, TRUE);
      }
      CloseHandle(folder_);
      folder_ = INVALID_HANDLE_VALUE;
    }
    if (event_) CloseHandle(event_);
    event_ = nullptr;
    armed_ = false;
  }

  bool recursive_;
  std::string base_;  // the root with its trailing separator
  HANDLE folder_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
  bool armed_ = false;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the records must be
};

}  // namespace

std::unique_ptr<TFolderEvents> StartFolderEvents(TFolderWatchState& state) {
  return std::make_unique<TDirectoryChanges>(state);
}
