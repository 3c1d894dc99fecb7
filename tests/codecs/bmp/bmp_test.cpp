#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/codecs/bmp/bmp.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const char kPilToPpm[] =
    "import sys\n"
    "from PIL import Image\n"
    "for f in sys.argv[2:]:\n"
    "    try:\n"
    "        im = Image.open(f).convert('RGB')\n"
    "    except Exception:\n"
    "        continue\n"
    "    open(sys.argv[1] + '/' + f.split('/')[-1] + '.ppm', 'wb').write(b'P6\\n%d %d\\n255\\n' % im.size + "
    "im.tobytes())\n";

// Decodes many files with PIL in one run; missing entries are files PIL cannot read.
std::map<std::string, RefImage> PilDecodeAll(const std::vector<fs::path>& files, const TempDir& tmp) {
  std::map<std::string, RefImage> out;
  if (!HaveTool("/usr/bin/python3")) return out;
  std::string script = tmp.file("pil.py");
  std::ofstream(script) << kPilToPpm;
  std::string cmd = "/usr/bin/python3 " + Shell(script) + " " + Shell(tmp.path().string());
  for (auto& f : files) cmd += " " + Shell(f.string());
  Run(cmd + " 2>/dev/null");
  for (auto& f : files) {
    std::ifstream in(tmp.file(f.filename().string() + ".ppm"), std::ios::binary);
    if (!in) continue;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RefImage r;
    if (ParsePNM(data, r)) out[f.filename().string()] = r;
  }
  return out;
}

// Bare DIBs (no file header) are told apart by the reader itself.
bool Load(TImageIO& io, const fs::path& f) {
  return io.LoadFile(f.string(), ioBMP);
}

RefImage Decode(const fs::path& f) {
  TImageIO io;
  EXPECT_TRUE(Load(io, f)) << f;
  return ToRGB(*io.IEBitmap());
}

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A minimal BMP with a 40-byte header; palette entries are B, G, R.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<TRGB>& pal,
                             const std::vector<uint8_t>& data, uint32_t clrUsed = 0) {
  std::vector<uint8_t> d(54, 0);
  d[0] = 'B';
  d[1] = 'M';
  Put32(d, 10, uint32_t(54 + pal.size() * 4));
  Put32(d, 14, 40);
  Put32(d, 18, uint32_t(w));
  Put32(d, 22, uint32_t(h));
  d[26] = 1;
  d[28] = uint8_t(bits);
  Put32(d, 30, compression);
  Put32(d, 34, uint32_t(data.size()));
  Put32(d, 46, clrUsed);
  for (const TRGB& c : pal) d.insert(d.end(), {c.b, c.g, c.r, 0});
  d.insert(d.end(), data.begin(), data.end());
  Put32(d, 2, uint32_t(d.size()));
  return d;
}

// A BMP with a header of any size: masks (R, G, B, A) sit in the header from 52 bytes on, else
// after a 40-byte header when the compression is 3 or 6.
std::vector<uint8_t> MakeBmpHeader(uint32_t headerSize, int32_t w, int32_t h, int bits, uint32_t compression,
                                   std::vector<uint32_t> masks, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d(14 + headerSize, 0);
  d[0] = 'B';
  d[1] = 'M';
  Put32(d, 14, headerSize);
  Put32(d, 18, uint32_t(w));
  Put32(d, 22, uint32_t(h));
  d[26] = 1;
  d[28] = uint8_t(bits);
  Put32(d, 30, compression);
  Put32(d, 34, uint32_t(data.size()));
  for (size_t i = 0; i < masks.size(); ++i) {
    if (headerSize >= 40 + 4 * (i + 1)) {
      Put32(d, 54 + 4 * i, masks[i]);
    } else {
      d.insert(d.end(), {uint8_t(masks[i]), uint8_t(masks[i] >> 8), uint8_t(masks[i] >> 16), uint8_t(masks[i] >> 24)});
    }
  }
  Put32(d, 10, uint32_t(d.size()));
  d.insert(d.end(), data.begin(), data.end());
  Put32(d, 2, uint32_t(d.size()));
  return d;
}

// A small image with a chosen number of colours (1..256), not gray.
void Cards(TIEBitmap& b, int w, int h, int colors) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int k = (x * 7 + y * 3) % colors;
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = uint8_t(k * 37);
      p[1] = uint8_t(255 - k * 11);
      p[2] = uint8_t(k * 3 + 1);
    }
}

struct Write {
  int bits = 8, samples = 1, version = 1, compression = 0;
};

std::string Save(TIEBitmap& b, const Write& w, const TempDir& tmp, const std::string& name) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  io.Params.BitsPerSample = w.bits;
  io.Params.SamplesPerPixel = w.samples;
  io.Params.BmpVersion = uint8_t(w.version);
  io.Params.BmpCompression = uint8_t(w.compression);
  std::string file = tmp.file(name);
  io.SaveFile(file);
  EXPECT_FALSE(io.Aborting) << name;
  return file;
}

}  // namespace

