#include "engine/outputnamer.h"

#include "engine/paths.h"

TOutputNamer::TOutputNamer(int rowCount)
    : passed_(size_t(rowCount), 0), finished_(size_t(rowCount), 0), previousHolder_(size_t(rowCount), -1) {}

void TOutputNamer::PassTurn(int row) {
  passed_[size_t(row)] = 1;
  while (nextTurn_ < int(passed_.size()) && passed_[size_t(nextTurn_)]) ++nextTurn_;
  changed_.notify_all();
}

std::string TOutputNamer::Reserve(int row, const std::string& sourcePath, const std::string& outputExt,
                                  const TAppSettings& settings) {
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
    name = MakeOutputFileName(sourcePath, outputExt, settings, taken);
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

std::string TNameTicket::Reserve(const std::string& sourcePath, const std::string& outputExt,
                                 const TAppSettings& settings) {
  reserved_ = true;  // Reserve settles the row's turn itself, also when it throws
  try {
    return namer_.Reserve(row_, sourcePath, outputExt, settings);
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
