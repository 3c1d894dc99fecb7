/*
 * Connects the engine's pluggable handlers to Qt: a stacking override cursor while busy, a folder
 * dialog, and opening documents. It also opens paths or links with the desktop and turns clipboard
 * or drop data into local file paths. That data can be a URI list or the GNOME copied-files text.
 */
#include "ui/platform/desktopservices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "engine/shell.h"

namespace {

QUrl UrlOf(const QString& pathOrLink) {
  const QUrl url(pathOrLink);
  // "C:" or a bare path is a file; "https:", "mailto:" and the like are links.
  if (url.isValid() && url.scheme().size() > 1) return url;
  return QUrl::fromLocalFile(pathOrLink);
}

}  // namespace

void InstallDesktopServices() {
  SetBusyCursorHandler([](bool busy) {
    // Override cursors stack, so each busy=true must be matched by a busy=false.
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  });
  SetBrowseForFolderHandler([](void* owner, std::string& folder, const std::string& title, int) {
    const QString chosen = QFileDialog::getExistingDirectory(static_cast<QWidget*>(owner), QString::fromStdString(title),
                                                             QString::fromStdString(folder));
    // An empty result means the dialog was cancelled: folder is left unchanged and the handler
    // returns false.
    if (chosen.isEmpty()) return false;
    folder = QDir::toNativeSeparators(chosen).toStdString();
    return true;
  });
  SetOpenDocumentHandler([](const std::string& pathOrLink) {
    if (!pathOrLink.empty()) OpenWithDesktop(QString::fromStdString(pathOrLink));
  });
}

void OpenWithDesktop(const QString& pathOrLink) {
  if (pathOrLink.isEmpty()) return;
  QDesktopServices::openUrl(UrlOf(pathOrLink));
}

QStringList FileListOf(const QMimeData* data, int maxLength) {
  QStringList paths;
  if (!data) return paths;
  QList<QUrl> urls = data->urls();
  if (urls.isEmpty() && data->hasFormat("x-special/gnome-copied-files")) {
    // "copy" or "cut", then one URI a line.
    const QStringList lines = QString::fromUtf8(data->data("x-special/gnome-copied-files")).split('\n', Qt::SkipEmptyParts);
    // The loop starts at 1 to skip the first line, which holds the operation word.
    for (int i = 1; i < lines.size(); ++i) urls << QUrl(lines[i].trimmed());
  }
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    QString p = QDir::toNativeSeparators(url.toLocalFile());
    // For example "/home/a/" becomes "/home/a"; the size check keeps a root "/" intact.
    if (p.endsWith(QDir::separator()) && p.size() > 1) p.chop(1);
    // A maxLength of zero or less means no limit.
    if (maxLength > 0 && p.size() > maxLength) p.truncate(maxLength);
    paths << p;
  }
  return paths;
}
