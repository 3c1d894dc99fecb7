// imgconv's terminal: the status log on standard output, a progress bar on standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/jsonlog.h"
#include "engine/status.h"

class TTerminalSink : public TStatusSink {
 public:
  // quiet: no log and no bar. The bar shows only when standard error is a terminal. json: the log
  // is one JSON object a finished row instead of the status lines. Whatever the two say, every file
  // that fails gets one line on standard error: its name and why.
  explicit TTerminalSink(bool quiet, bool json = false);

  void Clear() override {}
  void AddLine(const std::string& line) override;
  void RowFinished(const TRowReport& report) override;
  // A file settled outside the run (skipped, not converted, planned), in the log's format: the
  // record in JSON, else the human text.
  void Settled(const TJsonRecord& record, const std::string& humanText);
  void Refresh() override;
  void SetProgressMax(int max) override;
  // Files finished so far.
  void SetProgressPosition(int position) override;
  void Show() override {}
  void Hide() override { EndProgress(); }

  void EndProgress();
  // "imgconv: SOURCE: REASON" on standard error.
  void ReportFailure(const std::string& source, const std::string& reason);

 private:
  void EraseBar();  // callers hold lock_
  void DrawBar();
  void Print(const std::string& line);

  std::mutex lock_;
  bool quiet_;
  bool json_;
  bool bar_;
  bool sameTerminal_;  // the log goes to the terminal that shows the bar
  bool barShown_ = false;
  int finished_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
