// The image view widget's frames on a 48-megapixel photo (8000 x 6000) in a 1600 x 1000 view: the
// first fitted frame (which makes the halved copies), then fitted, zoomed and panned frames as the
// wheel and the mouse ask for them. A frame under about 16 ms keeps panning and zooming smooth.
#include <benchmark/benchmark.h>

#include "imaging/codecs/builtin.h"
#include "imaging/proc/imageview.h"
#include "ui/widgets/viewrenderer.h"

namespace {

constexpr int kW = 8000, kH = 6000;
const QSize kViewport(1600, 1000);

TImageView& Photo() {
  static TImageView* v = [] {
    IEInitialize();
    auto* view = new TImageView;
    view->IEBitmap()->Allocate(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* p = view->IEBitmap()->Scanline(y);
      for (int x = 0; x < kW * 3; ++x) p[x] = uint8_t((x ^ y) + y / 7);
    }
    return view;
  }();
  return *v;
}

TViewGeometry At(double zoom, QPoint origin) {
  TViewGeometry g;
  g.Zoom = zoom;
  g.Origin = origin;
  g.Viewport = kViewport;
  return g;
}

const double kFit = std::min(double(kViewport.width()) / kW, double(kViewport.height()) / kH);

// The first fitted frame of a newly read image, halved copies included.
void BM_FirstFittedFrame(benchmark::State& state) {
  TImageView& photo = Photo();
  TViewStyle style;
  for (auto _ : state) {
    TViewCache cache;
    benchmark::DoNotOptimize(RenderView(photo, At(kFit, {}), style, cache).bits());
  }
}
BENCHMARK(BM_FirstFittedFrame)->Unit(benchmark::kMillisecond);

// Frames while the wheel zooms from the fitted view to 1:1 (15% per notch).
void BM_WheelZoomFrame(benchmark::State& state) {
  TImageView& photo = Photo();
  TViewStyle style;
  style.Smooth = state.range(0) != 0;
  TViewCache cache;
  RenderView(photo, At(kFit, {}), style, cache);
  double zoom = kFit;
  for (auto _ : state) {
    zoom = zoom * 1.15 > 1.0 ? kFit : zoom * 1.15;
    const QPoint centre(int(kW * zoom / 2) - kViewport.width() / 2, int(kH * zoom / 2) - kViewport.height() / 2);
    benchmark::DoNotOptimize(RenderView(photo, At(zoom, centre), style, cache).bits());
  }
}
BENCHMARK(BM_WheelZoomFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Frames while the mouse drags the view at 1:1 and at 50%.
void BM_PanFrame(benchmark::State& state) {
  TImageView& photo = Photo();
  TViewStyle style;
  TViewCache cache;
  const double zoom = state.range(0) / 100.0;
  RenderView(photo, At(zoom, {}), style, cache);
  int step = 0;
  for (auto _ : state) {
    step = (step + 37) % 3000;
    benchmark::DoNotOptimize(RenderView(photo, At(zoom, {step, step / 2}), style, cache).bits());
  }
}
BENCHMARK(BM_PanFrame)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