// Every corpus bitmap against the reference decoders: it must agree with at least one of them.
TEST(BmpRead, CorpusMatchesReferenceDecoders) {
  const auto files = CorpusFiles("bmp");
  ASSERT_FALSE(files.empty());
  TempDir tmp;
  auto pil = PilDecodeAll(files, tmp);
  // Files no reference reads, checked by another property below; files we refuse.
  const std::set<std::string> special = {"pal8os2v2-16.bmp", "rgba32abf.bmp", "rle_overflow.bmp",
                                         "pal4rlecut.bmp", "pal8rlecut.bmp"};
  const std::set<std::string> refused = {"pal1huffmsb.bmp", "rgba64.bmp"};
  // Bit fields scale to the whole byte, rounded, where the references replicate the top bits or
  // cut the fraction off (within 1). The 3-, 4- and 7-bit channels of these files only
  // ImageMagick reads, and it moves them to the top of the byte (7 of 3 bits reads 224, 15 of 4
  // bits 240, 127 of 7 bits 253); BitFieldLayoutsScaleToTheWholeByte checks such channels.
  const std::map<std::string, int> tolerance = {
      {"rgb16-3103.bmp", 31}, {"rgb32-7187.bmp", 2}, {"V3_A4_R4_G4_B4_Top_Down.bmp", 15},
      {"V3_X4_R4_G4_B4.bmp", 15}, {"V3_X4_R4_G4_B4_Top_Down.bmp", 15}, {"blauesglas_16_bitmask444.bmp", 15}};
  int compared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    TImageIO io;
    bool ok = Load(io, f);
    if (refused.count(name)) {
      EXPECT_FALSE(ok) << name;
      continue;
    }
    ASSERT_TRUE(ok) << name;
    if (special.count(name)) continue;
    RefImage ours = ToRGB(*io.IEBitmap());
    int tol = io.Params.BitsPerSample == 5 || io.Params.SamplesPerPixel == 4 ? 1 : 0;
    if (tolerance.count(name)) tol = tolerance.at(name);
    int best = 1000;
    if (auto it = pil.find(name); it != pil.end()) best = std::min(best, MaxDiff(ours, it->second) & 0xFFFF);
    RefImage ref;
    if (best > tol && DecodeWith("bmptopnm " + Shell(f.string()) + " 2>/dev/null", ref))
      best = std::min(best, MaxDiff(ours, ref) & 0xFFFF);
    if (best > tol && DecodeWith("/usr/bin/convert " + Shell(f.string()) + " -depth 8 ppm:- 2>/dev/null", ref))
      best = std::min(best, MaxDiff(ours, ref) & 0xFFFF);
    EXPECT_LE(best, tol) << name;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

TEST(BmpRead, FilesNoReferenceReads) {
  const fs::path dir = CorpusDir() / "bmp";
  // OS/2 2.x with a 16-byte header: the same picture as its 64-byte twin.
  RefImage twin;
  ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell((dir / "pal8.bmp").string()) + " ppm:-", twin));
  EXPECT_EQ(MaxDiff(Decode(dir / "pal8os2v2-16.bmp"), twin), 0);
  // Alpha bit fields in a 40-byte header (masks R, G, B, A in byte order A B G R).
  ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell((dir / "rgba32-2.bmp").string()) + " -depth 8 ppm:-", twin));
  EXPECT_EQ(MaxDiff(Decode(dir / "rgba32abf.bmp"), twin), 0);
  // Cut-short RLE: decoded pixels match the complete file, the rest is palette entry 0.
  for (auto [cut, full] : {std::pair{"pal8rlecut.bmp", "pal8rle.bmp"}, std::pair{"pal4rlecut.bmp", "pal4rle.bmp"}}) {
    RefImage a = Decode(dir / cut), b = Decode(dir / full);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    TImageIO io;
    Load(io, dir / cut);
    const TRGB c0 = io.Params.ColorMap[0];
    int undefined = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3) {
      bool same = std::equal(&a.pixels[i], &a.pixels[i] + 3, &b.pixels[i]);
      bool entry0 = a.pixels[i] == c0.r && a.pixels[i + 1] == c0.g && a.pixels[i + 2] == c0.b;
      ASSERT_TRUE(same || entry0) << cut << " pixel " << i / 3;
      undefined += !same;
    }
    EXPECT_GT(undefined, 100) << cut;
  }
  // 2 x 2 RLE8 whose literal runs past the row: the extra pixel is dropped.
  TImageIO io;
  ASSERT_TRUE(Load(io, dir / "rle_overflow.bmp"));
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 2);
  const TRGB e0 = io.Params.ColorMap[0], e1 = io.Params.ColorMap[1];
  EXPECT_EQ(b.GetPixelRGB(0, 1), e0);
  EXPECT_EQ(b.GetPixelRGB(1, 1), e1);
  EXPECT_EQ(b.GetPixelRGB(0, 0), e0);
  EXPECT_EQ(b.GetPixelRGB(1, 0), e0);
}

