// TIFF reader speed on real files of the corpus, read from memory: one file per layout and
// compression the reader handles. Run with the corpus beside the checkout (IE_CORPUS overrides).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace {

// Without IE_CORPUS, three parent steps from this source file's path lead beside the checkout:
// /src/app/bench/tiffread_bench.cpp gives /src/shared/corpus.
std::filesystem::path Corpus() {
  const char* env = std::getenv("IE_CORPUS");
  return env && *env ? std::filesystem::path(env)
                     : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared/corpus";
}

void ReadFile(benchmark::State& state, const char* name, bool native) {
  IEInitialize();
  std::ifstream in(Corpus() / "tiff" / name, std::ios::binary);
  // The whole file is read before timing, so only decoding is measured; a missing file leaves the
  // vector empty.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  TImageIO io;
  // Only the palette capture asks for the native pixel format.
  io.NativePixelFormat = native;
  int64_t pixels = 0;
  for (auto _ : state) {
    if (!io.LoadFromBuffer(data.data(), int64_t(data.size()), ioTIFF)) {
      state.SkipWithError("read failed");
      return;
    }
    // The size of the last decode, used for the rate below.
    pixels = int64_t(io.IEBitmap()->Width()) * io.IEBitmap()->Height();
  }
  // The counter is multiplied by iterations and divided by time: 2550 x 3300 gives 8.415 per read,
  // so 20 reads in one second show 168.3 Mpix/s.
  state.counters["Mpix/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(ReadFile, rgb8_uncompressed, "tiff_strip_raw.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, rgb8_deflate, "tiff_adobe_deflate.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, gray8_deflate_500, "deflate-last-strip-extra-data.tiff", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, gray16_deflate, "ladoga.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, rgb8_lzw_predictor, "quad-lzw.tif", false)->Unit(benchmark::kMillisecond);
// The name carries the image size because that file is far larger than the others.
BENCHMARK_CAPTURE(ReadFile, palette8_lzw_2550x3300, "lzw-colormap-iiobe.tif", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, bilevel_packbits_3508x2481, "packbits-fillorder-2.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, bilevel_g4_2480x3507, "CCITT-G4-300dpi-StripByteCounts0.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, bilevel_g3_2d, "G32DS.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, ycbcr_jpeg, "quad-jpeg.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, ojpeg_4160x870, "old-style-jpeg-compression.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, rgb16_planar_tiled_lzw, "tiff_tiled_planar_16bit_RGB.tiff", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, float32_rgb_predictor3, "predictor-3-rgb-f32.tif", false)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
