// Reading costs of the read-only input formats on a 1600 x 1200 image decoded from memory:
// portable maps (raw, plain, 16-bit), PSD (raw and PackBits), DICOM (16-bit gray with a window).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace {

constexpr int kW = 1600, kH = 1200;

// Gives a test value for each channel. For example x 10, y 20, channel 0 gives 10 + 60 + (200 >>
// 7) = 71.
uint8_t Sample(int x, int y, int c) { return uint8_t((x * (c + 1) + y * (3 - c) + ((x * y) >> 7)) & 0xFF); }

void Put(std::vector<uint8_t>& d, const std::string& s) { d.insert(d.end(), s.begin(), s.end()); }
// BE16 and BE32 write big-endian values, LE16 writes little-endian values, as each format stores
// them.
void BE16(std::vector<uint8_t>& d, uint32_t v) { d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void BE32(std::vector<uint8_t>& d, uint32_t v) {
  BE16(d, v >> 16);
  BE16(d, v & 0xFFFF);
}
void LE16(std::vector<uint8_t>& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}); }

std::vector<uint8_t> Ppm(bool plain, bool wide) {
  std::vector<uint8_t> d;
  // Writes P6 (binary samples) or P3 (decimal text). With wide set, the maximum becomes 65535.
  Put(d, std::string(plain ? "P3" : "P6") + "\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n" +
             (wide ? "65535" : "255") + "\n");
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = Sample(x, y, c);
        // Plain files put spaces between samples and a newline after each pixel's third sample.
        if (plain) Put(d, std::to_string(v) + (c == 2 ? "\n" : " "));
        else if (wide) BE16(d, v * 257u);
        else d.push_back(v);
      }
  return d;
}

// PackBits of one row: literal runs only where the data do not repeat.
void Pack(const uint8_t* row, int n, std::vector<uint8_t>& out) {
  for (int i = 0; i < n;) {
    int run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run > 1) {
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    int lit = 1;
    while (i + lit < n && lit < 128 && row[i + lit] != row[i + lit - 1]) ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), row + i, row + i + lit);
    i += lit;
  }
}

std::vector<uint8_t> Psd(bool packed) {
  std::vector<uint8_t> d;
  Put(d, "8BPS");
  BE16(d, 1);
  d.insert(d.end(), 6, 0);
  BE16(d, 3);
  BE32(d, kH);
  BE32(d, kW);
  BE16(d, 8);
  BE16(d, 3);
  // The three sections after the header are left empty, each written as a zero length.
  BE32(d, 0);  // colour mode data
  BE32(d, 0);  // resources
  BE32(d, 0);  // layers
  // Compression 1 means PackBits rows; 0 means raw rows.
  BE16(d, packed ? 1 : 0);
  std::vector<uint8_t> row(kW), data;
  std::vector<uint32_t> counts;
  // Rows are stored channel by channel: all rows of the first channel, then the second, then the
  // third. Each row's coded length is kept.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y) {
      // Flat stretches every 8 pixels, as in drawings, so that PackBits has runs to code.
      for (int x = 0; x < kW; ++x) row[size_t(x)] = (x / 8) % 2 ? Sample(x & ~63, y, c) : Sample(x, y, c);
      const size_t before = data.size();
      if (packed) Pack(row.data(), kW, data);
      else data.insert(data.end(), row.begin(), row.end());
      counts.push_back(uint32_t(data.size() - before));
    }
  if (packed)
    for (uint32_t n : counts) BE16(d, n);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

std::vector<uint8_t> Dicom() {
  // A 128-byte zero preamble, then "DICM", then elements written with their value representation.
  std::vector<uint8_t> d(128, 0);
  Put(d, "DICM");
  auto el = [&](uint16_t g, uint16_t e, const char* vr, const std::vector<uint8_t>& v) {
    LE16(d, g);
    LE16(d, e);
    Put(d, vr);
    // OW elements take two zero bytes and then a 32-bit length, written as two little-endian
    // halves. The other elements take a 16-bit length.
    if (std::strcmp(vr, "OW") == 0) {
      LE16(d, 0);
      LE16(d, uint32_t(v.size()) & 0xFFFF);
      LE16(d, uint32_t(v.size()) >> 16);
    } else {
      LE16(d, uint32_t(v.size()));
    }
    d.insert(d.end(), v.begin(), v.end());
  };
  auto us = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
  auto text = [](std::string s) {
    // Text values are padded with a space to an even length.
    if (s.size() % 2) s += ' ';
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  el(0x0002, 0x0010, "UI", text(std::string("1.2.840.10008.1.2.1") + '\0'));
  el(0x0028, 0x0002, "US", us(1));
  el(0x0028, 0x0004, "CS", text("MONOCHROME2"));
  el(0x0028, 0x0010, "US", us(kH));
  el(0x0028, 0x0011, "US", us(kW));
  el(0x0028, 0x0100, "US", us(16));
  el(0x0028, 0x0101, "US", us(12));
  el(0x0028, 0x0102, "US", us(11));
  el(0x0028, 0x0103, "US", us(0));
  el(0x0028, 0x1050, "DS", text("2048"));
  el(0x0028, 0x1051, "DS", text("4096"));
  std::vector<uint8_t> px;
  px.reserve(size_t(kW) * kH * 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) LE16(px, uint32_t(Sample(x, y, 0)) << 4 | uint32_t(x & 15));
  el(0x7FE0, 0x0010, "OW", px);
  return d;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& data, int32_t code) {
  IEInitialize();
  TImageIO io;
  for (auto _ : state) {
    // The same TImageIO is reused on every pass.
    if (!io.LoadFromBuffer(data.data(), int64_t(data.size()), code)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(io.IEBitmap()->Scanline(0));
  }
  // Bytes processed counts the encoded input, and the Mpx/s counter reports decoded pixels per
  // second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
}

// Each file is built once, on that benchmark's first run, and kept for later runs.
void PpmRaw(benchmark::State& s) { static const auto d = Ppm(false, false); Decode(s, d, ioPXM); }
void PpmPlain(benchmark::State& s) { static const auto d = Ppm(true, false); Decode(s, d, ioPXM); }
void Ppm16(benchmark::State& s) { static const auto d = Ppm(false, true); Decode(s, d, ioPXM); }
void PsdRaw(benchmark::State& s) { static const auto d = Psd(false); Decode(s, d, ioPSD); }
void PsdPackBits(benchmark::State& s) { static const auto d = Psd(true); Decode(s, d, ioPSD); }
void DicomGray16(benchmark::State& s) { static const auto d = Dicom(); Decode(s, d, ioDICOM); }

}  // namespace

BENCHMARK(PpmRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(PpmPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(Ppm16)->Unit(benchmark::kMillisecond);
BENCHMARK(PsdRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(PsdPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(DicomGray16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
