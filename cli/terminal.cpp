/*
 * Writes each file's log line to standard output and a progress bar to standard error, with one
 * mutex serialising both. The bar is drawn only when output is not quiet and standard error is a
 * terminal; when standard output is also a terminal, each printed line first erases the bar, and
 * Refresh draws it again. In JSON mode the human lines are dropped and each finished file becomes
 * one JSON line. Failures are reported on standard error even when quiet.
 */
#include "cli/terminal.h"

#include "cli/platform/console.h"

// sameTerminal_ holds only when both streams are terminals; only then can log lines overwrite the
// bar, so they must erase it first.
TTerminalSink::TTerminalSink(bool quiet, bool json)
    : quiet_(quiet),
      json_(json),
      bar_(!quiet && IsTerminal(stderr)),
      sameTerminal_(bar_ && IsTerminal(stdout)) {}

void TTerminalSink::EraseBar() {
  if (!barShown_) return;
  // A carriage return followed by "erase to end of line" clears the bar in place without moving to
  // a new line.
  std::fputs("\r\033[K", stderr);
  barShown_ = false;
}

void TTerminalSink::DrawBar() {
  if (!bar_ || total_ <= 0) return;
  constexpr int kWidth = 30;
  // The product is computed in 64 bits before dividing. For 7 of 20 files it gives 30*7/20 = 10
  // '=' characters, then '>' and 19 spaces.
  const int filled = int(int64_t(kWidth) * finished_ / total_);
  std::string bar(size_t(filled), '=');
  if (filled < kWidth) bar += '>' + std::string(size_t(kWidth - filled - 1), ' ');
  std::string eta = "--:--";
  if (finished_ > 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The ETA is the average time per finished file times the files left, rounded: 14 s for 7
    // files with 13 left gives 26 s, shown as "0:26".
    const long left = long(elapsed / finished_ * (total_ - finished_) + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", left / 60, left % 60);
    eta = buf;
  }
  std::fprintf(stderr, "\r\033[K[%s] %d/%d files  ETA %s", bar.c_str(), finished_, total_, eta.c_str());
  std::fflush(stderr);
  barShown_ = true;
}

void TTerminalSink::Print(const std::string& line) {
  std::lock_guard<std::mutex> g(lock_);
  // Print does not redraw the bar; a later Refresh or position update does.
  if (sameTerminal_) EraseBar();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void TTerminalSink::AddLine(const std::string& line) {
  if (quiet_ || json_) return;
  Print(line);
}

void TTerminalSink::RowFinished(const TRowReport& report) {
  switch (report.Outcome) {
    case TRowOutcome::Missing:
    case TRowOutcome::Unsupported:
    case TRowOutcome::ReadFailed:
    case TRowOutcome::WriteFailed:
    // Failures go to standard error whatever quiet_ and json_ say.
    case TRowOutcome::Raised: ReportFailure(report.SourcePath, report.Error); break;
    case TRowOutcome::Written:
    case TRowOutcome::Cancelled: break;
  }
  // A JSON line is written only in JSON mode and when not quiet.
  if (quiet_ || !json_) return;
  Print(JsonLine(RecordOf(report)));
  std::fflush(stdout);  // a pipeline sees each file as it is done
}

void TTerminalSink::Settled(const TJsonRecord& record, const std::string& humanText) {
  if (record.Status == "failed") ReportFailure(record.Source, record.Error);
  if (quiet_) return;
  Print(json_ ? JsonLine(record) : humanText);
}

void TTerminalSink::Refresh() {
  if (quiet_) return;
  std::lock_guard<std::mutex> g(lock_);
  std::fflush(stdout);
  // Redraws only a bar that some printed line has erased.
  if (sameTerminal_ && !barShown_) DrawBar();
}

void TTerminalSink::SetProgressMax(int max) {
  std::lock_guard<std::mutex> g(lock_);
  total_ = max;
}

void TTerminalSink::SetProgressPosition(int position) {
  // The run resets the position to 0 when it ends; the bar then goes with Hide.
  if (!bar_ || position <= 0) return;
  std::lock_guard<std::mutex> g(lock_);
  finished_ = position;
  std::fflush(stdout);
  DrawBar();
}

void TTerminalSink::EndProgress() {
  std::lock_guard<std::mutex> g(lock_);
  EraseBar();
  std::fflush(stdout);
  std::fflush(stderr);
}

void TTerminalSink::ReportFailure(const std::string& source, const std::string& reason) {
  std::lock_guard<std::mutex> g(lock_);
  EraseBar();
  // Standard output is flushed first so that, when both streams reach one place, the file's log
  // lines come before its error.
  std::fflush(stdout);  // the log's lines about the file come first where both go to one place
  std::fprintf(stderr, "imgconv: %s: %s\n", source.c_str(), reason.c_str());
  std::fflush(stderr);
}
