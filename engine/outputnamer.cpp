#include "engine/outputnamer.h"

#include <unordered_map>
#include <unordered_set>

#include "engine/paths.h"

std::vector<TPlannedOutput> PlanOutputNames(const std::vector<TFileRow>& rows, const std::string& outputExt,
                                            const TAppSettings& settings, TExistingOutputs existing,
                                            const std::atomic<bool>* cancel) {
  std::vector<TPlannedOutput> plan(rows.size());
  std::unordered_set<std::string> planned, sources;
  if (existing == TExistingOutputs::Ignored)
    for (const TFileRow& r : rows) sources.insert(AddTrailingBackslash(r.Path) + r.FileName);
  // The highest number given to each unnumbered name: names are only ever added, so everything
  // below it stays taken and a list with thousands of equal names is not searched from (1) each time.
  std::unordered_map<std::string, int> lastNumber;
  auto taken = [&](const std::string& candidate) {
    if (planned.count(candidate)) return true;
    return existing == TExistingOutputs::Taken ? FileExists(candidate) : sources.count(candidate) != 0;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const std::string sourcePath = AddTrailingBackslash(rows[i].Path) + rows[i].FileName;
    const std::string plain = OutputFolderFor(sourcePath, rows[i].Subfolder, settings) +
                              RemoveFileExt(rows[i].FileName) + outputExt;
    auto hint = lastNumber.find(plain);
    const int first = hint == lastNumber.end() ? 1 : hint->second + 1;
    try {
      std::string name = MakeOutputFileName(sourcePath, outputExt, settings, taken, rows[i].Subfolder, first);
      if (!settings.OverwriteFile) {
        const std::string stem = RemoveFileExt(plain);
        lastNumber[plain] = name == plain ? 0 : std::stoi(name.substr(stem.size() + 1));
      }
      planned.insert(name);
      plan[i].Path = std::move(name);
    } catch (const ENoOutputName& e) {
      plan[i].Error = e.what();
    }
  }
  return plan;
}

TOutputNamer::TOutputNamer(int rowCount, const std::vector<TPlannedOutput>* plan)
    : plan_(plan),
      passed_(size_t(rowCount), 0),
      finished_(size_t(rowCount), 0),
      previousHolder_(size_t(rowCount), -1) {
  if (!plan_) return;
  for (int row = 0; row < rowCount; ++row) {
    const std::string& name = (*plan_)[size_t(row)].Path;
    if (name.empty()) continue;
    auto it = holder_.find(name);
    if (it != holder_.end()) previousHolder_[size_t(row)] = it->second;
    holder_[name] = row;
  }
}

void TOutputNamer::PassTurn(int row) {
  passed_[size_t(row)] = 1;
  while (nextTurn_ < int(passed_.size()) && passed_[size_t(nextTurn_)]) ++nextTurn_;
  changed_.notify_all();
}

std::string TOutputNamer::Reserve(int row, const TFileRow& source, const std::string& outputExt,
                                  const TAppSettings& settings) {
  if (plan_) {
    const TPlannedOutput& planned = (*plan_)[size_t(row)];
    if (planned.Path.empty()) {
      Skip(row);
      throw ENoOutputName(planned.Error.empty() ? "No output name was planned" : planned.Error);
    }
    return planned.Path;
  }
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [&] { return nextTurn_ == row; });
  auto taken = [&](const std::string& candidate) {
    auto it = holder_.find(candidate);
    if (it != holder_.end()) {
      const int j = it->second;
      changed_.wait(g, [&] { return finished_[size_t(j)] != 0; });
    }
    return FileExists(candidate);
  };
  std::string name;
  try {
    name = MakeOutputFileName(AddTrailingBackslash(source.Path) + source.FileName, outputExt, settings, taken,
                              source.Subfolder);
  } catch (...) {
    finished_[size_t(row)] = 1;
    PassTurn(row);
    throw;
  }
  auto it = holder_.find(name);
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

void TOutputNamer::Finish(int row) {
  std::lock_guard<std::mutex> g(lock_);
  finished_[size_t(row)] = 1;
  changed_.notify_all();
}

TNameTicket::~TNameTicket() {
  if (!reserved_) namer_.Skip(row_);
  else Finish();
}

std::string TNameTicket::Reserve(const TFileRow& source, const std::string& outputExt, const TAppSettings& settings) {
  reserved_ = true;  // Reserve settles the row's turn itself, also when it throws
  try {
    return namer_.Reserve(row_, source, outputExt, settings);
  } catch (...) {
    finished_ = true;
    throw;
  }
}

void TNameTicket::Finish() {
  if (finished_) return;
  finished_ = true;
  namer_.Finish(row_);
}