TEST(BmpRead, HeaderVersionsDepthsAndResolution) {
  struct Case {
    const char* file;
    int version, bits, samples, dpiX;
  } cases[] = {
      {"Core_1_Bit.bmp", 2, 1, 1, 300},   {"pal8os2v2.bmp", 3, 8, 1, 72}, {"pal8.bmp", 1, 8, 1, 72},
      {"pal8v4.bmp", 0, 8, 1, 72},        {"pal8v5.bmp", 0, 8, 1, 72},    {"pal4.bmp", 1, 4, 1, 72},
      {"rgb16.bmp", 1, 5, 3, 72},         {"rgb24.bmp", 1, 8, 3, 72},     {"rgb32.bmp", 1, 8, 4, 72},
      {"pal8nonsquare.bmp", 1, 8, 1, 72},
  };
  for (const Case& c : cases) {
    TImageIO io;
    io.ReadFileParams((CorpusDir() / "bmp" / c.file).string());
    EXPECT_EQ(io.Params.FileType, ioBMP) << c.file;
    EXPECT_EQ(io.Params.BmpVersion, c.version) << c.file;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(io.Params.DpiX, c.dpiX) << c.file;
  }
  TImageIO io;
  io.ReadFileParams((CorpusDir() / "bmp" / "pal8nonsquare.bmp").string());
  EXPECT_EQ(io.Params.DpiY, 36);
}

TEST(BmpRead, TopDownTwinsIncludingAlpha) {
  const fs::path dir = CorpusDir() / "bmp";
  for (auto [up, down] : {std::pair{"Info_A8_R8_G8_B8.bmp", "Info_A8_R8_G8_B8_Top_Down.bmp"},
                          std::pair{"pal8.bmp", "pal8topdown.bmp"}}) {
    TImageIO a, b;
    a.Params.BmpHandleAlpha = b.Params.BmpHandleAlpha = true;
    ASSERT_TRUE(a.LoadFile((dir / up).string()));
    ASSERT_TRUE(b.LoadFile((dir / down).string()));
    EXPECT_EQ(MaxDiff(ToRGB(*a.IEBitmap()), ToRGB(*b.IEBitmap())), 0) << up;
    ASSERT_EQ(a.IEBitmap()->HasAlphaChannel(), b.IEBitmap()->HasAlphaChannel()) << up;
    if (!a.IEBitmap()->HasAlphaChannel()) continue;
    for (int y = 0; y < a.IEBitmap()->Height(); ++y)
      ASSERT_EQ(0, std::memcmp(a.IEBitmap()->AlphaChannel()->Scanline(y), b.IEBitmap()->AlphaChannel()->Scanline(y),
                               size_t(a.IEBitmap()->Width())));
  }
}

TEST(BmpRead, AlphaOnlyWhenItVaries) {
  struct Case {
    uint8_t a0, a1;
    bool handle, expectAlpha;
  } cases[] = {{0, 0, true, false}, {255, 255, true, false}, {0, 255, true, true}, {0, 255, false, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px = {10, 20, 30, c.a0, 40, 50, 60, c.a1};
    auto file = MakeBmp(2, 1, 32, 0, {}, px);
    TImageIO io;
    io.Params.BmpHandleAlpha = c.handle;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{40, 50, 60}));
    ASSERT_EQ(b.HasAlphaChannel(), c.expectAlpha) << int(c.a0) << int(c.a1) << c.handle;
    if (c.expectAlpha) {
      EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], 0);
    }
  }
}

// Bit fields that name an alpha channel give one without BmpHandleAlpha, scaled to the whole
// byte at any width; plain 32-bit files keep their fourth byte out unless asked.
TEST(BmpRead, AlphaTheFileDeclares) {
  auto le16 = [](std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) d.insert(d.end(), {uint8_t(x), uint8_t(x >> 8)});
    return d;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool alpha;
    uint8_t a0, a1;
    TRGB c0;
  } cases[] = {
      {"V3 header 1-5-5-5", MakeBmpHeader(56, 2, 1, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, le16({0x801F, 0x7C00})),
       true, 255, 0, {255, 0, 0}},
      {"V5 header 4-4-4-4", MakeBmpHeader(124, 2, 1, 16, 3, {0xF00, 0xF0, 0xF, 0xF000}, le16({0xFF00, 0x80F0})),
       true, 255, 136, {0, 0, 255}},
      {"V4 header 8-8-8-8", MakeBmpHeader(108, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                          {10, 20, 30, 200, 0, 0, 0, 0}),
       true, 200, 0, {10, 20, 30}},
      {"alpha bit fields after a 40-byte header", MakeBmpHeader(40, 2, 1, 32, 6, {0xFF00, 0xFF0000, 0xFF000000, 0xFF},
                                                                 {7, 10, 20, 30, 255, 0, 0, 0}),
       true, 7, 255, {30, 20, 10}},
      {"all opaque means none", MakeBmpHeader(56, 2, 1, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, le16({0x801F, 0xFC00})),
       false, 0, 0, {255, 0, 0}},
      {"all clear means none", MakeBmpHeader(124, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                             {10, 20, 30, 0, 0, 0, 0, 0}),
       false, 0, 0, {10, 20, 30}},
      {"no alpha mask", MakeBmpHeader(124, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {10, 20, 30, 9, 0, 0, 0, 99}),
       false, 0, 0, {10, 20, 30}},
      {"plain 32-bit V5", MakeBmpHeader(124, 2, 1, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                        {10, 20, 30, 9, 0, 0, 0, 99}),
       false, 0, 0, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(c.file.data(), int64_t(c.file.size()), ioBMP)) << c.what;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.GetPixelRGB(0, 0), c.c0) << c.what;
    ASSERT_EQ(b.HasAlphaChannel(), c.alpha) << c.what;
    if (!c.alpha) continue;
    EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], c.a0) << c.what;
    EXPECT_EQ(b.AlphaChannel()->Scanline(0)[1], c.a1) << c.what;
  }
}

