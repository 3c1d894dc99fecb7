// Content detection cost: a batch detects thousands of files, so a probe chain must stay at a
// bounded header read per file whatever the format.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> CorpusFiles() {
  const char* env = std::getenv("IE_CORPUS");
  // The corpus sits beside the checkout; IE_CORPUS points elsewhere.
  const fs::path root = env && *env ? fs::path(env) : fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/corpus";
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every corpus file once per iteration (files stay in the page cache after the first pass).
void BM_DetectFileTypeCorpus(benchmark::State& state) {
  IEInitialize();
  const auto files = CorpusFiles();
  if (files.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  for (auto _ : state)
    for (const auto& f : files) benchmark::DoNotOptimize(DetectFileType(f, true));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}
BENCHMARK(BM_DetectFileTypeCorpus)->Unit(benchmark::kMillisecond);

// Data no probe accepts runs the whole chain, RAW identification included.
void BM_DetectStreamTypeUnknown(benchmark::State& state) {
  IEInitialize();
  std::vector<uint8_t> junk(size_t(state.range(0)));
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t((i * 2654435761u) >> 13);
  for (auto _ : state) {
    TIEMemoryStream ms(junk.data(), int64_t(junk.size()));
    benchmark::DoNotOptimize(DetectStreamType(ms));
  }
}
BENCHMARK(BM_DetectStreamTypeUnknown)->Arg(4096)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
