// Watch Folder: a thread waits on the folder's file events; the files that arrive complete join the
// list on the GUI thread and are converted there as runs of their own.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <algorithm>

#include "engine/filelist.h"
#include "engine/folderwatch.h"
#include "engine/paths.h"
#include "ui/common/dialogs.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/mainwindow.h"

bool TFormMain::StartWatching(const QString& folder) {
  StopWatching();
  const QString root = QDir(folder).absolutePath();
  // Outputs written into the watched tree would arrive there as new images.
  const QString out = QDir(QString::fromStdString(settings_.OutputFolder)).absolutePath();
  if (settings_.OutputSameAsInput || out == root || out.startsWith(root + "/")) {
    ShowError(this, "The output folder must lie outside the watched folder: choose an output folder first.");
    return false;
  }
  TFolderWatchOptions options;
  options.Recursive = true;
  options.Accept = [](const std::string& path) { return IsListableFile(path); };
  std::shared_ptr<TFolderWatch> watch;
  try {
    watch = std::make_shared<TFolderWatch>(root.toStdString(), options);
  } catch (const std::exception& e) {
    ShowError(this, QString::fromStdString(e.what()));
    return false;
  }
  watchFolder_ = root;
  watchStop_ = false;
  QStringList existing;
  for (const std::string& f : watch->Existing()) existing << QString::fromStdString(f);
  watcher_ = std::thread([this, watch] {
    while (!watchStop_) {
      QStringList files;
      for (const std::string& f : watch->WaitForFiles(500, &watchStop_)) files << QString::fromStdString(f);
      if (!files.isEmpty() && !watchStop_)
        QMetaObject::invokeMethod(this, [this, files] { WatchedFilesArrived(files); }, Qt::QueuedConnection);
    }
  });
  Action("actWatchFolder")->setChecked(true);
  statusSearch_->setText(QString("Watching %1").arg(QDir::toNativeSeparators(root)));
  WatchedFilesArrived(existing);
  return true;
}

void TFormMain::StopWatching() {
  watchStop_ = true;
  if (watcher_.joinable()) watcher_.join();
  watchQueue_.clear();
  if (QAction* a = Action("actWatchFolder")) a->setChecked(false);
  if (!watchFolder_.isEmpty() && statusSearch_) statusSearch_->setText("Complete.");
  watchFolder_.clear();
}

void TFormMain::WatchedFilesArrived(const QStringList& files) {
  if (!Watching()) return;
  QVector<TListedFile> rows;
  for (const QString& path : files) {
    TListedFile f;
    if (!TFileListModel::Describe(path, f)) continue;
    f.SearchRoot = watchFolder_;
    rows.push_back(f);
  }
  files_->AppendMany(rows);  // a file written again is listed already
  for (const QString& path : files)
    if (!watchQueue_.contains(path)) watchQueue_ << path;
  UpdateCommands();
  if (!converting_) ConvertWatchQueue();
}

void TFormMain::ConvertWatchQueue() {
  // Also called when the window is idle: arrivals wait for a run or a folder search to end.
  if (converting_ || Busy() || watchQueue_.isEmpty() || !Watching()) return;
  QVector<int> rows;
  for (const QString& path : watchQueue_)
    if (const int row = files_->RowOf(path); row >= 0) rows << row;
  watchQueue_.clear();
  std::sort(rows.begin(), rows.end());
  if (!rows.isEmpty()) ConvertRows(rows, true);
}