// Bit fields of any width, colour and alpha, in every header that carries masks, span the whole
// byte: value * 255 / max, rounded. Where a reference decoder reads a layout at full range, ours
// is within 1 of it (they replicate the top bits or cut the fraction off); the others move
// narrow channels to the top of the byte, so those layouts are checked by the rule alone.
TEST(BmpRead, BitFieldLayoutsScaleToTheWholeByte) {
  enum { kPil = 1, kMagick = 2, kNetpbm = 4 };
  struct Layout {
    const char* what;
    uint32_t header;
    int bits;
    uint32_t compression;
    std::vector<uint32_t> masks;  // red, green, blue, alpha; none: the 5-5-5 default
    int refs;
  } layouts[] = {
      {"5-5-5 without masks", 40, 16, 0, {}, kPil | kMagick | kNetpbm},
      {"5-6-5 after a 40-byte header", 40, 16, 3, {0xF800, 0x7E0, 0x1F}, kPil | kMagick},
      {"1-5-5-5, V5 header", 124, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, kPil | kMagick | kNetpbm},
      {"4-4-4-4, V4 header", 108, 16, 3, {0xF00, 0xF0, 0xF, 0xF000}, kNetpbm},
      {"1-2-3, V3 header", 56, 16, 3, {0x1, 0x6, 0x38, 0}, 0},
      {"3-10-3", 40, 16, 3, {0x38, 0xFFC0, 0x7}, 0},
      {"one 16-bit channel", 40, 16, 3, {0, 0xFFFF, 0}, kMagick},
      {"2-10-10-10, V5 header", 124, 32, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, kMagick},
      {"11-11-10, 52-byte header", 52, 32, 3, {0xFFE00000, 0x1FFC00, 0x3FF}, kMagick},
      {"7-18-7", 40, 32, 3, {0xFE000000, 0x1FFFF80, 0x7F}, 0},
      {"one 32-bit channel", 40, 32, 3, {0, 0, 0xFFFFFFFFu}, kMagick},
      {"8-8-8 and a 1-bit alpha after a 40-byte header", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0x1000000}, 0},
  };
  const int w = 16, h = 4, n = w * h;
  TempDir tmp;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    std::vector<uint32_t> masks = l.masks.empty() ? std::vector<uint32_t>{0x7C00, 0x3E0, 0x1F} : l.masks;
    masks.resize(4, 0);
    struct Field {
      int shift = 0;
      uint64_t max = 0;
    } f[4];
    for (int c = 0; c < 4; ++c) {
      if (!masks[size_t(c)]) continue;
      while (!((masks[size_t(c)] >> f[c].shift) & 1)) ++f[c].shift;
      f[c].max = masks[size_t(c)] >> f[c].shift;
    }
    // Pixel i holds i / (n - 1) of each channel's range: both ends, and every value of narrow ones.
    std::vector<uint8_t> data;
    std::vector<std::array<int, 4>> want;  // bottom row first, as stored
    for (int i = 0; i < n; ++i) {
      uint32_t v = 0;
      std::array<int, 4> e{};
      for (int c = 0; c < 4; ++c) {
        const uint64_t value = (f[c].max * uint64_t(i) + uint64_t(n - 1) / 2) / uint64_t(n - 1);
        v |= uint32_t(value << f[c].shift);
        e[size_t(c)] = f[c].max ? int(std::lround(double(value) * 255.0 / double(f[c].max))) : 0;
      }
      for (int b = 0; b < l.bits; b += 8) data.push_back(uint8_t(v >> b));
      want.push_back(e);
    }
    const auto file = MakeBmpHeader(l.header, w, h, l.bits, l.compression, l.masks, data);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.HasAlphaChannel(), masks[3] != 0);
    for (int i = 0; i < n; ++i) {
      const int x = i % w, y = h - 1 - i / w;
      const TRGB c = b.GetPixelRGB(x, y);
      const auto& e = want[size_t(i)];
      ASSERT_EQ((std::array<int, 3>{c.r, c.g, c.b}), (std::array<int, 3>{e[0], e[1], e[2]})) << "pixel " << i;
      if (masks[3]) {
        ASSERT_EQ(b.AlphaChannel()->Scanline(y)[x], e[3]) << "pixel " << i;
      }
    }
    const std::string name = tmp.file("layout.bmp");
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const RefImage ours = ToRGB(b);
    RefImage ref;
    if (l.refs & kPil) {
      auto pil = PilDecodeAll({fs::path(name)}, tmp);
      ASSERT_TRUE(pil.count("layout.bmp"));
      EXPECT_LE(MaxDiff(ours, pil["layout.bmp"]), 1) << "PIL";
    }
    if (l.refs & kMagick) {
      ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell(name) + " -depth 8 ppm:- 2>/dev/null", ref));
      EXPECT_LE(MaxDiff(ours, ref), 1) << "ImageMagick";
    }
    if (l.refs & kNetpbm) {
      ASSERT_TRUE(DecodeWith("bmptopnm " + Shell(name) + " 2>/dev/null", ref));
      EXPECT_LE(MaxDiff(ours, ref), 1) << "bmptopnm";
    }
  }
}

