// TIFF writer costs on a 1600 x 1200 photo-like image: the whole writer for each compression
// (RGB, and a two-level version for the fax codings), and the coders alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/codecs/tiff/ccitt.h"
#include "imaging/codecs/tiff/packbits.h"
#include "imaging/codecs/tiff/tifflzw.h"
#include "imaging/codecs/tiff/tiffwrite.h"

namespace {

constexpr int kW = 1600, kH = 1200;

uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Soft shapes plus a little grain; its two-level version is a text-like page of strokes.
struct Images {
  TIEBitmap rgb, mono;
  Images() {
    IEInitialize();
    rgb.Allocate(kW, kH, ie24RGB);
    mono.Allocate(kW, kH, ie1g);
    for (int y = 0; y < kH; ++y) {
      uint8_t* p = rgb.Scanline(y);
      uint8_t* m = mono.Scanline(y);
      std::fill(m, m + (kW + 7) / 8, 0xFF);
      for (int x = 0; x < kW; ++x, p += 3) {
        const double grain = double(Hash(uint32_t(x), uint32_t(y)) & 7) - 3.5;
        p[2] = uint8_t(std::clamp(127 + 100 * std::sin(x / 170.0) + grain, 0.0, 255.0));
        p[1] = uint8_t(std::clamp(127 + 100 * std::cos(y / 130.0) + grain, 0.0, 255.0));
        p[0] = uint8_t(std::clamp(127 + 100 * std::sin((x + y) / 230.0) + grain, 0.0, 255.0));
        const bool ink = (y % 40 < 28) && (x % 24 < 16) && ((Hash(uint32_t(x / 3), uint32_t(y / 4)) & 3) == 0);
        if (ink) m[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    }
  }
};

Images& Pictures() {
  static Images i;
  return i;
}

void WritePage(benchmark::State& state, TIEBitmap& bmp, int compression, int bits, int samples) {
  size_t bytes = 0;
  for (auto _ : state) {
    TIOParamsVals params;
    params.TiffCompression = uint8_t(compression);
    params.BitsPerSample = bits;
    params.SamplesPerPixel = samples;
    TIEMemoryStream ms;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    benchmark::DoNotOptimize(WriteTiffStream(ms, false, bmp, progress, params));
    bytes = ms.Bytes().size();
  }
  state.counters["file_bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_WriteRgb(benchmark::State& state) { WritePage(state, Pictures().rgb, int(state.range(0)), 8, 3); }
BENCHMARK(BM_WriteRgb)->Arg(0)->Arg(5)->Arg(8)->Arg(9)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_WritePalette(benchmark::State& state) { WritePage(state, Pictures().rgb, int(state.range(0)), 8, 1); }
BENCHMARK(BM_WritePalette)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_WriteTwoLevel(benchmark::State& state) { WritePage(state, Pictures().mono, int(state.range(0)), 1, 1); }
BENCHMARK(BM_WriteTwoLevel)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> RgbBytes() {
  TIEBitmap& b = Pictures().rgb;
  std::vector<uint8_t> v;
  for (int y = 0; y < kH; ++y) v.insert(v.end(), b.Scanline(y), b.Scanline(y) + kW * 3);
  return v;
}

void BM_LzwEncode(benchmark::State& state) {
  const std::vector<uint8_t> data = RgbBytes();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    TiffLzwEncode(data.data(), int64_t(data.size()), out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
  const std::vector<uint8_t> data = RgbBytes();
  std::vector<uint8_t> coded, out(data.size());
  TiffLzwEncode(data.data(), int64_t(data.size()), coded);
  for (auto _ : state) {
    bool failed = false;
    benchmark::DoNotOptimize(TiffLzwDecode(coded.data(), int64_t(coded.size()), false, out.data(), int64_t(out.size()), failed));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

// A Group 4 page decoded row by row, as a reader walks it.
void BM_G4Decode(benchmark::State& state) {
  TIEBitmap& m = Pictures().mono;
  TIEFaxEncodeState st;
  std::vector<uint8_t> row((kW + 7) / 8);
  for (int y = 0; y < kH; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(~m.Scanline(y)[i]);
    FaxEncodeG4Row(row.data(), kW, st);
  }
  FaxEncodeG4Row(nullptr, kW, st);
  std::vector<uint8_t> ref(row.size());
  for (auto _ : state) {
    std::fill(ref.begin(), ref.end(), 0xFF);
    int64_t pos = 0;
    for (int y = 0; y < kH; ++y)
      pos = FaxDecode2DRow(row.data(), st.Out.data(), int64_t(st.Out.size()), false, 1, pos, ref.data(), kW);
    benchmark::DoNotOptimize(pos);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
