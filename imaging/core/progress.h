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
  // The caller's request to stop (a user's cancel). Apart from Aborting, which means bad data or a
  // failed write: a codec that sees it stops as if aborted, and the caller tells the two apart.
  const std::atomic<bool>* Cancel = nullptr;

  bool Cancelled() const { return Cancel && Cancel->load(std::memory_order_relaxed); }
  bool Aborted() const {
    if (Cancelled()) Abort();
    return Aborting && Aborting->load(std::memory_order_relaxed);
  }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  // Codecs that only watch Aborting between progress reports still stop at the next report.
  void Report(int percent) const {
    if (Cancelled()) Abort();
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

// Runs a codec's body with an aborting flag in place (a local one when the caller passed none) and
// turns any exception the body or its libraries throw into an abort: a failed read or write.
template <class Body>
void IERunAbortable(TProgressRec& progress, Body&& body) {
  std::atomic<bool> local{false};
  std::atomic<bool>* given = progress.Aborting;
  if (!given) progress.Aborting = &local;
  try {
    body();
  } catch (...) {
    progress.Abort();
  }
  progress.Aborting = given;
}
