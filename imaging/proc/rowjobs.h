// Row-by-row work split into one band of rows per core, for operations whose rows do not depend on
// each other's results.
#pragma once

#include <atomic>
#include <functional>

class TIEBitmap;

// Runs rowFn(y, worker) for every y in [0, rows): with parallel set, one band of rows per core on
// the pool (worker 0, 1, ...), else here as worker 0. progress (on the caller's thread) gets whole
// per cents; a set cancel or a false from rowFn stops the remaining rows. False when stopped.
bool IEForEachRow(int rows, bool parallel, const std::function<bool(int y, int worker)>& rowFn,
                  const std::function<void(int)>& progress = {}, const std::atomic<bool>* cancel = nullptr);

// How many workers IEForEachRow starts for that many rows (1 when not parallel), and the band of
// rows [first, end) worker u takes, in order.
int IERowWorkers(int rows, bool parallel);
void IERowBand(int rows, int workers, int u, int& first, int& end);

// Rows of a bitmap may be worked on by several threads at once unless they live in a file, where
// only one row is held at a time.
bool IERowsThreadSafe(const TIEBitmap& bmp);
