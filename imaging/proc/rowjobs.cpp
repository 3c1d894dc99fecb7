/*
 * Runs a per-row callback over every row, either inline or split into contiguous bands, one
 * TBandThread per worker on a TIEThreadPool. All bands share one TRowRun. It counts finished rows,
 * turns that count into a percentage, and holds a stop flag. A cancel request, a false from the
 * callback or a failed allocation sets the flag, and the remaining rows are then skipped. Progress
 * is reported only on the calling thread, from the WaitForAll callback.
 */
#include "imaging/proc/rowjobs.h"

#include <algorithm>
#include <memory>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"
#include "imaging/proc/threadpool.h"

namespace {

struct TRowRun {
  const std::function<bool(int, int)>& rowFn;
  const std::atomic<bool>* cancel;
  std::atomic<int> done{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> lastPercent{-1};
  int rows;
  TIEThreadPool* pool = nullptr;  // woken when the percentage moves

  TRowRun(const std::function<bool(int, int)>& fn, const std::atomic<bool>* c, int n) : rowFn(fn), cancel(c), rows(n) {}

  void Band(int y0, int y1, int worker) {
    try {
      for (int y = y0; y < y1; ++y) {
        // Any band can set this flag, so every other band quits before its next row.
        if (stopped.load(std::memory_order_relaxed)) return;
        if ((cancel && cancel->load(std::memory_order_relaxed)) || !rowFn(y, worker)) {
          stopped = true;
          return;
        }
        const int n = done.fetch_add(1, std::memory_order_relaxed) + 1;
        // Counts rows finished across all bands; for example, 150 of 300 gives 50.
        const int p = int(int64_t(n) * 100 / rows);
        // Notifies the pool only when the stored percentage actually changes, not on every row.
        if (pool && lastPercent.exchange(p) != p) pool->Notify();
      }
    } catch (const std::bad_alloc&) {
      stopped = true;
    }
  }
};

class TBandThread : public TIEThread {
 public:
  TBandThread(TRowRun& run, int y0, int y1, int worker) : run_(run), y0_(y0), y1_(y1), worker_(worker) {}
  void Execute() override { run_.Band(y0_, y1_, worker_); }

 private:
  TRowRun& run_;
  int y0_, y1_, worker_;
};

}  // namespace

int IERowWorkers(int rows, bool parallel) {
  if (!parallel || rows < 64) return 1;  // a thread costs more than a few short rows
  return std::clamp(IEGlobalSettings().ProcessorCount(), 1, rows);
}

void IERowBand(int rows, int workers, int u, int& first, int& end) {
  const int per = rows / std::max(workers, 1);
  first = u * per;
  // The last band takes the remainder: 100 rows for 3 workers give [0,33), [33,66) and [66,100).
  end = u == workers - 1 ? rows : first + per;
}

bool IERowsThreadSafe(const TIEBitmap& bmp) { return bmp.Location() != ieFile; }

bool IEForEachRow(int rows, bool parallel, const std::function<bool(int, int)>& rowFn,
                  const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
  if (rows <= 0) return true;
  TRowRun run(rowFn, cancel, rows);
  const int workers = IERowWorkers(rows, parallel);
  if (workers == 1) {
    int last = -1;
    for (int y = 0; y < rows; ++y) {
      if ((cancel && cancel->load(std::memory_order_relaxed)) || !rowFn(y, 0)) return false;
      const int p = int(int64_t(y + 1) * 100 / rows);
      if (progress && p != last) progress(last = p);
    }
    return true;
  }
  TIEThreadPool pool;
  if (progress) run.pool = &pool;
  for (int u = 0; u < workers; ++u) {
    int a = 0, b = 0;
    IERowBand(rows, workers, u, a, b);
    pool.Add(std::make_unique<TBandThread>(run, a, b, u));
  }
  int last = -1;
  // A value of -1 means no row has finished yet, so nothing is reported.
  pool.WaitForAll([&] {
    const int p = run.lastPercent.load();
    if (progress && p != last && p >= 0) progress(last = p);
  });
  return !run.stopped;
}
