// PCX and TGA codec costs on a 1600 x 1200 photo-like image: encoding to memory and decoding
// from memory at the depths the converter writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace {

// Mixes the two coordinates into one well-spread 32-bit value, so each pixel gets its own grain
// with no random generator state and the image comes out the same on every run.
uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Soft gradients with sensor grain: runs are short, as in photographs.
const TIEBitmap& Photo() {
  // Built once on the first call and kept for the whole process, so the 1600 x 1200 pixels are not
  // remade per benchmark; IEInitialize runs before the first bitmap exists.
  static TIEBitmap* b = [] {
    IEInitialize();
    auto* p = new TIEBitmap(1600, 1200, ie24RGB);
    for (int y = 0; y < 1200; ++y) {
      uint8_t* row = p->Scanline(y);
      for (int x = 0; x < 1600; ++x, row += 3) {
        // The low three bits give 0..7, so grain runs from -3.5 to 3.5; for example a hash ending
        // in binary 111 adds 3.5.
        const double grain = double(Hash(uint32_t(x), uint32_t(y)) & 7) - 3.5;
        row[0] = uint8_t(std::clamp(128 + 100 * std::sin(x / 210.0) + grain, 0.0, 255.0));
        row[1] = uint8_t(std::clamp(128 + 90 * std::cos(y / 170.0) + grain, 0.0, 255.0));
        // The third channel climbs one level per 11 pixels along the diagonal and wraps every 2816
        // pixels, which keeps runs short in both directions.
        row[2] = uint8_t(std::clamp(double((x + y) / 11 % 256) + grain, 0.0, 255.0));
      }
    }
    return p;
  }();
  return *b;
}

struct Setup {
  int32_t code;
  int bits, samples;
  bool rle, alpha;
};

void Prepare(TImageIO& io, const Setup& s) {
  // Photo() hands out a const reference, and Assign takes a non-const one.
  io.IEBitmap()->Assign(const_cast<TIEBitmap&>(Photo()));
  if (s.alpha) {
    TIEBitmap* a = io.IEBitmap()->AlphaChannel();
    // Height 1200 is below width 1600, so y % Width() is y and the marks form a diagonal from
    // (0,0) to (1199,1199).
    for (int y = 0; y < a->Height(); ++y) a->Scanline(y)[y % a->Width()] = 7;
  }
  io.Params.BitsPerSample = s.bits;
  io.Params.SamplesPerPixel = s.samples;
  // One flag drives both codecs' compression fields, so a single Setup can name either PCX or TGA.
  io.Params.PcxCompression = s.rle;
  io.Params.TgaCompressed = s.rle;
}

std::vector<uint8_t> Encoded(const Setup& s) {
  TImageIO io;
  Prepare(io, s);
  TIEMemoryStream ms;
  io.SaveToStream(ms, s.code);
  return ms.Bytes();
}

void Encode(benchmark::State& state, Setup s) {
  TImageIO io;
  Prepare(io, s);
  size_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream ms;
    io.SaveToStream(ms, s.code);
    bytes = ms.Bytes().size();
    if (io.Aborting) state.SkipWithError("write failed");
  }
  // Counts the 24-bit source size, 1600 * 1200 * 3 = 5,760,000 bytes per iteration, whatever the
  // written depth; ten iterations in 0.5 s read as 115.2 MB/s.
  state.counters["MB/s"] = benchmark::Counter(1600.0 * 1200 * 3 * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["file KB"] = double(bytes) / 1024;
}

void Decode(benchmark::State& state, Setup s) {
  // The file is encoded once, outside timing, so the loop measures only reading.
  const std::vector<uint8_t> file = Encoded(s);
  TImageIO io;
  for (auto _ : state) {
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), s.code)) state.SkipWithError("read failed");
  }
  state.counters["MB/s"] = benchmark::Counter(1600.0 * 1200 * 3 * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(Encode, pcx24_rle, Setup{ioPCX, 8, 3, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, pcx24_raw, Setup{ioPCX, 8, 3, false, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, pcx8_rle, Setup{ioPCX, 8, 1, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, tga24_rle, Setup{ioTGA, 8, 3, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, tga24_raw, Setup{ioTGA, 8, 3, false, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, tga32_alpha, Setup{ioTGA, 8, 3, false, true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, pcx24_rle, Setup{ioPCX, 8, 3, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, pcx24_raw, Setup{ioPCX, 8, 3, false, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, pcx8_rle, Setup{ioPCX, 8, 1, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tga24_rle, Setup{ioTGA, 8, 3, true, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tga24_raw, Setup{ioTGA, 8, 3, false, false})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tga32_alpha, Setup{ioTGA, 8, 3, false, true})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
