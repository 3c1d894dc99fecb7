// PNG and BMP codec costs: the engine's PNG encoder against libpng alone on the same rows, and
// the pieces of a PNG -> BMP conversion (decode, colour reduction, encode) on photo-like images.
#include <benchmark/benchmark.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/codecs/png/png.h"
#include "imaging/codecs/png/pngfilter.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imageproc.h"

namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise in 0..1 at one scale.
double Noise(int x, int y, int scale, uint32_t seed) {
  int x0 = x / scale, y0 = y / scale;
  double fx = double(x % scale) / scale, fy = double(y % scale) / scale;
  auto v = [&](int a, int b) { return (Hash(uint32_t(a), uint32_t(b), seed) & 0xFFFF) / 65535.0; };
  double top = v(x0, y0) * (1 - fx) + v(x0 + 1, y0) * fx;
  double bottom = v(x0, y0 + 1) * (1 - fx) + v(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// A deterministic photo-like image: soft shapes at several scales plus sensor grain.
void MakePhoto(TIEBitmap& b, int w, int h, uint32_t seed) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      double n = 0.55 * Noise(x, y, 257, seed) + 0.3 * Noise(x, y, 61, seed + 1) + 0.15 * Noise(x, y, 13, seed + 2);
      double grain = ((Hash(uint32_t(x), uint32_t(y), seed + 7) & 15) - 7.5);
      double r = 255 * n + 40 * std::sin(x / 390.0) + grain;
      double g = 220 * n + 30 * std::cos(y / 270.0) + grain;
      double bl = 180 * (1 - n) + 50 * std::sin((x + y) / 510.0) + grain;
      p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[0] = uint8_t(std::clamp(bl, 0.0, 255.0));
    }
  }
}

struct Photo {
  TIEBitmap bmp;
  explicit Photo(int w, int h) {
    IEInitialize();
    MakePhoto(bmp, w, h, 1);
  }
};

Photo& Large() {
  static Photo p(4000, 3000);  // 12 megapixels
  return p;
}
Photo& Medium() {
  static Photo p(1600, 1200);
  return p;
}

void PrepareEngine(TImageIO& io, TIEBitmap& src) {
  io.IEBitmap()->Assign(src);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 3;
  io.Params.PngCompression = 6;
  io.Params.PngFilter = 0;
}

