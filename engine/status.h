// TStatusSink: where a conversion run reports. The desktop status window, the terminal of
// imgconv and the tests each implement it.
//
// What a run says is a one-way stream of events from the thread that runs it, in order; the run
// never asks the sink anything, so a window can receive the events through a queue from a worker.
#pragma once

#include <cstdint>
#include <string>

enum class TRowOutcome : uint8_t {
  Missing,      // no file at the source path
  Unsupported,  // extension of no readable format
  ReadFailed,   // the reader gave up (damaged or mislabelled file) or the copy failed
  WriteFailed,  // nothing complete was written
  Written,
  Raised,     // an error was raised (only seen with ContinueAfterErrors)
  Cancelled,  // stopped on request before its output was in place: nothing was written
};

// What became of one row, for logs that machines read.
struct TRowReport {
  int Row = 0;
  TRowOutcome Outcome = TRowOutcome::Missing;
  std::string SourcePath;
  std::string Variant;     // the output's variant in a run with several, else ""
  std::string OutputPath;  // "" when the row got no name
  std::string Error;       // why nothing was written; "" when written
  int64_t SourceBytes = -1, OutputBytes = -1;  // -1: no such file
  int64_t Milliseconds = 0;                    // the row's time from its start to its end
};

class TStatusSink {
 public:
  virtual ~TStatusSink() = default;
  virtual void Clear() = 0;
  virtual void AddLine(const std::string& line) = 0;  // an empty text adds an empty line
  virtual void Refresh() = 0;                         // show the lines written so far at once
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // A row's file is about to be read (row index in the list, full path). For a preview.
  virtual void Reading(int /*row*/, const std::string& /*sourcePath*/) {}
  // A row is finished, whatever became of it; after its log lines, in list order.
  virtual void RowFinished(const TRowReport& /*report*/) {}
};
