// Watermark costs on a 12-megapixel photo: layer merges and text objects.
#include <benchmark/benchmark.h>

#include "imaging/codecs/builtin.h"
#include "imaging/proc/imagevect.h"

namespace {

constexpr int kW = 4000, kH = 3000;

void MakePhoto(TImageView& v) {
  v.IEBitmap()->Allocate(kW, kH, ie24RGB);
  for (int y = 0; y < kH; ++y) {
    uint8_t* p = v.IEBitmap()->Scanline(y);
    // Each row byte is x + y cut to a byte, so all three channels of the photo vary.
    for (int x = 0; x < kW * 3; ++x) p[x] = uint8_t(x + y);
  }
}

void AddLogo(TImageView& v, int left, int top, bool alpha, bool crop) {
  // After AddLayer, IEBitmap() and CurrentLayer() are used as the new 200 x 64 layer's.
  v.AddLayer(200, 64, ie24RGB, left, top);
  TIEBitmap& logo = *v.IEBitmap();
  logo.Fill(RGBColor(240, 160, 30));
  if (alpha) {
    TIEBitmap* a = logo.AlphaChannel();
    // The alpha ramp runs from 0 at the top-left to 199 + 63 = 262 at the bottom-right, and the
    // cast wraps values past 255.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 200; ++x) a->Scanline(y)[x] = uint8_t(x + y);
    a->Full = false;
  }
  // CropToImage and a transparency of 200 apply to the whole layer when it is merged.
  v.CurrentLayer().CropToImage = crop;
  v.CurrentLayer().Transparency = 200;
}

void BM_MergeCroppedWatermark(benchmark::State& state) {
  TImageView v;
  MakePhoto(v);
  for (auto _ : state) {
    // The 200 x 64 logo sits exactly in the bottom-right corner, so it ends inside the photo. Each
    // pass adds a new layer and merges it into the background, so the layer count stays the same.
    // The argument switches the alpha channel off (0) or on (1).
    AddLogo(v, kW - 200, kH - 64, state.range(0) != 0, true);
    v.MergeAllLayers();
    benchmark::DoNotOptimize(v.IEBitmap()->Scanline(0));
  }
}
BENCHMARK(BM_MergeCroppedWatermark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MergeEnlarging(benchmark::State& state) {
  for (auto _ : state) {
    // The merge changes the photo, so each pass rebuilds the photo and logo with the timer paused.
    // The logo starts at -20, -20 with cropping off, so it reaches past the photo's top-left
    // corner.
    state.PauseTiming();
    TImageView v;
    MakePhoto(v);
    AddLogo(v, -20, -20, true, false);
    state.ResumeTiming();
    v.MergeAllLayers();
    benchmark::DoNotOptimize(v.IEBitmap()->Scanline(0));
  }
}
BENCHMARK(BM_MergeEnlarging)->Unit(benchmark::kMillisecond);

// Arg: 0 opaque (drawn directly), 1 transparency 200, 2 transparency 200 with the shadow.
void BM_TextWatermark(benchmark::State& state) {
  TImageVect v;
  MakePhoto(v);
  // Setting the properties on NewObjectTemplate makes every later AddObject create a text object
  // like this one.
  const int h = TImageVect::NewObjectTemplate;
  v.ObjectKind(h, IEObjectBoxedText);
  v.ObjectLeft(h, kW - 500);
  v.ObjectTop(h, kH - 50);
  v.ObjectWidth(h, 500);
  v.ObjectHeight(h, 50);
  v.ObjectText(h, std::string("Copyright by YourName, all rights reserved."));
  v.ObjectBorderStyle(h, IEPenClear);
  v.ObjectBrushStyle(h, IEBrushClear);
  v.ObjectTextBackgroundStyle(h, IEBrushClear);
  v.ObjectFont(h, IEMakeFont("Verdana", 15, clWhite, iefsBold));
  v.ObjectTransparency(h, state.range(0) == 0 ? 255 : 200);
  v.ShadowsEnabled(state.range(0) == 2);
  v.ObjectShadow(h).Enabled = state.range(0) == 2;
  for (auto _ : state) {
    // Each pass adds one object from the template, draws it into the background and clears the
    // object list, so exactly one object is drawn per pass.
    v.AddObject(false);
    v.RenderObjectsToBackground(true, true);
    v.ClearObjects();
  }
}
BENCHMARK(BM_TextWatermark)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The library is initialized before any benchmark runs.
  IEInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
