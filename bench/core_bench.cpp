// Image buffer hot paths: row access, format conversions, CMYK, flips and quarter turns.
#include <benchmark/benchmark.h>

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"

namespace {

constexpr int kW = 3000, kH = 2000;

// Writes every byte of every row from its row and byte position, so that conversions see varied
// data and not a flat image. The cast keeps the low byte: row 1, byte 2 gives 131 + 58 + 0 = 189.
void Scramble(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLength(); ++i) r[i] = uint8_t(y * 131 + i * 29 + (i >> 5));
  }
}

// Times only the row lookup on a bitmap held in memory. The row addresses are summed and passed to
// DoNotOptimize so that the calls cannot be dropped.
void BM_ScanlineMemory(benchmark::State& state) {
  TIEBitmap b(kW, kH, ie24RGB);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int y = 0; y < kH; ++y) sum += reinterpret_cast<uintptr_t>(b.Scanline(y));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kH);
}
BENCHMARK(BM_ScanlineMemory);

void BM_ScanlineFile(benchmark::State& state) {
  TIEBitmap b;
  // MemoryThreshold is set before Allocate, and only 200 rows are allocated. Each pass bumps the
  // first byte of every row, so Scanline has to hand out writable rows.
  b.MemoryThreshold = 0;
  b.Allocate(kW, 200, ie24RGB);
  for (auto _ : state) {
    for (int y = 0; y < 200; ++y) benchmark::DoNotOptimize(b.Scanline(y)[0]++);
  }
  state.SetBytesProcessed(state.iterations() * 200 * b.RowLength());
}
BENCHMARK(BM_ScanlineFile);

// Shared by every conversion capture. The global CMYK setting is saved, forced to the capture's
// value and restored at the end, because it is process-wide and would otherwise leak into later
// benchmarks.
void Convert(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to, bool cms) {
  auto& gs = IEGlobalSettings();
  const bool saved = gs.CmykColorManagement;
  gs.CmykColorManagement = cms;
  TIEBitmap src(kW, kH, from);
  Scramble(src);
  TIEBitmap b;
  for (auto _ : state) {
    // ConvertPixelFormat changes b in place, so b is refilled from the source before every pass.
    // The copy runs with the timer paused, so only the conversion is counted.
    state.PauseTiming();
    b.Assign(src);
    state.ResumeTiming();
    b.ConvertPixelFormat(to);
  }
  gs.CmykColorManagement = saved;
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK_CAPTURE(Convert, 24_to_8g, ie24RGB, ie8g, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 8p_to_24, ie8p, ie24RGB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 48_to_24, ieRGB48, ie24RGB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 24_to_1g, ie24RGB, ie1g, false)->Unit(benchmark::kMillisecond);
// This capture and the next run the same CMYK to 24-bit conversion, with colour management off and
// then on.
BENCHMARK_CAPTURE(Convert, cmyk_to_24_plain, ieCMYK, ie24RGB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, cmyk_to_24_managed, ieCMYK, ie24RGB, true)->Unit(benchmark::kMillisecond);

// CMYK rows as a scan of printed matter has them: flat paper and ink areas with some detail.
void BM_CmykManagedFlatAreas(benchmark::State& state) {
  TIEBitmap src(kW, kH, ieCMYK);
  for (int y = 0; y < kH; ++y) {
    uint8_t* r = src.Scanline(y);
    for (int x = 0; x < kW; ++x) {
      // One in five 16 x 16 tiles, on diagonals, gets varying detail. For example the tile at x
      // 0..15, y 0..15 gives (0 + 0) % 5 = 0.
      const bool detail = (x / 16 + y / 16) % 5 == 0;
      // Other tiles are flat: ten bands of 300 columns step v by 40, and the cast keeps the low
      // byte.
      const uint8_t v = detail ? uint8_t(x * 7 + y) : uint8_t((x / 300) * 40);
      r[4 * x] = r[4 * x + 1] = v;
      r[4 * x + 2] = 255;
      // The first two channels carry v, the third is always 255, and the fourth falls as v grows:
      // v = 40 gives 245.
      r[4 * x + 3] = uint8_t(255 - v / 4);
    }
  }
  auto& gs = IEGlobalSettings();
  const bool saved = gs.CmykColorManagement;
  gs.CmykColorManagement = true;
  // Three output bytes per pixel for the BGR rows that CMYKToBGR writes.
  std::vector<uint8_t> out(size_t(kW) * 3);
  // Calls the global converter row by row on the bitmap's rows, so no bitmap conversion or
  // allocation is timed.
  for (auto _ : state)
    for (int y = 0; y < kH; ++y) gs.CMYKToBGR(src.Scanline(y), out.data(), kW);
  gs.CmykColorManagement = saved;
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_CmykManagedFlatAreas)->Unit(benchmark::kMillisecond);

void Turn(benchmark::State& state, TIEPixelFormat f, int orientation) {
  TIEBitmap b(kW, kH, f);
  Scramble(b);
  // Each pass applies the orientation to the same bitmap in place, on top of the result of the
  // pass before. The numbers are the ones the capture names label.
  for (auto _ : state) IEApplyOrientation(b, orientation);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK_CAPTURE(Turn, mirror_24, ie24RGB, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, half_24, ie24RGB, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, flip_24, ie24RGB, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, quarter_24, ie24RGB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, quarter_8g, ie8g, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, quarter_32, ie32RGB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, quarter_1g, ie1g, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, mirror_1g, ie1g, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
