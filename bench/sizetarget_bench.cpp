// Size targets against a single encode: the same photo written at one quality, and written under a
// limit with the quality searched. Counters: encodes made, and the file's share of the limit.
//
//   build/bin/bench_sizetarget                         (IE_CORPUS: another corpus folder)
//   build/bin/bench_sizetarget --benchmark_filter=jpg
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "engine/paths.h"
#include "engine/sizetarget.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"

namespace {

std::string Corpus() {
  const char* env = std::getenv("IE_CORPUS");
  // The corpus sits beside the checkout; IE_CORPUS points elsewhere.
  if (env && *env) return env;
  return ProgramFolder() + "../../../shared/corpus";  // from build/bin/
}

// Real photos of the shared corpus: 768 x 512 and 2717 x 3701 (10 megapixels).
const char* const kPhotos[] = {"jp2/file1.jp2", "jp2/balloon.jpf"};

TImageIO& Photo(int which) {
  static std::map<int, std::unique_ptr<TImageIO>> loaded;
  auto& io = loaded[which];
  if (!io) {
    IEInitialize();
    io = std::make_unique<TImageIO>();
    try {
      io->LoadFileByContent(Corpus() + "/" + kPhotos[which]);
    } catch (const std::exception&) {
      io->IEBitmap()->FreeImage();  // told as a skipped benchmark
    }
  }
  return *io;
}

const char* const kTypes[] = {".jpg", ".webp", ".jxl", ".avif"};

bool Writable(const std::string& ext) {
  const int32_t code = TImageIO::SaveCodeForExtension(ext);
  const TIECodec* codec = code >= 0 ? FindCodec(code) : nullptr;
  return codec && codec->Write;
}

// False (and the benchmark skipped) without the photo or a writer of the type.
bool Ready(benchmark::State& state, TImageIO& io, const std::string& ext) {
  if (!io.IEBitmap() || io.IEBitmap()->IsEmpty()) state.SkipWithError("photo not found (IE_CORPUS)");
  else if (!Writable(ext)) state.SkipWithError("no writer for this type");
  else return true;
  return false;
}

// One encode at the search's first quality: what a run without a size target costs.
void BM_SingleEncode(benchmark::State& state) {
  TImageIO& io = Photo(int(state.range(0)));
  const std::string ext = kTypes[state.range(1)];
  if (!Ready(state, io, ext)) return;
  const int32_t code = TImageIO::SaveCodeForExtension(ext);
  int64_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream out;
    io.SaveToStream(out, code);
    bytes = out.Size();
  }
  state.counters["bytes"] = double(bytes);
  state.SetLabel(ext + " " + kPhotos[state.range(0)]);
}

// The search under a limit of state.range(2) KB.
void BM_UnderSize(benchmark::State& state) {
  TImageIO& io = Photo(int(state.range(0)));
  const std::string ext = kTypes[state.range(1)];
  if (!Ready(state, io, ext)) return;
  const int64_t limit = state.range(2) * 1024;
  TSizeTargetResult r;
  for (auto _ : state) r = EncodeUnderSize(io, ext, limit);
  state.counters["encodes"] = r.Encodes;
  state.counters["quality"] = r.Quality;
  state.counters["fill"] = double(r.Bytes.size()) / double(limit);
  state.SetLabel(ext + " " + kPhotos[state.range(0)] + (r.Reached ? "" : " (not reached)"));
}

void Args(benchmark::internal::Benchmark* b, bool withLimits) {
  // The small photo in every type; the 10-megapixel one in the fast ones.
  for (int type = 0; type < 4; ++type)
    for (int photo = 0; photo < 2; ++photo) {
      if (photo == 1 && type >= 2) continue;
      if (!withLimits) {
        b->Args({photo, type});
        continue;
      }
      for (int kb : {50, 150, 500}) b->Args({photo, type, kb});
    }
}

}  // namespace

BENCHMARK(BM_SingleEncode)->Apply([](auto* b) { Args(b, false); })->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnderSize)->Apply([](auto* b) { Args(b, true); })->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
