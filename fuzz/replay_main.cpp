// Runs the replay entry over files and folders (recursively) given on the command line:
//   fuzz_replay [--heap-limit-mb N] PATH...
// With a limit, every file whose reading takes more live heap than N MiB is named and the exit
// status is 1 (the sanitizer build measures; other builds say they cannot).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/heap_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

struct Totals {
  int files = 0;
  int overLimit = 0;
  int64_t largestPeak = 0;
  std::string largestFile;
};

void Replay(const fs::path& p, int64_t limit, Totals& t) {
  std::ifstream f(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  IEHeapMeterReset();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  const int64_t peak = IEHeapMeterPeak();
  ++t.files;
  if (peak > t.largestPeak) {
    t.largestPeak = peak;
    t.largestFile = p.string();
  }
  if (limit > 0 && peak > limit) {
    std::fprintf(stderr, "%s: %lld MiB of heap, above the limit\n", p.c_str(), (long long)(peak >> 20));
    ++t.overLimit;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t limit = 0;
  Totals t;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--heap-limit-mb") == 0 && i + 1 < argc) {
      limit = std::atoll(argv[++i]) << 20;
      if (!IEHeapMeterAvailable()) std::fprintf(stderr, "heap not measured: this build has no sanitizer hooks\n");
      continue;
    }
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      std::vector<fs::path> files;
      for (auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (auto& f : files) Replay(f, limit, t);
    } else {
      Replay(p, limit, t);
    }
  }
  std::printf("replayed %d files", t.files);
  if (IEHeapMeterAvailable())
    std::printf("; largest heap %lld MiB (%s)", (long long)(t.largestPeak >> 20), t.largestFile.c_str());
  std::printf("\n");
  if (t.overLimit) std::printf("%d files above the heap limit\n", t.overLimit);
  return t.overLimit ? 1 : 0;
}
