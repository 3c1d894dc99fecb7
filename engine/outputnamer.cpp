/*
 * Assigns each output a final path with no duplicates, in one of two ways. Plan names every row
 * and variant up front in list order, storing outputs at row times variant count plus variant, and
 * records which variant holds each name. TOutputNamer either hands out those planned paths or,
 * without a plan, names outputs while they are written. In that case rows take turns in index
 * order, and a row may reuse a name only after every earlier holder of it has finished.
 * TNameTicket ties one row's reservation to its own lifetime, so the row's turn and finish are
 * always settled.
 */
#include "engine/outputnamer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/paths.h"

namespace {

// A non-negative ListIndex gives the counter position; otherwise the row's index in rows does.
int64_t PositionOf(const TFileRow& row, size_t index) { return row.ListIndex >= 0 ? row.ListIndex : int64_t(index); }

std::vector<TPlannedOutput> Plan(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                                 const std::vector<std::string>& exts, TExistingOutputs existing,
                                 const std::atomic<bool>* cancel, std::time_t today) {
  const size_t v = variants.size();
  std::vector<TOutputNaming> naming;
  for (size_t k = 0; k < v; ++k) {
    TNamingContext context{variants[k].Stages.OutputSize, today};
    naming.emplace_back(variants[k].Settings, exts[k], context);
  }
  // Slot i * v + k holds row i's output for variant k; slots of rows not reached before a cancel
  // stay empty.
  std::vector<TPlannedOutput> plan(rows.size() * v);
  std::unordered_set<std::string> sources;
  // Each planned name with the variant that holds it.
  std::unordered_map<std::string, size_t> planned;
  // With Ignored, files on disk do not count except the sources in this list, so no output lands
  // on one of its inputs.
  if (existing == TExistingOutputs::Ignored)
    for (const TFileRow& r : rows) sources.insert(AddTrailingBackslash(r.Path) + r.FileName);
  // The highest number given to each unnumbered name: names are only ever added, so everything
  // below it stays taken and a list with thousands of equal names is not searched from (1) each time.
  std::unordered_map<std::string, int> lastNumber;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    for (size_t k = 0; k < v; ++k) {
      const TAppSettings& settings = variants[k].Settings;
      auto taken = [&](const std::string& candidate) {
        if (planned.count(candidate)) return true;
        return existing == TExistingOutputs::Taken ? FileExists(candidate) : sources.count(candidate) != 0;
      };
      // claimed reports names planned by another variant, so no overwrite setting lets one
      // variant's output replace another's.
      auto claimed = [&](const std::string& candidate) {
        auto it = planned.find(candidate);
        return it != planned.end() && it->second != k;
      };
      TPlannedOutput& out = plan[i * v + k];
      try {
        const std::string plain = naming[k].Requested(rows[i], PositionOf(rows[i], i));
        auto hint = lastNumber.find(plain);
        // Numbering resumes after the last number given to this plain name.
        const int first = hint == lastNumber.end() ? 1 : hint->second + 1;
        std::string name = NumberedOutputName(plain, settings.OverwriteFile, taken, first,
                                              v > 1 ? std::function<bool(const std::string&)>(claimed) : nullptr);
        if (!settings.OverwriteFile) {
          const std::string stem = RemoveFileExt(plain);
          // Records the number that follows the stem and one more character of the chosen name; 0
          // means the plain name itself was free. The hint is kept only without overwrite.
          lastNumber[plain] = name == plain ? 0 : std::stoi(name.substr(stem.size() + 1));
        }
        planned[name] = k;
        out.Path = std::move(name);
      } catch (const ENoOutputName& e) {
        out.Error = e.what();
      }
    }
  }
  return plan;
}

}  // namespace

std::vector<TPlannedOutput> PlanOutputNames(const std::vector<TFileRow>& rows, const std::string& outputExt,
                                            const TAppSettings& settings, TExistingOutputs existing,
                                            const std::atomic<bool>* cancel) {
  return Plan(rows, {TOutputVariant{"", settings, {}}}, {outputExt}, existing, cancel, 0);
}

std::vector<TPlannedOutput> PlanOutputNames(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                                            TExistingOutputs existing, const std::atomic<bool>* cancel,
                                            std::time_t today) {
  std::vector<std::string> exts;
  for (const TOutputVariant& variant : variants) exts.push_back(OutputExtensionOf(variant.Settings.OutputFormat));
  return Plan(rows, variants, exts, existing, cancel, today);
}

TOutputNaming NamingOf(const TOutputVariant& variant, std::time_t today) {
  return TOutputNaming(variant.Settings, OutputExtensionOf(variant.Settings.OutputFormat),
                       TNamingContext{variant.Stages.OutputSize, today});
}