// Pixel data of other kinds: 2-bit rows, OS/2 RLE24, whole PNG and JPEG files as payload.
TEST(BmpRead, TwoBitRle24AndPayloads) {
  const std::vector<TRGB> pal = {{1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  auto twoBit = MakeBmp(5, 1, 2, 0, pal, {0x1B, 0x80, 0, 0});  // 0 1 2 3 | 2
  TImageIO io;
  ASSERT_TRUE(io.LoadFromBuffer(twoBit.data(), int64_t(twoBit.size()), ioBMP));
  EXPECT_EQ(io.Params.BitsPerSample, 2);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(io.IEBitmap()->GetPixelRGB(x, 0), pal[size_t(x < 4 ? x : 2)]) << x;
  io.NativePixelFormat = io.Params.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFromBuffer(twoBit.data(), int64_t(twoBit.size()), ioBMP));
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie8p);
  EXPECT_EQ(io.IEBitmap()->Scanline(0)[3], 3);

  // RLE24 (OS/2 2.x header): a run of 2, a literal of 3 with its pad byte, end of line; the top row
  // is reached by a delta and one run; the run past the row's end is dropped.
  const std::vector<uint8_t> codes = {2, 1, 2, 3,  0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0,
                                      0, 2, 1, 0,  9, 20, 30, 40, 0, 1};
  auto rle24 = MakeBmpHeader(64, 5, 2, 24, 4, {}, codes);
  TImageIO r;
  ASSERT_TRUE(r.LoadFromBuffer(rle24.data(), int64_t(rle24.size()), ioBMP));
  EXPECT_EQ(r.Params.BmpCompression, 1);
  TIEBitmap& b = *r.IEBitmap();
  const TRGB bottom[5] = {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixelRGB(x, 1), bottom[x]) << x;
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
  for (int x = 1; x < 5; ++x) EXPECT_EQ(b.GetPixelRGB(x, 0), (TRGB{20, 30, 40})) << x;

  // PNG (with its transparency) and JPEG payloads read as the files alone do.
  TIEBitmap src;
  Cards(src, 9, 7, 40);
  src.AlphaChannel()->Scanline(2)[3] = 17;
  for (int32_t type : {ioPNG, ioJPEG}) {
    TImageIO w;
    w.IEBitmap()->Assign(src);
    TIEMemoryStream payload;
    w.SaveToStream(payload, type);
    std::vector<uint8_t> bytes(size_t(payload.Size()));
    payload.SetPosition(0);
    ASSERT_TRUE(payload.ReadExact(bytes.data(), payload.Size()));
    TImageIO alone, wrapped;
    ASSERT_TRUE(alone.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), type));
    auto file = MakeBmpHeader(124, 9, 7, 0, type == ioPNG ? 5 : 4, {}, bytes);
    ASSERT_TRUE(wrapped.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP)) << type;
    EXPECT_EQ(MaxDiff(ToRGB(*wrapped.IEBitmap()), ToRGB(*alone.IEBitmap())), 0) << type;
    EXPECT_EQ(wrapped.Params.Width, 9);
    ASSERT_EQ(wrapped.IEBitmap()->HasAlphaChannel(), type == ioPNG);
    if (type == ioPNG) {
      EXPECT_EQ(wrapped.IEBitmap()->AlphaChannel()->Scanline(2)[3], 17);
    }
  }
}

