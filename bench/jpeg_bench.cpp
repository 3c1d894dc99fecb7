// JPEG decode and encode of a 12-megapixel photo-like image: through the IO engine (the adapter)
// and straight through libjpeg (the floor the adapter is measured against).
//
// IE_JPEG_BENCH_DUMP=<folder> writes the test image as photo.ppm and photo.jpg (quality 90) and
// exits, so that bench/jpeg_peers.sh can time the library's own tools on the same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/codecs/builtin.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/imageio.h"
#include "imaging/core/stream.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kQuality = 90;

// Smooth light falloff and large soft shapes, plus fine grain: compresses like a photograph
// (a flat or purely random image would flatter or punish the entropy coder).
void MakePhoto(TIEBitmap& bmp) {
  bmp.Allocate(kWidth, kHeight, ie24RGB);
  // A fixed seed for the linear congruential step, so that every run makes the same image.
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* p = bmp.Scanline(y);
    const double fy = double(y) / kHeight;
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const double fx = double(x) / kWidth;
      seed = seed * 1664525u + 1013904223u;
      // The top five bits of the seed, 0..31, minus 16 and scaled by 0.6, give grain from -9.6 to
      // 9.0.
      const double grain = double(int(seed >> 27) - 16) * 0.6;
      const double light = 0.55 + 0.45 * std::cos((fx - 0.4) * 2.2) * std::cos((fy - 0.35) * 2.0);
      const double shape = 40 * std::sin(fx * 9.0 + std::sin(fy * 7.0) * 2.0) * std::cos(fy * 5.0 - fx * 3.0);
      const double detail = 12 * std::sin(fx * 180.0 + fy * 40.0) * std::sin(fy * 150.0);
      const double base = light * 170 + shape + detail;
      p[2] = uint8_t(std::clamp(base + 35 * fx + grain, 0.0, 255.0));          // red
      p[1] = uint8_t(std::clamp(base * 0.9 + 20 * fy + grain, 0.0, 255.0));     // green
      p[0] = uint8_t(std::clamp(base * 0.75 + 50 * (1 - fy) + grain, 0.0, 255.0));  // blue
    }
  }
  bmp.Scanline(0);
}

// Encodes the photo once at quality 90. The source TImageIO and its bitmap are kept for the encode
// benchmarks and for Dump.
struct Fixture {
  TImageIO source;
  std::vector<uint8_t> jpeg;
  Fixture() {
    MakePhoto(*source.IEBitmap());
    source.Params.JpegQuality = kQuality;
    TIEMemoryStream ms;
    source.SaveToStream(ms, ioJPEG);
    jpeg = ms.Bytes();
  }
};

Fixture& Data() {
  // Built on first use and shared, so image generation and the first encode stay out of the
  // timings.
  static Fixture f;
  return f;
}

void BM_DecodeAdapter(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Data().jpeg;
  // One TImageIO is reused across passes. A failed load skips the benchmark with an error.
  TImageIO io;
  for (auto _ : state) {
    if (!io.LoadFromBuffer(jpeg.data(), int64_t(jpeg.size()), ioJPEG)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(io.IEBitmap()->Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// The library alone, rows decoded into one reused row: what the command-line decoder does.
void BM_DecodeLibrary(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Data().jpeg;
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The bitmap rows keep blue first and red last, as MakePhoto writes them. Asking libjpeg for
    // BGR output matches that layout with no swap.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    JSAMPROW r = row.data();
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &r, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// The library alone writing every row of a whole image, as the adapter must: separates the cost
// of filling 36 MB of pixels from the adapter's own.
void BM_DecodeLibraryToImage(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Data().jpeg;
  // 4000 x 3 x 3000 bytes is the 36 MB the adapter fills.
  std::vector<uint8_t> image(size_t(kWidth) * 3 * kHeight);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each scanline goes to its own row, found from output_scanline.
      JSAMPROW r = image.data() + size_t(cinfo.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_EncodeAdapter(benchmark::State& state) {
  TImageIO& io = Data().source;
  for (auto _ : state) {
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioJPEG);
    // Aborting is read after each save as the failure sign.
    if (io.Aborting) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(ms.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_EncodeLibrary(benchmark::State& state) {
  TIEBitmap& bmp = *Data().source.IEBitmap();
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest gives back a buffer that libjpeg allocates; it is freed after every pass.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    // The input colour space has to be set before jpeg_set_defaults, which reads it. The quality
    // is then applied on top of the defaults.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < kHeight; ++y) {
      // Feeds the bitmap's BGR rows straight in, with no copy.
      JSAMPROW r = bmp.Scanline(y);
      jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK(BM_DecodeAdapter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLibraryToImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeAdapter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

int Dump(const std::string& dir) {
  Fixture& f = Data();
  TIEBitmap& bmp = *f.source.IEBitmap();
  std::ofstream ppm(dir + "/photo.ppm", std::ios::binary);
  ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::vector<char> rgb(size_t(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      // PPM wants red first, so each pixel's bytes are swapped from the bitmap's blue-first order.
      rgb[size_t(x) * 3] = char(p[x * 3 + 2]);
      rgb[size_t(x) * 3 + 1] = char(p[x * 3 + 1]);
      rgb[size_t(x) * 3 + 2] = char(p[x * 3]);
    }
    ppm.write(rgb.data(), std::streamsize(rgb.size()));
  }
  std::ofstream jpg(dir + "/photo.jpg", std::ios::binary);
  jpg.write(reinterpret_cast<const char*>(f.jpeg.data()), std::streamsize(f.jpeg.size()));
  std::printf("wrote %s/photo.ppm and %s/photo.jpg (%zu bytes)\n", dir.c_str(), dir.c_str(), f.jpeg.size());
  // Returns 0 only if both files were written without a stream error.
  return ppm && jpg ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  IEInitialize();
  // When the variable is set, the images are dumped and the program exits before any benchmark
  // runs.
  if (const char* dir = std::getenv("IE_JPEG_BENCH_DUMP")) return Dump(dir);
  benchmark::Initialize(&argc, argv);
  // Unknown arguments end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
