// Playing metafiles of a few kilobytes: a page of clip art (WMF, 8.5 x 11 inches) and an
// enhanced-metafile drawing (A4) whose objects each save the device context, clip to their box,
// draw and restore, the way drawing programs write them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

constexpr int kObjects = 60;

Bytes Emf() {
  Bytes rec;
  int count = 0;
  // Each record holds its type, its size in bytes (8 plus 4 per value), and then its 32-bit
  // values. The count goes into the header.
  auto Rec = [&](uint32_t type, std::initializer_list<int> ints) {
    Put32(rec, type);
    Put32(rec, uint32_t(8 + 4 * ints.size()));
    for (int v : ints) Put32(rec, uint32_t(v));
    ++count;
  };
  Rec(39, {1, 0, 0x3366CC, 0});  // CREATEBRUSHINDIRECT
  Rec(37, {1});                  // SELECTOBJECT
  for (int i = 0; i < kObjects; ++i) {
    // The 60 objects sit in 6 columns and 10 rows. The last one reaches x 720 and y 1055, inside
    // the page.
    const int x = 20 + (i % 6) * 120, y = 20 + (i / 6) * 105;
    Rec(33, {});                             // SAVEDC
    Rec(30, {x, y, x + 100, y + 90});        // INTERSECTCLIPRECT
    Rec(43, {x - 10, y - 10, x + 90, y + 80});  // RECTANGLE
    Rec(42, {x, y, x + 100, y + 90});        // ELLIPSE
    Rec(34, {-1});                           // RESTOREDC
  }
  const int w = 21000, h = 29700;  // hundredths of a millimetre
  Bytes f;
  Put32(f, 1);
  Put32(f, 88);
  // Hundredths of a millimetre times 96 over 2540 gives pixels at 96 per inch: 21000 gives 793 and
  // 29700 gives 1122.
  for (int v : {0, 0, w * 96 / 2540, h * 96 / 2540, 0, 0, w, h}) Put32(f, uint32_t(v));
  Put32(f, 0x464D4520);
  Put32(f, 0x10000);
  // The file size is the 88-byte header, plus the records, plus the closing record of five 32-bit
  // values (20 bytes).
  Put32(f, uint32_t(88 + rec.size() + 20));
  // The record count adds the header and the closing record to the records written.
  Put32(f, uint32_t(count + 2));
  Put16(f, 8);
  Put16(f, 0);
  for (int v : {0, 0, 0, 960, 960, 254, 254}) Put32(f, uint32_t(v));
  f.insert(f.end(), rec.begin(), rec.end());
  for (int v : {14, 20, 0, 16, 20}) Put32(f, uint32_t(v));
  return f;
}

Bytes Wmf() {
  Bytes rec;
  auto Rec = [&](uint16_t fn, std::initializer_list<int> words) {
    // The size is counted in 16-bit words: two for the size field, one for the function, and one
    // per parameter.
    Put32(rec, uint32_t(3 + words.size()));
    Put16(rec, fn);
    for (int v : words) Put16(rec, uint32_t(v));
  };
  Rec(0x020B, {0, 0});        // SETWINDOWORG
  Rec(0x020C, {15840, 12240});  // SETWINDOWEXT (y, x)
  Rec(0x02FC, {0, 0x66CC, 0x33, 0});  // CREATEBRUSHINDIRECT
  Rec(0x012D, {0});                   // SELECTOBJECT
  for (int i = 0; i < kObjects; ++i) {
    // The same 6 x 10 grid in page units. The last object ends at x 11600 and y 15200, inside the
    // 12240 x 15840 box.
    const int x = 300 + (i % 6) * 1900, y = 300 + (i / 6) * 1500;
    Rec(0x001E, {});                              // SAVEDC
    Rec(0x0416, {y + 1400, x + 1800, y, x});      // INTERSECTCLIPRECT
    Rec(0x041B, {y + 1300, x + 1700, y - 100, x - 100});  // RECTANGLE
    Rec(0x0418, {y + 1400, x + 1800, y, x});      // ELLIPSE
    Rec(0x0127, {0xFFFF});                        // RESTOREDC -1
  }
  Bytes f;
  Put32(f, 0x9AC6CDD7);
  Put16(f, 0);
  for (int v : {0, 0, 12240, 15840}) Put16(f, uint32_t(v));
  // 12240 and 15840 divided by 1440 give the 8.5 x 11 inch page.
  Put16(f, 1440);
  Put32(f, 0);
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, 9);
  Put16(f, 0x300);
  // The file length in words: the 18-byte header, the records and the 6-byte closing record,
  // halved.
  Put32(f, uint32_t((18 + rec.size() + 6) / 2));
  Put16(f, 8);
  Put32(f, 0);
  Put16(f, 0);
  f.insert(f.end(), rec.begin(), rec.end());
  Put32(f, 3);
  Put16(f, 0);
  return f;
}

void Play(benchmark::State& state, const Bytes& file, int32_t code) {
  IEInitialize();
  for (auto _ : state) {
    // A new TImageIO is made on every pass, so its set-up is timed along with playing the file.
    TImageIO io;
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), code)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(io.IEBitmap()->Scanline(0));
  }
}

// The metafile is built on every call, outside the timed loop.
void EmfPage(benchmark::State& state) { Play(state, Emf(), ioEMF); }
void WmfPage(benchmark::State& state) { Play(state, Wmf(), ioWMF); }

}  // namespace

BENCHMARK(EmfPage)->Unit(benchmark::kMillisecond);
BENCHMARK(WmfPage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
