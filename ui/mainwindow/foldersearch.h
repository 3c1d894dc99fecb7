// Adding a whole folder tree without freezing the window: the search runs on its own thread and hands
// the files it finds to the window in batches; folders asked for while one is searched wait their turn.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

#include "ui/mainwindow/filelistmodel.h"

class TFolderSearch : public QObject {
  Q_OBJECT
 public:
  explicit TFolderSearch(QObject* parent = nullptr);
  ~TFolderSearch() override;

  // Searches the folder and all its subfolders for readable image files (after any waiting folders).
  void Start(const QString& folder);
  // Stops the search in progress and drops the waiting ones; the files found so far stay listed.
  void Cancel();
  bool Busy() const { return busy_; }

 signals:
  void Searching(const QString& folder);
  void Found(const QVector<TListedFile>& files);
  // Every requested search has ended (finished or cancelled).
  void Complete();

 private:
  void Next();
  void Run(const QString& folder);

  QStringList waiting_;
  bool busy_ = false;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};
