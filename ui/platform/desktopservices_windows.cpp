// The desktop's services on Windows: Explorer with the file selected, sounds through PlaySoundW.
#include "imaging/core/platform/wintext.h"

#include <mmsystem.h>
#include <shlobj.h>

#include <QDir>
#include <QFileInfo>

#include "ui/platform/desktopservices.h"

namespace {

std::wstring Wide(const QString& text) { return text.toStdWString(); }

}  // namespace

void ShowInFileManager(const QString& filePath) {
  // The GUI thread has COM set up by Qt.
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(Wide(QDir::toNativeSeparators(filePath)).c_str())) {
    const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (SUCCEEDED(shown)) return;
  }
  OpenWithDesktop(QFileInfo(filePath).absolutePath());
}

void PlaySoundAsync(const QString& file) {
  if (!QFileInfo::exists(file)) return;
  // Asynchronous: a newer sound stops the one playing.
  PlaySoundW(Wide(QDir::toNativeSeparators(file)).c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
}