void BM_PngEncodeEngine(benchmark::State& state) {
  TImageIO io;
  PrepareEngine(io, Large().bmp);
  size_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioPNG);
    bytes = ms.Bytes().size();
  }
  state.counters["MB_out"] = double(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * 12000000);
}
BENCHMARK(BM_PngEncodeEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Sink {
  std::vector<uint8_t> out;
};
void SinkWrite(png_structp png, png_bytep d, size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->out.insert(s->out.end(), d, d + n);
}
void SinkFlush(png_structp) {}

// libpng alone: the same pixels, already in RGB order, same filter and level.
void BM_PngEncodeLibpng(benchmark::State& state) {
  TIEBitmap& src = Large().bmp;
  const int w = src.Width(), h = src.Height();
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.Scanline(y);
    uint8_t* d = &rgb[size_t(y) * w * 3];
    for (int x = 0; x < w; ++x) {
      d[3 * x] = p[3 * x + 2];
      d[3 * x + 1] = p[3 * x + 1];
      d[3 * x + 2] = p[3 * x];
    }
  }
  volatile size_t bytes = 0;  // survives the longjmp of libpng errors
  for (auto _ : state) {
    Sink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_write_fn(png, &sink, SinkWrite, SinkFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[size_t(y) * w * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bytes = sink.out.size();
  }
  state.counters["MB_out"] = double(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * 12000000);
}
BENCHMARK(BM_PngEncodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// The input of the BMP conversions: the medium photo as a PNG file in memory.
const std::vector<uint8_t>& MediumPng() {
  static std::vector<uint8_t> data = [] {
    TImageIO io;
    PrepareEngine(io, Medium().bmp);
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioPNG);
    return ms.Bytes();
  }();
  return data;
}

void BM_PngDecode(benchmark::State& state) {
  const auto& png = MediumPng();
  TImageIO io;
  for (auto _ : state) io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG);
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The medium photo written with one row filter choice: 0 none, 2 Paeth, 5 chosen per row.
const std::vector<uint8_t>& MediumPngFiltered(int filter) {
  static std::map<int, std::vector<uint8_t>> files;
  auto& data = files[filter];
  if (data.empty()) {
    TImageIO io;
    PrepareEngine(io, Medium().bmp);
    io.Params.PngFilter = uint8_t(filter);
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioPNG);
    data = ms.Bytes();
  }
  return data;
}

// The PNG reader alone, by the built-in row decoder and by libpng's rows.
void BM_PngRead(benchmark::State& state) {
  const auto& png = MediumPngFiltered(int(state.range(0)));
  const TPngRowPath path = state.range(1) ? TPngRowPath::Libpng : TPngRowPath::Builtin;
  for (auto _ : state) {
    TIEMemoryStream ms(png.data(), int64_t(png.size()));
    TIEBitmap bmp;
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec prog;
    prog.Aborting = &aborting;
    ReadPngStream(ms, bmp, params, false, prog, path);
    if (aborting) {
      state.SkipWithError("refused");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1600 * 1200 * 3);
}
BENCHMARK(BM_PngRead)
    ->ArgsProduct({{0, 2, 5}, {0, 1}})
    ->ArgNames({"filter", "libpng"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on the first input of bench/bmp_peers.sh (made by ImageMagick, every row Paeth-filtered)
// when that script has made it.
void BM_PngReadPeerInput(benchmark::State& state) {
  static const std::vector<uint8_t> png = [] {
    const char* dir = std::getenv("WORK");
    const std::string file = std::string(dir ? dir : "/tmp/korvanto-bmp-peers") + "/in/photo01.png";
    try {
      return IEReadWholeFile(file);
    } catch (...) {
      return std::vector<uint8_t>{};
    }
  }();
  if (png.empty()) {
    state.SkipWithError("no bmp_peers.sh input; run bench/bmp_peers.sh once");
    return;
  }
  const TPngRowPath path = state.range(0) ? TPngRowPath::Libpng : TPngRowPath::Builtin;
  for (auto _ : state) {
    TIEMemoryStream ms(png.data(), int64_t(png.size()));
    TIEBitmap bmp;
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec prog;
    prog.Aborting = &aborting;
    ReadPngStream(ms, bmp, params, false, prog, path);
    if (aborting) {
      state.SkipWithError("refused");
      break;
    }
  }
}
BENCHMARK(BM_PngReadPeerInput)->ArgName("libpng")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filter reversal alone over the rows of a 1600 x 1200 image, per kernel set (0 scalar, 1 SSE2,
// 2 SSE4.1), filter (5: Paeth two rows at a time) and bytes per pixel.
void BM_PngUnfilter(benchmark::State& state) {
  const auto isa = pngfilter::TIsa(state.range(0));
  const int filter = int(state.range(1)), bpp = int(state.range(2));
  if (!pngfilter::IsaSupported(isa)) {
    state.SkipWithError("not supported here");
    return;
  }
  const size_t n = 1600 * size_t(bpp);
  std::vector<uint8_t> src(n + pngfilter::kRowSlack), rowA(src.size()), rowB(src.size());
  for (size_t i = 0; i < n; ++i) src[i] = uint8_t(i * 7 + (i >> 5));
  std::vector<uint8_t> rowC(src.size());
  for (auto _ : state) {
    if (filter == 5) {
      for (int y = 0; y < 1200; y += 2)
        pngfilter::UnfilterPaethPairWith(isa, src.data(), src.data(), rowA.data(), rowB.data(), rowC.data(), n, bpp);
      continue;
    }
    for (int y = 0; y < 1200; ++y) {
      uint8_t* dst = (y & 1) ? rowA.data() : rowB.data();
      pngfilter::UnfilterWith(isa, filter, src.data(), dst, (y & 1) ? rowB.data() : rowA.data(), n, bpp);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 1200);
}
BENCHMARK(BM_PngUnfilter)
    ->ArgsProduct({{0, 1, 2}, {1, 3, 4, 5}, {3, 4}})
    ->ArgNames({"isa", "filter", "bpp"})
    ->Unit(benchmark::kMillisecond);

void BM_ReduceColors256(benchmark::State& state) {
  TIEBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Medium().bmp);
    state.ResumeTiming();
    TImageProc proc;
    proc.AttachBitmap(&work);
    proc.ReduceColors(256, false);
  }
}
BENCHMARK(BM_ReduceColors256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The BMP writer at 24 bits and at 8 bits on an image already reduced to 256 colours.
void BM_BmpEncode(benchmark::State& state) {
  const bool palette = state.range(0) == 8;
  TImageIO io;
  io.IEBitmap()->Assign(Medium().bmp);
  if (palette) {
    TImageProc proc;
    proc.AttachBitmap(io.IEBitmap());
    proc.ReduceColors(256, false);
  }
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = palette ? 1 : 3;
  for (auto _ : state) {
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioBMP);
    benchmark::DoNotOptimize(ms.Bytes().data());
  }
}
BENCHMARK(BM_BmpEncode)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One file of the peer comparison, end to end in memory: PNG in, BMP out.
void BM_PngToBmp(benchmark::State& state) {
  const bool palette = state.range(0) == 8;
  const auto& png = MediumPng();
  for (auto _ : state) {
    TImageIO io;
    io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG);
    TImageProc proc;
    proc.AttachBitmap(io.IEBitmap());
    if (palette) proc.ReduceColors(256, false);
    else proc.PromoteTo24Bit();
    io.Params.BitsPerSample = 8;
    io.Params.SamplesPerPixel = palette ? 1 : 3;
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioBMP);
    benchmark::DoNotOptimize(ms.Bytes().data());
  }
}
BENCHMARK(BM_PngToBmp)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Filtered writing of a 3-megapixel photograph at level 6: the own path (filters here, libdeflate)
// against libpng's filtering with zlib. Argument: the PngFilter code (2 Paeth, 5 adaptive).
void PngEncodeFiltered(benchmark::State& state, TPngDeflate deflate) {
  static Photo photo(2000, 1500);
  TIOParamsVals p;
  p.PngFilter = uint8_t(state.range(0));
  p.PngCompression = 6;
  size_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream ms;
    std::atomic<bool> aborting{false};
    TProgressRec prog;
    prog.Aborting = &aborting;
    WritePngStream(ms, photo.bmp, p, nullptr, prog, deflate);
    bytes = ms.Bytes().size();
  }
  state.counters["MB_out"] = double(bytes) / 1e6;
}
void BM_PngEncodeFilteredLibdeflate(benchmark::State& state) { PngEncodeFiltered(state, TPngDeflate::Libdeflate); }
void BM_PngEncodeFilteredZlib(benchmark::State& state) { PngEncodeFiltered(state, TPngDeflate::Zlib); }
BENCHMARK(BM_PngEncodeFilteredLibdeflate)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngEncodeFilteredZlib)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
