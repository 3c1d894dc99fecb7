// TStatusSink: where a conversion run reports. The desktop status window, the terminal of
// imgconv and the tests each implement it.
//
// What a run says is a one-way stream of events from the thread that runs it, in order; the run
// never asks the sink anything, so a window can receive the events through a queue from a worker.
#pragma once

#include <string>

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
};
