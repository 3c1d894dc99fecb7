// The naming plan of big lists: every row named before the run, in list order.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/outputnamer.h"

namespace {

// rows files in folders of 100, the same hundred names in every folder (a photo library's
// IMG_0001 ... IMG_0100), into one flat output folder that does not exist (no file is taken).
std::vector<TFileRow> Library(int rows) {
  std::vector<TFileRow> list;
  list.reserve(size_t(rows));
  for (int i = 0; i < rows; ++i)
    list.push_back({"IMG_" + std::to_string(1000 + i % 100) + ".jpg", "/photos/" + std::to_string(i / 100) + "/",
                    std::to_string(i / 100) + "/"});
  return list;
}

void Plan(benchmark::State& state, bool keepTree, TExistingOutputs existing) {
  const std::vector<TFileRow> rows = Library(int(state.range(0)));
  TAppSettings s;
  s.OutputSameAsInput = false;
  s.OutputFolder = "/nonexistent-bench-output";
  s.KeepFolderTree = keepTree;
  for (auto _ : state) benchmark::DoNotOptimize(PlanOutputNames(rows, ".png", s, existing));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A name pattern without file facts: the counter makes every name unique; find/replace and case.
void BM_PlanPattern(benchmark::State& state) {
  const std::vector<TFileRow> rows = Library(int(state.range(0)));
  TAppSettings s;
  s.OutputSameAsInput = false;
  s.OutputFolder = "/nonexistent-bench-output";
  s.OutputOptions.NamePattern = "{folder}/{name}_{n:000001}";
  s.OutputOptions.NameFind = "IMG_";
  s.OutputOptions.NameCase = TNameCase::Lower;
  for (auto _ : state) benchmark::DoNotOptimize(PlanOutputNames(rows, ".png", s, TExistingOutputs::Ignored));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Flat: every name is numbered up to (rows / 100 - 1) times.
void BM_PlanFlatFromListAlone(benchmark::State& state) { Plan(state, false, TExistingOutputs::Ignored); }
void BM_PlanFlatAroundTheDisk(benchmark::State& state) { Plan(state, false, TExistingOutputs::Taken); }
void BM_PlanKeptTree(benchmark::State& state) { Plan(state, true, TExistingOutputs::Taken); }

}  // namespace

BENCHMARK(BM_PlanFlatFromListAlone)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanFlatAroundTheDisk)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanPattern)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanKeptTree)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
