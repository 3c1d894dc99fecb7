// Batches split over several processes or machines: the share of the list each one converts.
#pragma once

#include <string>
#include <vector>

#include "engine/outputnamer.h"

struct TShard {
  int Index = 0;
  int Count = 1;
};

// "K/N" with 0 <= K < N. Throws std::invalid_argument saying what is wrong.
TShard ParseShard(const std::string& text);

// Whether each row is the shard's: its list position modulo Count is Index. Rows planned under one
// name (possible with OverwriteFile) all go with the last of them, so that one process writes them
// in list order and the last one's file stays, as in a one-by-one run.
std::vector<bool> RowsOfShard(const std::vector<TPlannedOutput>& plan, TShard shard);
// The same for a plan of `variants` outputs to a row (row after row): a row goes whole to one
// shard, which its source is read in; rows linked by a shared name, through any of their outputs,
// go with the last of them.
std::vector<bool> RowsOfShard(const std::vector<TPlannedOutput>& plan, TShard shard, int variants);
