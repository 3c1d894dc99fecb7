// Crop, canvas, trim, colour adjustments and the unsharp mask on a 12-megapixel photo (8-bit RGB,
// and 16-bit for the row-wise operations).
#include <benchmark/benchmark.h>

#include "imaging/proc/adjust.h"
#include "imaging/proc/canvas.h"
#include "imaging/proc/unsharp.h"

namespace {

// 4000 x 3000 is 12 megapixels.
constexpr int kW = 4000, kH = 3000;

void MakePhoto(TIEBitmap& b, TIEPixelFormat f = ie24RGB) {
  b.Allocate(kW, kH, ie24RGB);
  for (int y = 0; y < kH; ++y) {
    uint8_t* p = b.Scanline(y);
    // x walks bytes, not pixels, so the three channels of a pixel differ; for x = 10, y = 100 the
    // value is (70 + 300 + 1) & 255 = 115.
    for (int x = 0; x < kW * 3; ++x) p[x] = uint8_t((x * 7 + y * 3 + ((x * y) >> 9)) & 255);
  }
  b.ConvertPixelFormat(f);
}

// Arg 0: 8-bit RGB, 1: 16-bit RGB.
TIEPixelFormat Format(const benchmark::State& state) { return state.range(0) ? ieRGB48 : ie24RGB; }

void BM_UnsharpMask(benchmark::State& state) {
  TIEBitmap b;
  MakePhoto(b, Format(state));
  // The bitmap is never reset, so each iteration sharpens the previous iteration's output in
  // place.
  for (auto _ : state) IEUnsharpMask(b, 0.75, 0.75, 1);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_UnsharpMask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnsharpWideRadius(benchmark::State& state) {
  TIEBitmap b;
  MakePhoto(b);
  for (auto _ : state) IEUnsharpMask(b, 1.0, 3.0, 0);
}
BENCHMARK(BM_UnsharpWideRadius)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: curves only (table per channel), 1: curves with saturation and sepia (per pixel).
void BM_AdjustColors(benchmark::State& state) {
  TIEBitmap b;
  MakePhoto(b);
  TIEColorAdjust a;
  a.AutoLevels = true;
  a.Brightness = 10;
  a.Contrast = 20;
  a.Gamma = 1.2;
  // Argument 1 adds saturation and sepia on top of the same curves.
  if (state.range(0)) {
    a.Saturation = 30;
    a.Tone = TIEColorTone::Sepia;
  }
  // Adjusted in place like the unsharp mask, so later iterations work on already adjusted pixels.
  for (auto _ : state) IEAdjustColors(b, a);
}
BENCHMARK(BM_AdjustColors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasAndCrop(benchmark::State& state) {
  for (auto _ : state) {
    // A new photo per iteration, untimed, because canvas and crop change the bitmap's size.
    state.PauseTiming();
    TIEBitmap b;
    MakePhoto(b);
    state.ResumeTiming();
    IEPlaceOnCanvas(b, kW + 200, kH + 200, 100, 100, RGBColor(20, 20, 20));
    IECropBitmap(b, TIEBox{300, 300, kW - 400, kH - 400});
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}
BENCHMARK(BM_CanvasAndCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrimBox(benchmark::State& state) {
  TIEBitmap b;
  MakePhoto(b);
  // The canvas is 400 pixels wider and taller than the photo and filled with white, giving a
  // border for the trim to find.
  IEPlaceOnCanvas(b, kW + 400, kH + 400, 200, 200, clWhite);
  for (auto _ : state) benchmark::DoNotOptimize(IETrimBox(b, 5));
}
BENCHMARK(BM_TrimBox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
