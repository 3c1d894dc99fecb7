// TStatusSink: where a conversion run reports. The desktop status window, the terminal of
// imgconv and the tests each implement it.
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
  virtual bool Visible() const = 0;
};
