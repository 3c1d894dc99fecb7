// A status sink for a run on a worker thread: each event is queued and reaches the GUI thread in the
// order it was told, batched so a fast run does not flood the window with repaints.
#pragma once

#include <QObject>
#include <QStringList>
#include <mutex>
#include <vector>

#include "engine/status.h"

class TQueuedStatusSink : public QObject, public TStatusSink {
  Q_OBJECT
 public:
  explicit TQueuedStatusSink(QObject* parent = nullptr);

  // TStatusSink, from any thread.
  void Clear() override;
  void AddLine(const std::string& line) override;
  void Refresh() override {}
  void SetProgressMax(int max) override;
  void SetProgressPosition(int position) override;
  void Show() override;
  void Hide() override;
  void Reading(int row, const std::string& sourcePath) override;
  void RowFinished(const TRowReport& report) override;

  // Delivers what is queued now (GUI thread); normally called by the queue itself.
  void Flush();

 signals:
  void Cleared();
  void LinesAdded(const QStringList& lines);
  void ProgressMaxChanged(int max);
  void ProgressPositionChanged(int position);
  void Shown();
  void Hidden();
  void ReadingFile(int row, const QString& path);
  // A row is done: its outcome (TRowOutcome), source, output and why it failed ("" when written).
  void RowDone(int outcome, const QString& source, const QString& output, const QString& error);

 private:
  enum class Kind { Clear, Line, Max, Position, Show, Hide, Reading, Finished };
  struct Event {
    Kind kind;
    int value = 0;
    QString text;
    QString output = {}, error = {};
  };
  void Push(Event e);

  std::mutex lock_;
  std::vector<Event> pending_;
  bool scheduled_ = false;
};
