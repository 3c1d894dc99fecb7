// Output names for a run, chosen exactly as a one-by-one run would choose them even when rows are
// converted at the same time: rows name in list order, and a name an earlier row holds counts as
// taken or free only once that row has finished.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/settings.h"

class TOutputNamer {
 public:
  explicit TOutputNamer(int rowCount);

  // The row's output path (MakeOutputFileName). Waits for every earlier row to name or skip.
  // Throws what MakeOutputFileName throws; the row then counts as skipped.
  std::string Reserve(int row, const std::string& sourcePath, const std::string& outputExt, const TAppSettings& settings);
  // The row writes nothing (missing, unreadable, failed before naming).
  void Skip(int row);
  // Waits until earlier rows that chose the same name (possible with overwrite) have finished, so
  // the last row in list order is the one whose file stays.
  void WaitForEarlierHolders(int row);
  // The row's output is final, written or not.
  void Finish(int row);

 private:
  void PassTurn(int row);  // caller holds lock_

  std::mutex lock_;
  std::condition_variable changed_;
  int nextTurn_ = 0;
  std::vector<char> passed_, finished_;
  std::vector<int> previousHolder_;
  std::map<std::string, int> holder_;
};

// Keeps a row's place in the namer honest on every path out of the row, exceptions included.
class TNameTicket {
 public:
  TNameTicket(TOutputNamer& namer, int row) : namer_(namer), row_(row) {}
  ~TNameTicket();
  TNameTicket(const TNameTicket&) = delete;
  TNameTicket& operator=(const TNameTicket&) = delete;

  std::string Reserve(const std::string& sourcePath, const std::string& outputExt, const TAppSettings& settings);
  void WaitForEarlierHolders() { namer_.WaitForEarlierHolders(row_); }
  void Finish();

 private:
  TOutputNamer& namer_;
  int row_;
  bool reserved_ = false, finished_ = false;
};
