/*
 * Status events from any thread are queued under a mutex and re-emitted as signals in the order
 * they were pushed. Push posts at most one queued Flush while events are pending. Flush takes the
 * whole queue at once and clears the flag. Runs of lines become one LinesAdded batch, and any
 * other event ends a batch first, so order holds.
 */
#include "ui/status/queuedsink.h"

#include <QMetaObject>

TQueuedStatusSink::TQueuedStatusSink(QObject* parent) : QObject(parent) {}

void TQueuedStatusSink::Push(Event e) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(e));
    // Only the push that finds no flush pending posts one; later pushes join that batch until
    // Flush clears the flag.
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // Posted outside the lock; the queued connection runs Flush later in the event loop of the
  // sink's thread.
  if (schedule) QMetaObject::invokeMethod(this, &TQueuedStatusSink::Flush, Qt::QueuedConnection);
}

void TQueuedStatusSink::Clear() { Push({Kind::Clear, 0, {}}); }
void TQueuedStatusSink::AddLine(const std::string& line) { Push({Kind::Line, 0, QString::fromStdString(line)}); }
void TQueuedStatusSink::SetProgressMax(int max) { Push({Kind::Max, max, {}}); }
void TQueuedStatusSink::SetProgressPosition(int position) { Push({Kind::Position, position, {}}); }
void TQueuedStatusSink::Show() { Push({Kind::Show, 0, {}}); }
void TQueuedStatusSink::Hide() { Push({Kind::Hide, 0, {}}); }
void TQueuedStatusSink::Reading(int row, const std::string& sourcePath) {
  Push({Kind::Reading, row, QString::fromStdString(sourcePath)});
}

void TQueuedStatusSink::RowFinished(const TRowReport& r) {
  // The outcome travels in value as an int.
  Push({Kind::Finished, int(r.Outcome), QString::fromStdString(r.SourcePath), QString::fromStdString(r.OutputPath),
        QString::fromStdString(r.Error)});
}

void TQueuedStatusSink::Flush() {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Swapping under the lock leaves events pushed while signals are emitted for a new flush,
    // which the cleared flag lets them schedule.
    events.swap(pending_);
    scheduled_ = false;
  }
  QStringList lines;
  auto flushLines = [&] {
    if (lines.isEmpty()) return;
    emit LinesAdded(lines);
    lines.clear();
  };
  // Only the last of several reading events counts: the preview shows the file read now.
  int lastReading = -1;
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == Kind::Reading) lastReading = int(i);
  // Example: Line a, Line b, Max 5, Line c emits LinesAdded(a, b), then ProgressMaxChanged(5),
  // then LinesAdded(c).
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == Kind::Line) {
      lines << e.text;
      continue;
    }
    flushLines();
    switch (e.kind) {
      case Kind::Clear: emit Cleared(); break;
      case Kind::Max: emit ProgressMaxChanged(e.value); break;
      case Kind::Position: emit ProgressPositionChanged(e.value); break;
      case Kind::Show: emit Shown(); break;
      case Kind::Hide: emit Hidden(); break;
      case Kind::Reading:
        if (int(i) == lastReading) emit ReadingFile(e.value, e.text);
        break;
      case Kind::Finished: emit RowDone(e.value, e.text, e.output, e.error); break;
      case Kind::Line: break;
    }
  }
  flushLines();
}