// With a plan, rows that share a planned path are linked newest to oldest through previousHolder_,
// so each row can wait for the ones before it.
TOutputNamer::TOutputNamer(int outputCount, const std::vector<TPlannedOutput>* plan, int variants)
    : plan_(plan),
      variants_(std::max(variants, 1)),
      passed_(size_t(outputCount), 0),
      finished_(size_t(outputCount), 0),
      previousHolder_(size_t(outputCount), -1) {
  if (!plan_) return;
  for (int row = 0; row < outputCount; ++row) {
    const TPlannedOutput& planned = (*plan_)[size_t(row)];
    if (planned.Path.empty() || planned.Skip) continue;
    auto it = holder_.find(planned.Path);
    if (it != holder_.end()) previousHolder_[size_t(row)] = it->second;
    holder_[planned.Path] = row;
  }
}

void TOutputNamer::PassTurn(int row) {
  passed_[size_t(row)] = 1;
  while (nextTurn_ < int(passed_.size()) && passed_[size_t(nextTurn_)]) ++nextTurn_;
  changed_.notify_all();
}

std::string TOutputNamer::Reserve(int row, const TFileRow& source, int64_t position, const TOutputNaming& naming,
                                  bool overwrite) {
  // Planned paths need no turns. A row with no planned path is skipped, which marks it finished so
  // that nothing waits on it.
  if (plan_) {
    const TPlannedOutput& planned = (*plan_)[size_t(row)];
    if (planned.Path.empty()) {
      Skip(row);
      throw ENoOutputName(planned.Error.empty() ? "No output name was planned" : planned.Error);
    }
    return planned.Path;
  }
  // The request reads no shared state (a pattern may read the file's header): made before the turn.
  std::string plain;
  try {
    plain = naming.Requested(source, position);
  } catch (...) {
    std::lock_guard<std::mutex> g(lock_);
    finished_[size_t(row)] = 1;
    PassTurn(row);
    throw;
  }
  std::unique_lock<std::mutex> g(lock_);
  // Names are chosen strictly in row order, whichever thread arrives first.
  changed_.wait(g, [&] { return nextTurn_ == row; });
  auto taken = [&](const std::string& candidate) {
    auto it = holder_.find(candidate);
    if (it != holder_.end()) {
      const int j = it->second;
      // A name held by an earlier row is judged only after that row has finished, since its file
      // may still be moving into place; the wait releases lock_ in the meantime.
      changed_.wait(g, [&] { return finished_[size_t(j)] != 0; });
    }
    return FileExists(candidate);
  };
  // Outputs of other variants are never replaced, whatever OverwriteFile says.
  auto claimed = [&](const std::string& candidate) {
    auto it = holder_.find(candidate);
    // Outputs are interleaved by variant, so row % variants_ gives a row's variant.
    return it != holder_.end() && it->second % variants_ != row % variants_;
  };
  std::string name;
  try {
    name = NumberedOutputName(plain, overwrite, taken, 1,
                              variants_ > 1 ? std::function<bool(const std::string&)>(claimed) : nullptr);
  } catch (...) {
    // The lock is still held here; settling the row keeps later rows from waiting forever.
    finished_[size_t(row)] = 1;
    PassTurn(row);
    throw;
  }
  auto it = holder_.find(name);
  // Remembers the name's previous holder so WaitForEarlierHolders can follow the chain back
  // through it.
  previousHolder_[size_t(row)] = it == holder_.end() ? -1 : it->second;
  holder_[name] = row;
  PassTurn(row);
  return name;
}

void TOutputNamer::Skip(int row) {
  std::lock_guard<std::mutex> g(lock_);
  finished_[size_t(row)] = 1;
  PassTurn(row);
}

void TOutputNamer::WaitForEarlierHolders(int row) {
  std::unique_lock<std::mutex> g(lock_);
  // Every earlier holder, not only the last: one that failed may have finished before its own
  // predecessor moved its file into place.
  for (int j = previousHolder_[size_t(row)]; j >= 0; j = previousHolder_[size_t(j)])
    changed_.wait(g, [&] { return finished_[size_t(j)] != 0; });
}

// Only marks the row finished, because its turn was already passed in Reserve.
void TOutputNamer::Finish(int row) {
  std::lock_guard<std::mutex> g(lock_);
  finished_[size_t(row)] = 1;
  changed_.notify_all();
}

TNameTicket::~TNameTicket() {
  // A ticket that never reserved still passes its turn; otherwise later rows would wait on it
  // forever.
  if (!reserved_) namer_.Skip(row_);
  else Finish();
}

std::string TNameTicket::Reserve(const TFileRow& source, int64_t position, const TOutputNaming& naming,
                                 bool overwrite) {
  reserved_ = true;  // Reserve settles the row's turn itself, also when it throws
  try {
    return namer_.Reserve(row_, source, position, naming, overwrite);
  } catch (...) {
    // The namer has already settled the row, so the destructor must not call Finish again.
    finished_ = true;
    throw;
  }
}

void TNameTicket::Finish() {
  if (finished_) return;
  finished_ = true;
  namer_.Finish(row_);
}