// An OS/2 bitmap array shows its first bitmap, whether its offset counts from the file's start, as
// the format has it, or from the bitmap's own header, as some writers do.
TEST(BmpRead, BitmapArray) {
  const std::vector<TRGB> pal = {{1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  const auto bmp = MakeBmp(5, 1, 2, 0, pal, {0x1B, 0x80, 0, 0});
  for (const bool fromFileStart : {true, false}) {
    std::vector<uint8_t> ba = {'B', 'A', 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ba.insert(ba.end(), bmp.begin(), bmp.end());
    uint32_t off = uint32_t(bmp[10] | bmp[11] << 8 | bmp[12] << 16) + (fromFileStart ? 14 : 0);
    std::memcpy(&ba[14 + 10], &off, 4);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(ba.data(), int64_t(ba.size()), -1)) << fromFileStart;
    EXPECT_EQ(io.Params.FileType, ioBMP);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(io.IEBitmap()->GetPixelRGB(x, 0), pal[size_t(x < 4 ? x : 2)]) << x;
  }
}

TEST(BmpRead, ColourTables) {
  // 1-bit: a white-black table inverts, a black-white table is plain, colours stay colours.
  struct Case {
    std::vector<TRGB> pal;
    TIEPixelFormat format;
    TRGB bit0, bit1;
  } cases[] = {
      {{{255, 255, 255}, {0, 0, 0}}, ie1g, {255, 255, 255}, {0, 0, 0}},
      {{{0, 0, 0}, {255, 255, 255}}, ie1g, {0, 0, 0}, {255, 255, 255}},
      {{{0, 0, 255}, {255, 0, 0}}, ie24RGB, {0, 0, 255}, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    auto file = MakeBmp(2, 1, 1, 0, c.pal, {0x40, 0, 0, 0});
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), c.format);
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), c.bit0);
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), c.bit1);
  }
  // biClrUsed 0 and 300 both mean a full 256-entry table; indexes beyond a short table are black.
  for (uint32_t used : {0u, 300u}) {
    std::vector<TRGB> pal(256);
    pal[255] = TRGB{1, 2, 3};
    auto file = MakeBmp(1, 1, 8, 0, pal, {255, 0, 0, 0}, used);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
    EXPECT_EQ(io.Params.ColorMapCount(), 256);
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), (TRGB{1, 2, 3}));
  }
  auto file = MakeBmp(1, 1, 8, 0, {{9, 9, 9}}, {200, 0, 0, 0}, 1);
  TImageIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(BmpRead, RunLengthCodes) {
  std::vector<TRGB> pal(16);
  for (int i = 0; i < 16; ++i) pal[size_t(i)] = TRGB{uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)};
  struct Case {
    int bits, width, height;
    std::vector<uint8_t> codes;
    std::vector<int> bottomRow, topRow;  // indexes; -1 = not reached (entry 0)
  } cases[] = {
      // (3, 7) (0, 0) (0, 1): three pixels of 7, then the end.
      {8, 4, 2, {3, 7, 0, 0, 0, 1}, {7, 7, 7, 0}, {0, 0, 0, 0}},
      // Literal with pad, delta (1 right, 1 up), run.
      {8, 4, 2, {0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 1, 9, 0, 1}, {1, 2, 3, 0}, {0, 0, 0, 0}},
      {8, 4, 2, {2, 5, 0, 2, 1, 1, 1, 9, 0, 1}, {5, 5, 0, 0}, {0, 0, 0, 9}},
      // Runs past the row end are dropped.
      {8, 2, 1, {5, 4, 0, 0}, {4, 4}, {4, 4}},
      // RLE4: nibbles alternate; literal of 3 nibbles in 2 bytes, padded to 4.
      {4, 5, 1, {5, 0x12, 0, 0}, {1, 2, 1, 2, 1}, {1, 2, 1, 2, 1}},
      {4, 4, 1, {0, 3, 0x34, 0x50, 1, 0xF0, 0, 1}, {3, 4, 5, 15}, {3, 4, 5, 15}},
  };
  for (const Case& c : cases) {
    auto file = MakeBmp(c.width, c.height, c.bits, c.bits == 8 ? 1 : 2, pal, c.codes);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
    EXPECT_EQ(io.Params.BmpCompression, 1);
    TIEBitmap& b = *io.IEBitmap();
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(b.GetPixelRGB(x, c.height - 1), pal[size_t(c.bottomRow[size_t(x)])]) << x;
      EXPECT_EQ(b.GetPixelRGB(x, 0), pal[size_t(c.topRow[size_t(x)])]) << x;
    }
  }
}

TEST(BmpRead, RefusesWhatItCannotShow) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"not BM", {'B', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}},
      {"zero width", MakeBmp(0, 4, 24, 0, {}, std::vector<uint8_t>(16))},
      {"2 bits compressed", MakeBmp(4, 1, 2, 1, std::vector<TRGB>(4), {0, 0, 0, 0})},
      {"OS/2 Huffman", MakeBmpHeader(64, 8, 1, 1, 3, {}, {0, 0, 0, 0})},
      {"PNG payload that is no PNG", MakeBmpHeader(40, 2, 2, 0, 5, {}, std::vector<uint8_t>(64, 7))},
      {"JPEG payload cut short", MakeBmpHeader(40, 2, 2, 0, 4, {}, {0xFF, 0xD8, 0xFF, 0xDB, 0, 67})},
      {"1-bit compressed", MakeBmp(4, 1, 1, 3, std::vector<TRGB>(2), {0, 0, 0, 0})},
      {"forged size", MakeBmp(100000, 100000, 24, 0, {}, std::vector<uint8_t>(100))},
      {"width overflowing a row", MakeBmp(0x7FFFFFF0, 1, 24, 0, {}, std::vector<uint8_t>(100))},
      {"short header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40}},
  };
  for (auto& c : cases) {
    TImageIO io;
    EXPECT_FALSE(io.LoadFromBuffer(c.file.data(), int64_t(c.file.size()), ioBMP)) << c.what;
  }
  // The header alone still reads: a params-only pass over a zero-width file is fine.
  auto file = MakeBmp(0, 4, 24, 0, {}, {});
  TIEMemoryStream ms(file.data(), int64_t(file.size()));
  TIEBitmap b;
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  ReadBmpStream(ms, b, 0, p, prog, true, false, mask, true);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(p.Height, 4);
}

