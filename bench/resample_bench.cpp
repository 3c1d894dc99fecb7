// Resample and Rotate on photo-sized images. Run: build/bin/bench_resample
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "imaging/codecs/builtin.h"
#include "imaging/proc/imageproc.h"

namespace {

// Smooth gradients with fine noise and a few hard edges: closer to a photograph than flat fills.
void PhotoLike(TIEBitmap& b, int w, int h, TIEPixelFormat f) {
  // Pixels are always drawn as 8-bit RGB, three bytes each, and converted to the requested format
  // only at the end.
  b.Allocate(w, h, ie24RGB);
  // The fixed seed makes the same image for every benchmark and every run.
  std::mt19937 rng(42);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const int n = int(rng() % 17) - 8;
      // Tiles of 97 x 61 pixels whose column and row tile indices sum to a multiple of 5 get a
      // hard edge; x 0..96 with y 0..60 gives sum 0, so that tile is marked.
      const int edge = ((x / 97) + (y / 61)) % 5 == 0 ? 60 : 0;
      // Clamping is needed: 120 + 100 + 8 + 60 reaches 288.
      row[3 * x] = uint8_t(std::clamp(int(120 + 100 * std::sin(6 * u + 2 * v)) + n + edge, 0, 255));
      row[3 * x + 1] = uint8_t(std::clamp(int(128 + 90 * std::cos(4 * v - 3 * u)) + n, 0, 255));
      row[3 * x + 2] = uint8_t(std::clamp(int(110 + 100 * u * v) + n - edge, 0, 255));
    }
  }
  b.ConvertPixelFormat(f);
}

void BM_Resample(benchmark::State& state, TResampleFilter filter, TIEPixelFormat format, int w, int h, int dw, int dh) {
  IEInitialize();
  TIEBitmap src;
  PhotoLike(src, w, h, format);
  for (auto _ : state) {
    // A fresh destination per iteration, so its allocation is part of the timed cost.
    TIEBitmap dst;
    IEResampleBitmap(src, dst, dw, dh, filter);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  // Counts source pixels, not output: the doubling case records 1.5 million items per iteration
  // although it writes 6 million.
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_Rotate(benchmark::State& state, double angle) {
  IEInitialize();
  TIEBitmap src;
  PhotoLike(src, 3000, 2000, ie24RGB);
  for (auto _ : state) {
    // The copy is untimed, and each rotation starts from the unrotated source rather than the
    // previous result.
    state.PauseTiming();
    TIEBitmap b;
    b.Assign(src);
    TImageProc proc;
    proc.AttachBitmap(&b);
    proc.AutoUndo = false;
    state.ResumeTiming();
    proc.Rotate(angle, 1, clWhite);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Resample, Lanczos3_24_halve, rfLanczos3, ie24RGB, 3000, 2000, 1500, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 8000 x 6000 is 48 megapixels, cut to a quarter on each side.
BENCHMARK_CAPTURE(BM_Resample, Lanczos3_24_8000_to_2000, rfLanczos3, ie24RGB, 8000, 6000, 2000, 1500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resample, Lanczos3_24_double, rfLanczos3, ie24RGB, 1500, 1000, 3000, 2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same halving on 8-bit grey made by ConvertPixelFormat from the RGB pattern.
BENCHMARK_CAPTURE(BM_Resample, Lanczos3_8g_halve, rfLanczos3, ie8g, 3000, 2000, 1500, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resample, FastLinear_24_halve, rfFastLinear, ie24RGB, 3000, 2000, 1500, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resample, Bilinear_24_halve, rfBilinear, ie24RGB, 3000, 2000, 1500, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resample, Bicubic_24_double, rfBicubic, ie24RGB, 1500, 1000, 3000, 2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Rotate, Quarter, 90.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rotate, Shear30, 30.0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
