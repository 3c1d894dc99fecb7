// GIF codec costs on a 1600 x 1200 photo-like image already reduced to 256 colours (what the
// conversion run hands the writer): the whole writer and reader, and the LZW coders alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/codecs/gif/gif.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imageproc.h"

namespace {

constexpr int kW = 1600, kH = 1200;

// Hashes a pixel position, so the grain is the same on every run. Only its low three bits are used
// below.
uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Soft shapes plus a little grain, reduced to 256 colours.
struct Reduced {
  TIEBitmap bmp;
  Reduced() {
    IEInitialize();
    bmp.Allocate(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* p = bmp.Scanline(y);
      for (int x = 0; x < kW; ++x, p += 3) {
        // The grain lies in -3.5..3.5, and each channel is a wave of amplitude 100 around 127.
        const double grain = double(Hash(uint32_t(x), uint32_t(y)) & 7) - 3.5;
        p[2] = uint8_t(std::clamp(127 + 100 * std::sin(x / 170.0) + grain, 0.0, 255.0));
        p[1] = uint8_t(std::clamp(127 + 100 * std::cos(y / 130.0) + grain, 0.0, 255.0));
        p[0] = uint8_t(std::clamp(127 + 100 * std::sin((x + y) / 230.0) + grain, 0.0, 255.0));
      }
    }
    TImageProc proc;
    proc.AttachBitmap(&bmp);
    // Reduces the bitmap in place to 256 colours before any benchmark uses it.
    proc.ReduceColors(256, false);
  }
};

Reduced& Image() {
  // Built once, on first use, and shared by every benchmark, so generation and colour reduction
  // stay out of the timings.
  static Reduced r;
  return r;
}

const std::vector<uint8_t>& GifFile() {
  // The reduced image encoded once with default parameters: the input for the decode benchmarks
  // and for Indexes.
  static std::vector<uint8_t> data = [] {
    TImageIO io;
    io.IEBitmap()->Assign(Image().bmp);
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioGIF);
    return ms.Bytes();
  }();
  return data;
}

// Index buffer of the reduced image, as the writer hands it to the encoder.
const std::vector<uint8_t>& Indexes() {
  static std::vector<uint8_t> idx = [] {
    TImageIO io;
    // NativePixelFormat keeps the decoded rows as one index byte per pixel. Joining kW bytes from
    // each of the kH rows gives 1,920,000 bytes.
    io.NativePixelFormat = true;
    io.LoadFromBuffer(GifFile().data(), int64_t(GifFile().size()), ioGIF);
    std::vector<uint8_t> v;
    for (int y = 0; y < kH; ++y) v.insert(v.end(), io.IEBitmap()->Scanline(y), io.IEBitmap()->Scanline(y) + kW);
    return v;
  }();
  return idx;
}

void BM_GifEncode(benchmark::State& state) {
  TImageIO io;
  io.IEBitmap()->Assign(Image().bmp);
  // The argument picks plain (0) or interlaced (1) output.
  io.Params.GifInterlaced = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioGIF);
    bytes = ms.Bytes().size();
  }
  // Reports the size of the file written on the last pass, in megabytes.
  state.counters["MB_out"] = double(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GifEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifDecode(benchmark::State& state) {
  const auto& gif = GifFile();
  TImageIO io;
  // The argument picks decoding to the library's default format (0) or keeping the native index
  // rows (1).
  io.NativePixelFormat = state.range(0) != 0;
  for (auto _ : state) io.LoadFromBuffer(gif.data(), int64_t(gif.size()), ioGIF);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GifDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifLzwEncode(benchmark::State& state) {
  const auto& idx = Indexes();
  for (auto _ : state) {
    TIEMemoryStream ms;
    // The LZW coder alone, on the index buffer without palette or file headers.
    GifLzwEncode(ms, kH, kW, 8, idx.data(), false);
    benchmark::DoNotOptimize(ms.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GifLzwEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifLzwDecode(benchmark::State& state) {
  TIEMemoryStream coded;
  // Coded once outside the loop. Each pass wraps the bytes in a new stream so that reading starts
  // at the beginning.
  GifLzwEncode(coded, kH, kW, 8, Indexes().data(), false);
  std::vector<uint8_t> out(size_t(kW) * kH);
  for (auto _ : state) {
    TIEMemoryStream ms(coded.Bytes().data(), int64_t(coded.Bytes().size()));
    GifLzwDecode(ms, kH, kW, out.data(), false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GifLzwDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
