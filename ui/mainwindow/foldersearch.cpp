/*
 * Searches folder trees one at a time without blocking the GUI thread. Start queues folders in
 * waiting_; Next, always on the GUI thread, joins the previous worker and starts a thread for the
 * next folder, or emits Complete when none wait. Run walks the tree on that thread, posts found
 * files in time-spaced batches as queued calls, and finally queues Next. Only cancel_ is shared
 * between the threads.
 */
#include "ui/mainwindow/foldersearch.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include "engine/filelist.h"
#include "engine/paths.h"

namespace {
// Batches reach the window at most this often, so a search of a huge tree costs it little.
constexpr int kBatchMs = 80;
}  // namespace

TFolderSearch::TFolderSearch(QObject* parent) : QObject(parent) { qRegisterMetaType<QVector<TListedFile>>(); }

// Raising cancel_ lets the walk end early; joining waits for it.
TFolderSearch::~TFolderSearch() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void TFolderSearch::Start(const QString& folder) {
  waiting_ << folder;
  if (!busy_) Next();
}

void TFolderSearch::Cancel() {
  waiting_.clear();
  // The walk in progress stops on the flag; its queued Next then finds nothing waiting and emits
  // Complete.
  cancel_ = true;
}

void TFolderSearch::Next() {
  // The finished worker must be joined before worker_ is reassigned, since assigning to a joinable
  // std::thread terminates the program.
  if (worker_.joinable()) worker_.join();
  if (waiting_.isEmpty()) {
    busy_ = false;
    emit Complete();
    return;
  }
  busy_ = true;
  // Cleared for each folder, so an earlier Cancel does not stop the next search.
  cancel_ = false;
  const QString folder = waiting_.takeFirst();
  emit Searching(folder);
  worker_ = std::thread([this, folder] { Run(folder); });
}

void TFolderSearch::Run(const QString& folder) {
  QVector<TListedFile> batch;
  QElapsedTimer sinceSent;
  sinceSent.start();
  auto send = [&] {
    if (batch.isEmpty()) return;
    // The lambda captures a copy of the batch, so clearing it below does not touch what is posted.
    QMetaObject::invokeMethod(this, [this, files = batch] { emit Found(files); }, Qt::QueuedConnection);
    batch.clear();
    sinceSent.restart();
  };
  WalkFiles(folder.toStdString(), IsListableExt, &cancel_, [&](const std::string& path) {
    TListedFile f;
    if (TFileListModel::Describe(QString::fromStdString(path), f)) {
      f.SearchRoot = folder;
      batch.push_back(std::move(f));
    }
    // Checked after each file visited: a batch goes out once 80 ms have passed since the last one.
    if (sinceSent.elapsed() >= kBatchMs) send();
  });
  send();
  // Queued after the last batch, so Next runs on the GUI thread after the window has received
  // every Found.
  QMetaObject::invokeMethod(this, &TFolderSearch::Next, Qt::QueuedConnection);
}
