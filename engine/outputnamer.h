// Output names for a run, chosen exactly as a one-by-one run would choose them even when rows are
// converted at the same time: rows name in list order, and a name an earlier row holds counts as
// taken or free only once that row has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/outputname.h"
#include "engine/settings.h"

// How a naming plan treats files already in the output folders.
enum class TExistingOutputs : uint8_t {
  // Numbered around, as a one-by-one run does; the plan depends on the disk when it is made.
  Taken,
  // Not looked at: names come from the list alone (a source of the list still holds its own name),
  // so every process that plans the same list agrees, whatever the others have written meanwhile.
  // What to do with a planned name that exists is the caller's choice.
  Ignored,
};

struct TPlannedOutput {
  std::string Path;   // "" when no name was free
  std::string Error;  // why there is no path
  // The output is there already and is left as it is (--skip-existing): a run writes nothing for it.
  bool Skip = false;
};

// The output path of every row, named as a one-by-one run that writes every row would name it:
// rows name in list order and a name planned for an earlier row counts as taken. A row that will
// fail still holds its name, so the names of later rows do not depend on which files can be read.
// A set cancel flag ends the plan early; the rows left have neither path nor error.
std::vector<TPlannedOutput> PlanOutputNames(const std::vector<TFileRow>& rows, const std::string& outputExt,
                                            const TAppSettings& settings, TExistingOutputs existing,
                                            const std::atomic<bool>* cancel = nullptr);
// The same for every variant of every row (row after row, the variants of a row in their order).
// Outputs of different variants never share a name, not even with OverwriteFile. today: the day
// {today} names (0: now). Throws std::invalid_argument for a name pattern that cannot be read.
std::vector<TPlannedOutput> PlanOutputNames(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                                            TExistingOutputs existing, const std::atomic<bool>* cancel = nullptr,
                                            std::time_t today = 0);

// The naming of a variant as a run uses it.
TOutputNaming NamingOf(const TOutputVariant& variant, std::time_t today);

class TOutputNamer {
 public:
  // Outputs are counted row after row, `variants` to a row. With a plan (one entry per output)
  // they take their planned names; without one they name in turn.
  explicit TOutputNamer(int outputCount, const std::vector<TPlannedOutput>* plan = nullptr, int variants = 1);

  // The output's path: the planned one, else the naming's request numbered around the files there
  // and the names of earlier outputs, once every earlier output has named or skipped. position:
  // the row's counter. Throws ENoOutputName; the output then counts as skipped.
  std::string Reserve(int output, const TFileRow& source, int64_t position, const TOutputNaming& naming,
                      bool overwrite);
  // The row writes nothing (missing, unreadable, failed before naming).
  void Skip(int row);
  // Waits until earlier rows that chose the same name (possible with overwrite) have finished, so
  // the last row in list order is the one whose file stays.
  void WaitForEarlierHolders(int row);
  // The row's output is final, written or not.
  void Finish(int row);

 private:
  void PassTurn(int row);  // caller holds lock_

  const std::vector<TPlannedOutput>* plan_;
  int variants_;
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

  std::string Reserve(const TFileRow& source, int64_t position, const TOutputNaming& naming, bool overwrite);
  void WaitForEarlierHolders() { namer_.WaitForEarlierHolders(row_); }
  void Finish();

 private:
  TOutputNamer& namer_;
  int row_;
  bool reserved_ = false, finished_ = false;
};
