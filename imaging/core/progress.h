// The progress record handed to every codec.
#pragma once

#include <atomic>
#include <functional>

struct TProgressRec {
  std::function<void(int percent)> Progress;  // may be empty
  void* Sender = nullptr;
  double per = 0;  // percentage per row (or step)
  int val = 0;     // rows (steps) done
  std::atomic<bool>* Aborting = nullptr;

  bool Aborted() const { return Aborting && Aborting->load(std::memory_order_relaxed); }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  void Report(int percent) const {
    if (Progress) Progress(percent);
  }
  // Counts one row and reports when the whole percentage changes.
  void Step() {
    int before = int(per * val);
    ++val;
    int after = int(per * val);
    if (after != before) Report(after);
  }
};