TEST(BmpRead, TruncatedDataReadsAsFarAsItGoes) {
  std::vector<uint8_t> rows(4 * 2, 0xFF);  // two rows of a 4 x 4 24-bit image (12 bytes each)
  auto file = MakeBmp(4, 4, 24, 0, {}, rows);
  TImageIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 3), (TRGB{255, 255, 255}));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(BmpRleEncoder, Rows) {
  struct Case {
    int bits;
    std::vector<uint8_t> row, expected;
  } cases[] = {
      {8, {5}, {1, 5, 0, 0}},
      {8, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {8, {1, 2}, {1, 1, 1, 2, 0, 0}},
      {8, {4, 4, 4, 1, 2, 3, 3}, {3, 4, 1, 1, 1, 2, 2, 3, 0, 0}},  // run, two single literals, run
      {4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {4, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {4, {7}, {1, 0x70, 0, 0}},
      {4, {7, 8}, {2, 0x78, 0, 0}},
      {4, {9, 9, 9, 9}, {4, 0x99, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    if (c.bits == 8) BmpEncodeRLE8Row(c.row.data(), int(c.row.size()), out);
    else BmpEncodeRLE4Row(c.row.data(), int(c.row.size()), out);
    EXPECT_EQ(out, c.expected) << c.bits << " bits, " << c.row.size() << " pixels";
  }
  // Runs and literal stretches longer than 255 are split.
  std::vector<uint8_t> same(600, 3), out;
  BmpEncodeRLE8Row(same.data(), 600, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 3, 255, 3, 90, 3, 0, 0}));
  std::vector<uint8_t> ramp(300);
  for (int i = 0; i < 300; ++i) ramp[size_t(i)] = uint8_t(i & 1 ? 1 : 0) + uint8_t((i % 3) * 2);
  out.clear();
  BmpEncodeRLE8Row(ramp.data(), 300, out);
  // Decoding the codes gives the row back.
  std::vector<uint8_t> back;
  for (size_t p = 0; p + 1 < out.size();) {
    if (out[p] > 0) {
      back.insert(back.end(), out[p], out[p + 1]);
      p += 2;
    } else if (out[p + 1] == 0) {
      break;
    } else {
      int n = out[p + 1];
      back.insert(back.end(), out.begin() + long(p) + 2, out.begin() + long(p) + 2 + n);
      p += 2 + size_t(n) + size_t(n & 1);
    }
  }
  EXPECT_EQ(back, ramp);
}

// Files we write, at every depth, header and compression, read back identically by us and by a
// reference decoder.
TEST(BmpWrite, RoundTripsThroughReferenceDecoders) {
  TempDir tmp;
  struct Case {
    Write w;
    int colors;
  } cases[] = {
      {{8, 3, 1, 0}, 0},  {{8, 3, 3, 0}, 0},  {{8, 3, 2, 0}, 0},  {{8, 1, 1, 0}, 200}, {{8, 1, 1, 1}, 200},
      {{8, 1, 2, 0}, 60}, {{4, 1, 1, 0}, 16}, {{4, 1, 1, 1}, 11}, {{4, 1, 3, 0}, 5},   {{1, 1, 1, 0}, 2},
      {{1, 1, 2, 0}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    TIEBitmap src;
    if (c.colors) {
      Cards(src, 37, 23, c.colors);
    } else {
      src.Allocate(37, 23, ie24RGB);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) src.SetPixelRGB(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 11), uint8_t(x * y)});
    }
    RefImage expected = ToRGB(src);
    std::string file = Save(src, c.w, tmp, "w" + std::to_string(n++) + ".bmp");
    std::string what = std::to_string(c.w.bits) + "/" + std::to_string(c.w.samples) + " v" +
                       std::to_string(c.w.version) + " c" + std::to_string(c.w.compression);
    EXPECT_EQ(MaxDiff(Decode(file), expected), 0) << what;
    // netpbm has no 64-byte OS/2 header; PIL reads every variant.
    RefImage ref;
    ASSERT_TRUE(DecodeWith("bmptopnm " + Shell(file) + " 2>/dev/null", ref) ||
                !PilDecodeAll({fs::path(file)}, tmp).empty())
        << what;
    if (ref.width == 0) ref = PilDecodeAll({fs::path(file)}, tmp).begin()->second;
    EXPECT_EQ(MaxDiff(ref, expected), 0) << what;
    if (c.w.bits == 1) {
      // Two colours stay themselves, the darker in entry 0.
      TImageIO io;
      io.ReadFileParams(file);
      ASSERT_EQ(io.Params.ColorMapCount(), 2);
      EXPECT_LT(io.Params.ColorMap[0].g, io.Params.ColorMap[1].g);
    }
  }
}

TEST(BmpWrite, AlphaAndTrueColourDepths) {
  TempDir tmp;
  TIEBitmap src;
  Cards(src, 5, 3, 9);
  struct Case {
    int bits, samples;
    bool alpha, handle;
    int fileBits;
  } cases[] = {{16, 3, false, false, 24}, {5, 3, false, false, 24}, {16, 3, true, false, 32}, {8, 3, true, true, 32}};
  int n = 0;
  for (const Case& c : cases) {
    TIEBitmap b;
    b.Assign(src);
    if (c.alpha) b.AlphaChannel()->Scanline(1)[2] = 0;
    TImageIO io;
    io.IEBitmap()->Assign(b);
    io.Params.BitsPerSample = c.bits;
    io.Params.SamplesPerPixel = c.samples;
    io.Params.BmpHandleAlpha = c.handle;
    std::string file = tmp.file("a" + std::to_string(n++) + ".bmp");
    io.SaveFile(file);
    auto d = ReadAll(file);
    ASSERT_GT(d.size(), 54u);
    EXPECT_EQ(U16(d, 28), c.fileBits);
    TImageIO back;
    back.Params.BmpHandleAlpha = true;
    ASSERT_TRUE(back.LoadFile(file));
    EXPECT_EQ(MaxDiff(ToRGB(*back.IEBitmap()), ToRGB(src)), 0);
    EXPECT_EQ(back.IEBitmap()->HasAlphaChannel(), c.handle);
    if (c.handle) {
      EXPECT_EQ(back.IEBitmap()->AlphaChannel()->Scanline(1)[2], 0);
    }
  }
}

TEST(BmpWrite, SixteenColourRunLengthLayout) {
  TempDir tmp;
  TIEBitmap src;
  Cards(src, 33, 9, 16);
  std::string file = Save(src, {4, 1, 1, 1}, tmp, "rle4.bmp");
  auto d = ReadAll(file);
  EXPECT_EQ(U32(d, 2), d.size());
  EXPECT_EQ(U32(d, 30), 2u) << "biCompression RLE4";
  EXPECT_EQ(U32(d, 46), 16u) << "biClrUsed";
  EXPECT_EQ(U32(d, 10), 14u + 40u + 16u * 4u);
  EXPECT_EQ(U32(d, 34), d.size() - U32(d, 10)) << "biSizeImage";
  // Walk the codes: every row ends with 0, 0 and the data with 0, 1.
  size_t p = U32(d, 10);
  int rows = 0;
  while (p + 1 < d.size()) {
    if (d[p] > 0) {
      p += 2;
    } else if (d[p + 1] == 0) {
      ++rows;
      p += 2;
    } else if (d[p + 1] == 1) {
      p += 2;
      break;
    } else {
      size_t bytes = (d[p + 1] + 1u) / 2;
      p += 2 + bytes + (bytes & 1);
    }
  }
  EXPECT_EQ(rows, 9);
  EXPECT_EQ(p, d.size());

  // One pixel wide: each row is (1, v) (0, 0).
  TIEBitmap thin;
  Cards(thin, 1, 4, 4);
  d = ReadAll(Save(thin, {8, 1, 1, 1}, tmp, "thin.bmp"));
  std::vector<uint8_t> data(d.begin() + U32(d, 10), d.end());
  ASSERT_EQ(data.size(), 4u * 4u + 2u);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(data[size_t(r) * 4], 1);
    EXPECT_EQ(data[size_t(r) * 4 + 2], 0);
    EXPECT_EQ(data[size_t(r) * 4 + 3], 0);
  }
}

