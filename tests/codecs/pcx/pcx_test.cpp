/*
 * Tests the PCX reader and writer, both through the IO engine and through the codec's own
 * functions. Helpers either build raw PCX files byte by byte or make synthetic pictures, write
 * them to memory at a chosen depth and compression, and decode buffers back to RGB. Reader tests
 * compare corpus files and DCX pages with reference decoders, check header parameters, trace runs
 * across lines and planes, and check that bad headers are refused and that truncated data keeps
 * its decoded rows. Writer tests check run-length line coding, round trips through the references,
 * header fields and depth choice, and the aborting flag on short writes and on images too wide for
 * the header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "imaging/codecs/pcx/pcx.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/pcx/reference_decoders.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pcxtga;

namespace {

// Stores the low 16 bits of v little-endian; higher bits are dropped.
void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
// Reads a little-endian 16-bit value.
uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }

// A PCX header followed by data; the 16-entry palette is entry i = (i * 16, i * 8, i * 4).
struct PcxFields {
  // The defaults describe a 4x1 image at 8 bits in one plane, with 4 bytes per line, encoding 1
  // (run-length) and manufacturer byte 10.
  int w = 4, h = 1, bits = 8, planes = 1, bpl = 4, encoding = 1, manufacturer = 10;
};
// Fills a 128-byte header: manufacturer, version 5, encoding and bits at bytes 0 to 3, Xmax and
// Ymax at 8 and 10, 72 DPI at 12 and 14, the 16-entry palette from byte 16, planes at 65 and bytes
// per line at 66. The data follows directly.
std::vector<uint8_t> MakePcx(const PcxFields& s, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d(128, 0);
  d[0] = uint8_t(s.manufacturer);
  d[1] = 5;
  d[2] = uint8_t(s.encoding);
  d[3] = uint8_t(s.bits);
  // Xmin and Ymin at bytes 4 to 7 stay 0, so storing w - 1 and h - 1 gives a width of w and a
  // height of h.
  Put16(d, 8, uint32_t(s.w - 1));
  Put16(d, 10, uint32_t(s.h - 1));
  Put16(d, 12, 72);
  Put16(d, 14, 72);
  for (int i = 0; i < 16; ++i) {
    d[size_t(16 + 3 * i)] = uint8_t(i * 16);
    d[size_t(17 + 3 * i)] = uint8_t(i * 8);
    d[size_t(18 + 3 * i)] = uint8_t(i * 4);
  }
  d[65] = uint8_t(s.planes);
  Put16(d, 66, uint32_t(s.bpl));
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// The trailing 256-entry palette: entry i = (i, 255 - i, i / 2).
void AddTrailingPalette(std::vector<uint8_t>& d) {
  // The 12 marker comes before the 768 palette bytes, so the marker sits 769 bytes from the end.
  d.push_back(12);
  for (int i = 0; i < 256; ++i) d.insert(d.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
}

// A small image with a chosen number of colours (not gray).
void Cards(TIEBitmap& b, int w, int h, int colors) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // k cycles through colors values; with colors = 4, pixel (1, 0) gets 7 % 4 = 3.
      const int k = (x * 7 + y * 3) % colors;
      b.SetPixelRGB(x, y, TRGB{uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 3 + 1)});
    }
}

// The uint8_t casts wrap each channel modulo 256, so x * y repeats over larger images.
void Photo(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 11), uint8_t(x * y)});
}

// Writes with the given depth, samples and compression; code lets callers pick a file type other
// than PCX.
std::vector<uint8_t> WriteToMemory(TIEBitmap& b, int bits, int samples, bool rle, int32_t code = ioPCX) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  io.Params.BitsPerSample = bits;
  io.Params.SamplesPerPixel = samples;
  io.Params.PcxCompression = rle;
  TIEMemoryStream ms;
  io.SaveToStream(ms, code);
  EXPECT_FALSE(io.Aborting);
  return ms.Bytes();
}

RefImage Decode(const std::vector<uint8_t>& file, int32_t code = ioPCX) {
  TImageIO io;
  EXPECT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), code));
  return ToRGB(*io.IEBitmap());
}

}  // namespace

// Every corpus PCX and every page of every corpus DCX against the reference decoders: each must
// agree exactly with at least one of them (they disagree among themselves on 1-bit colours).
TEST(PcxRead, CorpusMatchesReferenceDecoders) {
  auto files = CorpusFiles("pcx");
  const auto dcx = CorpusFiles("dcx");
  files.insert(files.end(), dcx.begin(), dcx.end());
  ASSERT_GE(files.size(), 20u);
  int compared = 0;
  // Three frames cover every page of the three-page DCX; files that are not DCX are checked only
  // at frame 0.
  for (int frame = 0; frame < 3; ++frame) {
    const auto pil = PilDecodeAll(files, frame);
    for (const auto& f : files) {
      const std::string name = f.filename().string();
      const bool isDcx = f.extension() == ".dcx";
      if (frame > 0 && !isDcx) continue;
      TImageIO io;
      io.Params.SetImageIndex(frame);
      ASSERT_TRUE(io.LoadFile(f.string())) << name;
      // The reader clamps the index to the last page, so an index that changed means this frame is
      // past the end.
      if (io.Params.ImageIndex != frame) continue;  // past the last page
      const RefImage ours = ToRGB(*io.IEBitmap());
      // The large starting value makes the check fail when no reference decoder reads the file.
      int best = 100000;
      if (auto it = pil.find(name); it != pil.end()) best = Diff(ours, it->second);
      RefImage ref;
      if (best && !isDcx && NetpbmDecode("pcxtoppm", f, ref)) best = std::min(best, Diff(ours, ref));
      if (best && MagickDecode(f, frame, ref)) best = std::min(best, Diff(ours, ref));
      EXPECT_EQ(best, 0) << name << " page " << frame;
      ++compared;
    }
  }
  // Each file counts once at frame 0; pages 1 and 2 of the three-page DCX add the 2.
  EXPECT_EQ(compared, int(files.size()) + 2) << "the three-page DCX";
}

TEST(PcxRead, Parameters) {
  struct Case {
    const char* file;
    int bits, samples, colors, dpiX, dpiY, version;
    bool compressed;
  } cases[] = {
      {"CGA_BW.PCX", 1, 1, 2, 640, 200, 5, true},
      {"CGA_FSD.PCX", 2, 1, 4, 320, 200, 5, true},
      {"netpbm_2bit_2planes.pcx", 2, 1, 4, 150, 103, 5, true},
      {"netpbm_4bit_4planes_ega.pcx", 4, 1, 16, 150, 103, 5, true},
      {"netpbm_4bit_packed.pcx", 4, 1, 16, 150, 103, 5, true},
      {"odd_stride.pcx", 8, 1, 256, 300, 300, 5, true},
      {"graphicsmagick_gray8.pcx", 8, 1, 256, 300, 300, 5, false},
      {"test-bpp24.pcx", 8, 3, 0, 320, 200, 5, true},
      {"no-palette-monochrome.pcx", 1, 1, 2, 300, 300, 3, true},
  };
  for (const Case& c : cases) {
    TImageIO io;
    io.ReadFileParams((CorpusDir() / "pcx" / c.file).string());
    EXPECT_EQ(io.Params.FileType, ioPCX) << c.file;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.file;
    // A 24-bit file expects a colour map count of 0.
    EXPECT_EQ(io.Params.ColorMapCount(), c.colors) << c.file;
    EXPECT_EQ(io.Params.DpiX, c.dpiX) << c.file;
    EXPECT_EQ(io.Params.DpiY, c.dpiY) << c.file;
    EXPECT_EQ(io.Params.PcxVersion, c.version) << c.file;
    EXPECT_EQ(io.Params.PcxCompression, c.compressed) << c.file;
    EXPECT_EQ(io.Params.ImageCount, 1) << c.file;
  }
}

TEST(PcxRead, RunsCarryOverLinesAndPlanes) {
  struct Case {
    const char* what;
    PcxFields fields;
    std::vector<uint8_t> data;
    std::vector<TRGB> pixels;  // row by row
  } cases[] = {
      // One run of 8 fills both 4-byte lines of two rows.
      {"8-bit rows", {3, 2, 8, 1, 4, 1}, {0xC8, 5}, std::vector<TRGB>(6, TRGB{2, 250, 5})},
      // A literal 0xC1-coded byte and a run crossing from the red into the green plane line.
      {"24-bit planes", {2, 1, 8, 3, 2, 1}, {0xC1, 200, 0xC3, 7, 9, 9}, {TRGB{9, 7, 200}, TRGB{9, 7, 7}}},
      {"4-bit packed", {3, 1, 4, 1, 2, 1}, {0x1F, 0x20}, {TRGB{4, 8, 16}, TRGB{60, 120, 240}, TRGB{8, 16, 32}}},
      {"2-bit packed", {5, 1, 2, 1, 2, 0}, {0x1B, 0xC0}, {TRGB{0, 0, 0}, TRGB{4, 8, 16}, TRGB{8, 16, 32},
                                                        TRGB{12, 24, 48}, TRGB{12, 24, 48}}},
      // Planes give bits 0..3 of the index: pixel 0 = 1 + 4, pixel 1 = 2 + 8.
      {"bit planes", {2, 1, 1, 4, 2, 0}, {0x80, 0, 0x40, 0, 0x80, 0, 0x40, 0},
       {TRGB{20, 40, 80}, TRGB{40, 80, 160}}},
  };
  // Only 8-bit single-plane files take the trailing palette; the other cases use the 16-entry
  // header palette. In the 4-bit case, bytes 0x1F and 0x20 are below 0xC0 and so literal. Their
  // nibbles 1, 15 and 2 pick entries such as entry 1 = (16, 8, 4), listed blue first as TRGB{4, 8,
  // 16}.
  for (const Case& c : cases) {
    auto file = MakePcx(c.fields, c.data);
    if (c.fields.bits == 8 && c.fields.planes == 1) AddTrailingPalette(file);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioPCX)) << c.what;
    TIEBitmap& b = *io.IEBitmap();
    // Pixel i is checked at x = i % w and y = i / w.
    for (size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(b.GetPixelRGB(int(i) % c.fields.w, int(i) / c.fields.w), c.pixels[i]) << c.what << " pixel " << i;
  }
}

TEST(PcxRead, RefusesWhatItCannotShow) {
  const std::vector<uint8_t> some(64, 0x11);
  auto xminAfterXmax = MakePcx({}, some);
  // Byte 4 is Xmin; setting it to 9 puts it past the Xmax of 3.
  xminAfterXmax[4] = 9;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"manufacturer", MakePcx({.manufacturer = 5}, some)},
      {"16 bits", MakePcx({.bits = 16}, some)},
      {"encoding 2", MakePcx({.encoding = 2}, some)},
      {"Xmin after Xmax", xminAfterXmax},
      {"8 bits in 2 planes", MakePcx({.planes = 2}, some)},
      {"4 bits in 4 planes", MakePcx({.bits = 4, .planes = 4}, some)},
      {"line shorter than its pixels", MakePcx({.w = 20, .bpl = 4}, some)},
      {"no pixel data", MakePcx({}, {})},
      {"forged size", MakePcx({.w = 65535, .h = 65535, .planes = 3, .bpl = 65535}, some)},
      {"short header", std::vector<uint8_t>(100, 10)},
  };
  for (const auto& c : cases) {
    TImageIO io;
    EXPECT_FALSE(io.LoadFromBuffer(c.file.data(), int64_t(c.file.size()), ioPCX)) << c.what;
  }
  // Broken corpus files have lines shorter than their width; one, said to hold no pixel data,
  // is a whole red square to every reference decoder.
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    // Only corpus files whose names start with pcx_ or dcx_ are checked here.
    if (name.rfind("pcx_", 0) != 0 && name.rfind("dcx_", 0) != 0) continue;
    TImageIO io;
    const bool red = name == "pcx_PCX.pcx";
    EXPECT_EQ(io.LoadFile(f.string()), red) << name;
    if (red) {
      TIEBitmap& b = *io.IEBitmap();
      EXPECT_EQ(b.Width(), 8);
      // TRGB lists blue first, so {0, 0, 255} is pure red.
      EXPECT_EQ(b.GetPixelRGB(7, 7), (TRGB{0, 0, 255}));
    }
  }
}

TEST(PcxRead, CutShortDataKeepsTheDecodedRows) {
  TIEBitmap src;
  Photo(src, 20, 6);
  // Uncompressed 8-bit RGB stores each row as three 20-byte plane lines of 60 bytes in all, so the
  // cut keeps rows 0 and 1 whole and 30 bytes of row 2.
  auto full = WriteToMemory(src, 8, 3, false);
  // Two and a half rows of three 20-byte plane lines.
  std::vector<uint8_t> cut(full.begin(), full.begin() + 128 + 60 * 2 + 30);
  TImageIO io;
  // The full image is loaded first so the engine holds full pixels; the rows of the cut load that
  // lack data must then be cleared, not left over.
  ASSERT_TRUE(io.LoadFromBuffer(full.data(), int64_t(full.size()), ioPCX));
  ASSERT_TRUE(io.LoadFromBuffer(cut.data(), int64_t(cut.size()), ioPCX));
  TIEBitmap& b = *io.IEBitmap();
  EXPECT_EQ(b.GetPixelRGB(5, 1), src.GetPixelRGB(5, 1));
  // Row 2 keeps its 20 red bytes and 10 green bytes but no blue ones, so its blue is 0.
  EXPECT_EQ(b.GetPixelRGB(5, 2).r, src.GetPixelRGB(5, 2).r) << "the red plane line of row 2 is complete";
  EXPECT_EQ(b.GetPixelRGB(5, 2).b, 0);
  // Rows past the data are blank, not what the engine held before.
  EXPECT_EQ(b.GetPixelRGB(5, 4), (TRGB{0, 0, 0}));
}

// Bytes of 0xC0 and above cannot be literal and become one-byte runs such as 0xC1 200, while 191
// (0xBF) stays literal. A line with an odd count of values gets a 0 pad byte to make it even; 4
// values need none.
TEST(PcxRleEncoder, Lines) {
  struct Case {
    std::vector<uint8_t> values;
    int stride;
    std::vector<uint8_t> coded;
  } cases[] = {
      {{200}, 1, {0xC1, 200, 0}},
      {{7, 7, 7, 7}, 1, {0xC4, 7}},
      {{1, 2, 2, 191, 192}, 1, {1, 0xC2, 2, 191, 0xC1, 192, 0}},
      {{5, 0, 0, 5, 0, 0, 9, 0, 0}, 3, {0xC2, 5, 9, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    // The count is size / stride, and the encoder reads every stride-th byte: with stride 3 the
    // values are 5, 5 and 9, coded as 0xC2 5, 9 and a pad 0.
    PcxEncodeLine(c.values.data(), int(c.values.size()) / c.stride, c.stride, out);
    EXPECT_EQ(out, c.coded);
  }
  std::vector<uint8_t> seventy(70, 0xAB), out;
  // A run holds at most 63: 70 bytes become 0xFF (63) and 0xC7 (7). The count of 70 is even, so no
  // pad is added.
  PcxEncodeLine(seventy.data(), 70, 1, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xAB, 0xC7, 0xAB}));
}

// What we write reads back as the source through our reader and the references: netpbm and PIL
// for run-length coding (PIL has no 4-bit packed pixels: ImageMagick serves there), ImageMagick
// alone for raw data (netpbm refuses it, PIL takes it for run-length data).
TEST(PcxWrite, RoundTripsThroughReferenceDecoders) {
  TempDir tmp;
  struct Case {
    int bits, samples;
    bool rle;
    int colors;  // 0: a photo-like picture; 2: black and white
  } cases[] = {
      {1, 1, true, 2},    {1, 1, false, 2},  {4, 1, true, 16},  {4, 1, false, 11}, {8, 1, true, 200},
      {8, 1, false, 60},  {8, 3, true, 0},   {8, 3, false, 0},  {16, 1, true, 90}, {5, 3, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.bits) + "x" + std::to_string(c.samples) + (c.rle ? " rle" : " raw");
    TIEBitmap src;
    // colors = 2 builds a black and white pattern; any other nonzero value uses Cards with that
    // many colours.
    if (c.colors == 2) {
      src.Allocate(37, 23, ie24RGB);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) src.SetPixelRGB(x, y, (x * y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    } else if (c.colors) {
      Cards(src, 37, 23, c.colors);
    } else {
      Photo(src, 37, 23);
    }
    const RefImage expected = ToRGB(src);
    const auto data = WriteToMemory(src, c.bits, c.samples, c.rle);
    EXPECT_EQ(Diff(Decode(data), expected), 0) << what;
    const std::string file = tmp.file("w" + std::to_string(n++) + ".pcx");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    int refs = 0;
    RefImage ref;
    if (NetpbmDecode("pcxtoppm", file, ref)) {
      EXPECT_EQ(Diff(ref, expected), 0) << what << " netpbm";
      ++refs;
    }
    // ImageMagick is asked only when the bits byte of the file is 4 or the data is raw.
    if ((data[3] == 4 || !c.rle) && MagickDecode(file, 0, ref)) {
      // ImageMagick shows every 1-bit PCX negated, the corpus files included.
      if (c.bits == 1)
        for (uint8_t& v : ref.pixels) v = uint8_t(255 - v);
      EXPECT_EQ(Diff(ref, expected), 0) << what << " ImageMagick";
      ++refs;
    }
    // PIL is counted only for run-length files and only when it returns a page.
    if (auto pil = PilDecodeAll({file}); c.rle && !pil.empty()) {
      EXPECT_EQ(Diff(pil.begin()->second, expected), 0) << what << " PIL";
      ++refs;
    }
    // A run-length file needs two references to agree with it, and a raw file one.
    EXPECT_EQ(refs, c.rle ? 2 : 1) << what;
  }
}

TEST(PcxWrite, HeaderAndDepthChoice) {
  struct Case {
    int bits, samples;
    int fileBits, planes, bpl, paletteInfo;
  } cases[] = {
      {1, 1, 1, 1, 2, 1},  {1, 3, 1, 1, 2, 1},  {4, 1, 4, 1, 4, 1},  {8, 1, 8, 1, 6, 1}, {8, 3, 8, 3, 6, 0},
      {8, 4, 8, 3, 6, 0},  {2, 1, 4, 1, 4, 1},  {16, 1, 8, 1, 6, 1}, {5, 3, 8, 3, 6, 0}, {16, 3, 8, 3, 6, 0},
  };
  TIEBitmap src;
  // The 5x3 source fixes the bytes per line: 1 bit gives 1 byte padded to 2, 4 bits give 3 bytes
  // padded to 4, and 8 bits give 5 bytes padded to 6.
  Cards(src, 5, 3, 4);
  for (const Case& c : cases) {
    TImageIO io;
    io.IEBitmap()->Assign(src);
    io.Params.BitsPerSample = c.bits;
    io.Params.SamplesPerPixel = c.samples;
    // The version given in PcxVersion is written to byte 1 instead of 5.
    io.Params.PcxVersion = 3;
    // A DPI of 70000 does not fit in 16 bits, so only its low 16 bits (4464) are stored.
    io.Params.SetDpi(70000, 96);
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioPCX);
    const auto d = ms.Bytes();
    ASSERT_GT(d.size(), 128u);
    const std::string what = std::to_string(c.bits) + "x" + std::to_string(c.samples);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 3) << "PcxVersion";
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[3], c.fileBits) << what;
    EXPECT_EQ(d[65], c.planes) << what;
    EXPECT_EQ(U16(d, 66), c.bpl) << what;
    EXPECT_EQ(U16(d, 68), c.paletteInfo) << what;
    EXPECT_EQ(U16(d, 8), 4);
    EXPECT_EQ(U16(d, 10), 2);
    EXPECT_EQ(U16(d, 12), 70000 & 0xFFFF);
    EXPECT_EQ(U16(d, 14), 96);
    // The 12 marker is found 769 bytes from the end only when the file holds 8 bits in one plane.
    EXPECT_EQ(d.size() > 769 && d[d.size() - 769] == 12, c.fileBits == 8 && c.planes == 1) << what;
  }

  // 24 bits, 5 pixels of distinct values: each plane line is its 5 bytes and a 0.
  TIEBitmap line(5, 1, ie24RGB);
  // TRGB lists blue first, so red takes x + 1, green x + 10 and blue x + 20; the red plane line
  // comes first in the file.
  for (int x = 0; x < 5; ++x) line.SetPixelRGB(x, 0, TRGB{uint8_t(x + 20), uint8_t(x + 10), uint8_t(x + 1)});
  auto d = WriteToMemory(line, 8, 3, true);
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 128, d.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 10, 11, 12, 13, 14, 0, 20, 21, 22, 23, 24, 0}));
  // Uncompressed, the same with the 4-bit line's pad byte 0.
  d = WriteToMemory(line, 8, 3, false);
  // Byte 2 holds 0 when the data is not run-length coded.
  EXPECT_EQ(d[2], 0);
  // Raw data takes three plane lines of 6 bytes (5 values and the pad) with no trailing palette.
  EXPECT_EQ(d.size(), 128u + 18u);

  // Two colours at 1 bit: darker in entry 0, lighter in entry 1, lighter pixels as 1 bits.
  TIEBitmap two(9, 1, ie24RGB);
  // The first 3 pixels are red 10, green 200, blue 250; the other 6 are red 90, green 20, blue 10.
  for (int x = 0; x < 9; ++x) two.SetPixelRGB(x, 0, x < 3 ? TRGB{250, 200, 10} : TRGB{10, 20, 90});
  d = WriteToMemory(two, 1, 1, false);
  // Entry 0 (90, 20, 10) is the darker colour and entry 1 (10, 200, 250) the lighter.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 16, d.begin() + 22), (std::vector<uint8_t>{90, 20, 10, 10, 200, 250}));
  // The three lighter pixels set the top three bits (0xE0); pixel 8 falls in the second byte as a
  // 0 bit.
  EXPECT_EQ(d[128], 0xE0);
  EXPECT_EQ(d[129], 0x00);
}

TEST(PcxWrite, ShortWritesAndHugeImagesAbort) {
  TIEBitmap src;
  Photo(src, 40, 40);
  TIOParamsVals p;
  for (bool rle : {true, false}) {
    // Both compression modes must raise the aborting flag when the 40x40 photo goes to a
    // FullDiskStream of 300.
    testutil::FullDiskStream s(300);
    p.PcxCompression = rle;
    std::atomic<bool> aborting{false};
    TProgressRec prog;
    prog.Aborting = &aborting;
    WritePcxStream(s, src, p, prog);
    EXPECT_TRUE(aborting) << rle;
  }
  // Xmax is 16 bits: a wider image cannot be described.
  TIEBitmap wide(70000, 1, ie1g);
  TIEMemoryStream ms;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  p.BitsPerSample = 1;
  WritePcxStream(ms, wide, p, prog);
  EXPECT_TRUE(aborting);
}