TEST(BmpWrite, HeaderFieldsAndWideCoreImages) {
  TempDir tmp;
  TIEBitmap src;
  Cards(src, 3, 2, 4);
  TImageIO io;
  io.IEBitmap()->Assign(src);
  io.Params.SetDpi(72, 96);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 3;
  std::string file = tmp.file("h.bmp");
  io.SaveFile(file);
  auto d = ReadAll(file);
  EXPECT_EQ(U32(d, 38), 2835u);
  EXPECT_EQ(U32(d, 42), 3780u);
  EXPECT_EQ(U32(d, 50), 16777216u) << "biClrImportant of 24 bits";
  TImageIO back;
  back.ReadFileParams(file);
  EXPECT_EQ(back.Params.DpiX, 72);
  EXPECT_EQ(back.Params.DpiY, 96);

  // The core header holds 16-bit sizes: a wider image gets the info header instead.
  TIEBitmap wide(70000, 1, ie24RGB);
  wide.Fill(0x123456);
  file = Save(wide, {8, 3, 2, 0}, tmp, "wide.bmp");
  d = ReadAll(file);
  EXPECT_EQ(U32(d, 14), 40u);
  EXPECT_EQ(Decode(file).width, 70000);
}

TEST(BmpWrite, ShortWriteAborts) {
  testutil::FullDiskStream s(100);
  TIEBitmap src;
  Cards(src, 40, 40, 16);
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  WriteBmpStream(s, src, p, false, prog);
  EXPECT_TRUE(aborting);
}

// 4-bit files hold 16 entries: indexes beyond them go through their colours, grey levels through
// the 16-level ramp, never the low nibble of the byte.
TEST(BmpWrite, SixteenColourFilesFromIndexedAndGraySources) {
  TempDir tmp;
  TIEBitmap indexed(13, 5, ie8p), gray(13, 5, ie8g);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteEntry(i, TRGB{uint8_t(i * 5), uint8_t(i * 3 + 40), uint8_t(255 - i)});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) {
      indexed.Scanline(y)[x] = uint8_t(100 + (x + 2 * y) % 12);  // 12 colours, all at 100 and up
      gray.Scanline(y)[x] = uint8_t((x * 23 + y * 41) % 256);
    }
  struct Case {
    TIEBitmap* src;
    int tolerance;  // the ramp's steps are 16 apart
  } cases[] = {{&indexed, 0}, {&gray, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(IEPixelFormatName(c.src->PixelFormat()));
    std::string file = Save(*c.src, {4, 1, 1, 0}, tmp, "sixteen.bmp");
    EXPECT_EQ(U16(ReadAll(file), 28), 4) << "biBitCount";
    RefImage ref;
    ASSERT_TRUE(DecodeWith("bmptopnm " + Shell(file) + " 2>/dev/null", ref));
    const int diff = MaxDiff(ref, ToRGB(*c.src));
    EXPECT_GE(diff, 0) << "size";
    EXPECT_LE(diff, c.tolerance);
  }
}

TEST(BmpWrite, EmptyImageAbortsAndWritesNothing) {
  TIEBitmap empty;
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  TIEMemoryStream s;
  WriteBmpStream(s, empty, p, false, prog);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(s.Size(), 0);
}
