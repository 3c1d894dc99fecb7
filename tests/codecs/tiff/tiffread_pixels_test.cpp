// TIFF reader: decoded samples to pixels, by photometric interpretation, bit depth, sample format,
// planar configuration, fill order and extra samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/core/globals.h"
#include "tests/codecs/tiff/tiffread_testutil.h"

using namespace tifftest;

namespace {

// Samples packed most significant bit first, each row padded to a byte; 16-bit samples little-endian.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& samples, int bits, int perRow) {
  std::vector<uint8_t> out;
  if (bits == 16) {
    for (uint32_t s : samples) out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8)});
    return out;
  }
  uint64_t acc = 0;
  int have = 0, inRow = 0;
  auto flush = [&] {
    while (have >= 8) {
      out.push_back(uint8_t(acc >> (have - 8)));
      have -= 8;
    }
  };
  for (uint32_t s : samples) {
    acc = acc << bits | s;
    have += bits;
    flush();
    if (++inRow == perRow) {
      if (have) {
        acc <<= 8 - have;
        have = 8;
        flush();
      }
      inRow = 0;
    }
  }
  return out;
}

Page& OneStrip(Builder& b, uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photo,
               const std::vector<uint32_t>& samples) {
  Page& p = b.AddPage().Basic(w, h, bits, spp, photo);
  p.chunks.push_back(Pack(samples, bits, int(w * spp)));
  return p;
}

void LoadPage(Loaded& l, const Builder& b, bool native = false) {
  l.io.NativePixelFormat = native;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
}

int Near(double v) { return int(std::lround(v)); }

}  // namespace

// Gray of every depth reaches 0..255 (white-is-zero inverted), the depths of the format's own
// scaling among them: 4-bit values times 17, 2-bit values times 85.
TEST(TiffReadPixels, GrayDepthsScaleToFullRange) {
  for (int bits : {2, 3, 4, 5, 6, 7, 10, 12, 14, 16})
    for (uint16_t photo : {1, 0}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, photometric " << photo);
      const uint32_t max = (1u << bits) - 1;
      const std::vector<uint32_t> v = {0, 1, max / 3, max / 2, max - 1, max};
      Builder b;
      OneStrip(b, uint32_t(v.size()), 1, uint16_t(bits), 1, photo, v);
      Loaded l;
      LoadPage(l, b);
      ASSERT_EQ(l.bmp().PixelFormat(), ie24RGB);
      for (size_t i = 0; i < v.size(); ++i) {
        const double level = 255.0 * v[i] / max;
        const int want = photo == 0 ? 255 - Near(level) : Near(level);
        const TRGB c = l.bmp().GetPixelRGB(int(i), 0);
        EXPECT_NEAR(c.r, want, 1) << "value " << v[i];
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.r, c.b);
        if (v[i] == 0 || v[i] == max) {
          EXPECT_EQ(c.r, want);
        }
      }
      if (photo == 1 && bits == 4) {
        EXPECT_EQ(l.bmp().GetPixelRGB(1, 0).r, 17);
      }
      if (photo == 1 && bits == 2) {
        EXPECT_EQ(l.bmp().GetPixelRGB(1, 0).r, 85);
      }
    }
}

// Native reads keep 8-bit gray, 9- to 16-bit gray as 16-bit, 16-bit RGB as 48-bit, 8-bit palettes
// and CMYK (stored inverted).
TEST(TiffReadPixels, NativeFormats) {
  {
    Builder b;
    OneStrip(b, 3, 1, 12, 1, 1, {0, 2048, 4095});
    Loaded l;
    LoadPage(l, b, true);
    ASSERT_EQ(l.bmp().PixelFormat(), ie16g);
    const uint16_t* r = reinterpret_cast<const uint16_t*>(l.bmp().Scanline(0));
    EXPECT_EQ(r[0], 0);
    EXPECT_NEAR(r[1], 32776, 1);
    EXPECT_EQ(r[2], 65535);
  }
  {
    Builder b;
    OneStrip(b, 2, 1, 16, 3, 2, {1, 2, 3, 65535, 256, 0});
    Loaded l;
    LoadPage(l, b, true);
    ASSERT_EQ(l.bmp().PixelFormat(), ieRGB48);
    const uint16_t* r = reinterpret_cast<const uint16_t*>(l.bmp().Scanline(0));
    EXPECT_EQ(std::vector<uint16_t>(r, r + 6), (std::vector<uint16_t>{1, 2, 3, 65535, 256, 0}));
  }
  {
    Builder b;
    OneStrip(b, 2, 1, 8, 4, 5, {0, 64, 128, 255, 10, 20, 30, 40});
    Loaded l;
    LoadPage(l, b, true);
    ASSERT_EQ(l.bmp().PixelFormat(), ieCMYK);
    const uint8_t* r = l.bmp().Scanline(0);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), (std::vector<uint8_t>{255, 191, 127, 0, 245, 235, 225, 215}));
    EXPECT_FALSE(l.bmp().HasAlphaChannel());
  }
  {
    Builder b;
    std::vector<uint64_t> map(768);
    for (int i = 0; i < 256; ++i) map[size_t(i)] = uint64_t(i) * 257, map[size_t(256 + i)] = 0, map[size_t(512 + i)] = 65535;
    OneStrip(b, 3, 1, 8, 1, 3, {0, 7, 255}).Set(320, SHORT, map);
    Loaded l;
    LoadPage(l, b, true);
    ASSERT_EQ(l.bmp().PixelFormat(), ie8p);
    EXPECT_EQ(l.bmp().Scanline(0)[1], 7);
    EXPECT_EQ(l.bmp().GetPaletteEntry(7), (TRGB{255, 0, 7}));
    EXPECT_EQ(l.io.Params.ColorMapCount(), 256);
  }
}

// Palettes: 16-bit map values give their high byte, a map whose values all stay below 256 is taken
// as 8-bit, and an index beyond a short map is black.
TEST(TiffReadPixels, Palettes) {
  struct Case {
    int bits;
    std::vector<uint64_t> map;  // red, then green, then blue
    std::vector<uint32_t> index;
    std::vector<TRGB> want;
  } cases[] = {
      {4, {}, {0, 15, 3}, {}},
      {1, {0, 65535, 0, 32768, 0, 256}, {0, 1}, {{0, 0, 0}, {1, 128, 255}}},
      {2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, {0, 3}, {{90, 50, 10}, {120, 80, 40}}},
      {8, {1, 2, 3, 4, 5, 6}, {1, 200}, {{6, 4, 2}, {0, 0, 0}}},
  };
  cases[0].map.resize(48);
  for (int i = 0; i < 16; ++i) cases[0].map[size_t(i)] = uint64_t(i) << 12, cases[0].map[size_t(32 + i)] = 0xFF00;
  cases[0].want = {{255, 0, 0}, {255, 0, 240}, {255, 0, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit palette");
    Builder b;
    OneStrip(b, uint32_t(c.index.size()), 1, uint16_t(c.bits), 1, 3, c.index).Set(320, SHORT, c.map);
    Loaded l;
    LoadPage(l, b);
    ASSERT_EQ(l.bmp().PixelFormat(), ie24RGB);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(l.bmp().GetPixelRGB(int(i), 0), c.want[i]) << i;
  }
}

// Two-level pages: 1 = white in the bitmap whatever the file's photometric says, photometric 2
// counting as white-is-zero; FillOrder 2 reverses the bits of each byte.
TEST(TiffReadPixels, TwoLevelRowsAndFillOrder) {
  struct Case {
    uint16_t photo, fill;
    uint8_t stored, want;
  } cases[] = {
      {1, 1, 0xF0, 0xF0}, {0, 1, 0xF0, 0x0F}, {2, 1, 0xF0, 0x0F}, {1, 2, 0x0F, 0xF0}, {0, 2, 0x01, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "photometric " << c.photo << " fill order " << c.fill);
    Builder b;
    Page& p = b.AddPage().Basic(8, 2, 1, 1, c.photo).Set(266, SHORT, {c.fill});
    p.chunks.push_back({c.stored, c.stored});
    Loaded l;
    LoadPage(l, b);
    ASSERT_EQ(l.bmp().PixelFormat(), ie1g);
    EXPECT_EQ(l.bmp().Scanline(0)[0], c.want);
    EXPECT_EQ(l.bmp().Scanline(1)[0], c.want);
    EXPECT_EQ(l.io.Params.TiffFillOrder, c.fill);
  }
  // Wider samples are bit-reversed too: a 16-bit page stored with FillOrder 2.
  Builder b;
  Page& p = b.AddPage().Basic(1, 1, 16, 1, 1).Set(266, SHORT, {2});
  p.chunks.push_back({0x07, 0x80});  // 0x01E0 with each byte reversed
  Loaded l;
  LoadPage(l, b, true);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(l.bmp().Scanline(0))[0], 0x01E0);
}

// When extra samples become the alpha channel, and which sample it is.
TEST(TiffReadPixels, ExtraSamplesAsAlpha) {
  struct Case {
    const char* what;
    uint16_t photo, spp, bits;
    std::vector<uint64_t> extra;
    int alphaSample;  // -1: no alpha channel
  } cases[] = {
      {"RGBA without ExtraSamples", 2, 4, 8, {}, 3},
      {"RGBA unassociated", 2, 4, 8, {2}, 3},
      {"RGB and two unspecified", 2, 5, 8, {0, 0}, 3},
      {"gray and one 8-bit sample", 1, 2, 8, {}, 1},
      {"gray 16-bit associated", 1, 2, 16, {1}, 1},
      {"gray 16-bit unspecified", 1, 2, 16, {0}, -1},
      {"CMYK", 5, 4, 8, {}, -1},
      {"CMYK and alpha", 5, 5, 8, {2}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> s;
    const uint32_t top = (1u << c.bits) - 1;
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < c.spp; ++k) s.push_back(k == c.alphaSample ? (x ? top : top / 3) : top / 2);
    Builder b;
    Page& p = OneStrip(b, 2, 1, c.bits, c.spp, c.photo, s);
    if (!c.extra.empty()) p.Set(338, SHORT, c.extra);
    Loaded l;
    LoadPage(l, b);
    ASSERT_EQ(l.bmp().HasAlphaChannel(), c.alphaSample >= 0);
    if (c.alphaSample < 0) continue;
    EXPECT_EQ(l.bmp().AlphaChannel()->Scanline(0)[0], 85);
    EXPECT_EQ(l.bmp().AlphaChannel()->Scanline(0)[1], 255);
  }
}

// CMYK, YCbCr with and without subsampling, CIELab and floating-point samples to RGB.
TEST(TiffReadPixels, ColourModelsToRgb) {
  TIEGlobalSettings& gs = IEGlobalSettings();
  const bool managed = gs.CmykColorManagement;
  gs.CmykColorManagement = false;
  {
    Builder b;
    OneStrip(b, 3, 1, 8, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255});
    Loaded l;
    LoadPage(l, b);
    EXPECT_EQ(l.bmp().GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(l.bmp().GetPixelRGB(1, 0), (TRGB{255, 255, 0}));
    EXPECT_EQ(l.bmp().GetPixelRGB(2, 0), (TRGB{0, 0, 0}));
  }
  gs.CmykColorManagement = managed;

  // YCbCr data units: h x v luma samples, then Cb and Cr.
  struct Ycc {
    int h, v;
    std::vector<uint8_t> units;
    int w, rows;
    std::vector<TRGB> want;  // row by row
  } yccs[] = {
      {1, 1, {128, 128, 128, 76, 85, 255}, 2, 1, {{128, 128, 128}, {0, 0, 254}}},
      {2, 1, {10, 200, 128, 128, 76, 76, 85, 255}, 4, 1, {{10, 10, 10}, {200, 200, 200}, {0, 0, 254}, {0, 0, 254}}},
      {2, 2, {10, 20, 30, 40, 128, 128}, 2, 2, {{10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}}},
      {2, 2, {10, 20, 30, 40, 128, 128}, 1, 1, {{10, 10, 10}}},
  };
  for (const Ycc& y : yccs) {
    SCOPED_TRACE(testing::Message() << "YCbCr " << y.h << "x" << y.v << ", " << y.w << " wide");
    Builder b;
    Page& p = b.AddPage().Basic(uint32_t(y.w), uint32_t(y.rows), 8, 3, 6).Set(530, SHORT, {uint64_t(y.h), uint64_t(y.v)});
    p.chunks.push_back(y.units);
    Loaded l;
    LoadPage(l, b);
    for (int r = 0; r < y.rows; ++r)
      for (int x = 0; x < y.w; ++x) {
        const TRGB got = l.bmp().GetPixelRGB(x, r), want = y.want[size_t(r * y.w + x)];
        EXPECT_NEAR(got.r, want.r, 1) << x << "," << r;
        EXPECT_NEAR(got.g, want.g, 1) << x << "," << r;
        EXPECT_NEAR(got.b, want.b, 1) << x << "," << r;
      }
  }

  // A reference black and white a hair apart saturate the colours instead of overflowing the
  // conversion tables: luma first, then blue difference (colours are blue, green, red).
  struct Hostile {
    std::vector<uint64_t> rbw;  // rationals
    std::vector<uint8_t> ycc;
    std::vector<TRGB> want;
  } hostile[] = {
      {{0, 1, 1, 1000000000, 128, 1, 255, 1, 128, 1, 255, 1},
       {0, 128, 128, 1, 128, 128, 255, 128, 128},
       {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}}},
      {{0, 1, 255, 1, 0, 1, 1, 1000000000, 128, 1, 255, 1}, {128, 255, 0, 128, 0, 128}, {{255, 0, 0}, {128, 128, 128}}},
  };
  for (const Hostile& h : hostile) {
    Builder b;
    Page& p = b.AddPage().Basic(uint32_t(h.want.size()), 1, 8, 3, 6).Set(530, SHORT, {1, 1}).Set(532, RATIONAL, h.rbw);
    p.chunks.push_back(h.ycc);
    Loaded l;
    LoadPage(l, b);
    for (size_t x = 0; x < h.want.size(); ++x) {
      const TRGB got = l.bmp().GetPixelRGB(int(x), 0);
      EXPECT_NEAR(got.r, h.want[x].r, 1) << x;
      EXPECT_NEAR(got.g, h.want[x].g, 1) << x;
      EXPECT_NEAR(got.b, h.want[x].b, 1) << x;
    }
  }

  {
    Builder b;
    OneStrip(b, 3, 1, 8, 3, 8, {255, 0, 0, 0, 0, 0, 136, 80, 67});  // white, black, sRGB red in Lab
    Loaded l;
    LoadPage(l, b);
    EXPECT_EQ(l.bmp().GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(l.bmp().GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
    const TRGB red = l.bmp().GetPixelRGB(2, 0);
    EXPECT_GT(red.r, 240);
    EXPECT_LT(red.g, 20);
  }

  // Floating-point gray shows 0.0 .. 1.0 as black .. white, out-of-range values clipped.
  for (bool big : {false, true}) {
    const float f[5] = {0.0f, 0.25f, 1.0f, 2.0f, -1.0f};
    std::vector<uint8_t> bytes;
    for (float x : f) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(u >> (8 * (big ? 3 - i : i))));
    }
    Builder b;
    b.bigEndian = big;
    Page& p = b.AddPage().Basic(5, 1, 32, 1, 1).Set(339, SHORT, {3});
    p.chunks.push_back(bytes);
    Loaded l;
    LoadPage(l, b);
    const int want[5] = {0, 64, 255, 255, 0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(l.bmp().GetPixelRGB(i, 0).r, want[i], 1) << (big ? "MM " : "II ") << f[i];
  }
}

// Planar pages read each plane from its own strips; strips of several rows end where the image does.
TEST(TiffReadPixels, PlanarStripsOfSeveralRows) {
  const int w = 3, h = 5, rps = 2;
  Builder b;
  Page& p = b.AddPage().Basic(w, h, 8, 3, 2).Set(284, SHORT, {2}).Set(278, SHORT, {rps});
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < h; y += rps) {
      std::vector<uint8_t> strip;
      for (int r = y; r < std::min(h, y + rps); ++r)
        for (int x = 0; x < w; ++x) strip.push_back(uint8_t(plane * 100 + r * 10 + x));
      p.chunks.push_back(strip);
    }
  Loaded l;
  LoadPage(l, b);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(l.bmp().GetPixelRGB(x, y), (TRGB{uint8_t(200 + y * 10 + x), uint8_t(100 + y * 10 + x), uint8_t(y * 10 + x)}));
}

// Associated alpha: colour stored multiplied by alpha is divided out again, at both depths, in
// both planar configurations, in strips and tiles, gray and RGB; unassociated colour is left alone.
TEST(TiffReadPixels, AssociatedAlphaIsDividedOut) {
  struct Case {
    uint16_t spp, bits, planar;
    bool tiled;
    uint16_t extra;
  } cases[] = {{2, 8, 1, false, 1}, {4, 8, 2, false, 1}, {4, 16, 1, true, 1},
               {2, 16, 2, true, 1}, {4, 8, 1, true, 1},  {4, 8, 1, false, 2}};
  // Four pixels: (stored colour, alpha) out of 255, and the colour expected when associated.
  const int stored[4] = {64, 10, 200, 0}, alpha[4] = {128, 51, 255, 0}, divided[4] = {127, 50, 200, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spp << " samples, " << c.bits << " bits, planar " << c.planar
                                    << (c.tiled ? ", tiled" : "") << ", extra " << c.extra);
    const int span = c.tiled ? 16 : 2, rows = c.tiled ? 16 : 2;  // pixels per chunk row, rows per chunk
    const int colour = c.spp - 1;
    auto sample = [&](int x, int y, int k) -> uint32_t {
      if (x >= 2 || y >= 2) return 0;
      const int i = y * 2 + x, v = k == colour ? alpha[i] : stored[i];
      return c.bits == 16 ? uint32_t(v) * 257 : uint32_t(v);
    };
    Builder b;
    Page& p = b.AddPage().Basic(2, 2, c.bits, c.spp, c.spp == 2 ? 1 : 2).Set(338, SHORT, {c.extra});
    p.Set(284, SHORT, {c.planar});
    if (c.tiled) {
      p.tiled = true;
      p.Set(322, SHORT, {16}).Set(323, SHORT, {16});
    }
    for (int plane = 0; plane < (c.planar == 2 ? c.spp : 1); ++plane) {
      std::vector<uint32_t> s;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < span; ++x)
          for (int k = 0; k < c.spp; ++k)
            if (c.planar == 1 || k == plane) s.push_back(sample(x, y, k));
      p.chunks.push_back(Pack(s, c.bits, span * (c.planar == 1 ? c.spp : 1)));
    }
    Loaded l;
    LoadPage(l, b);
    ASSERT_TRUE(l.bmp().HasAlphaChannel());
    for (int i = 0; i < 4; ++i) {
      const int x = i % 2, y = i / 2;
      EXPECT_EQ(l.bmp().AlphaChannel()->Scanline(y)[x], alpha[i]) << i;
      const int want = c.extra == 1 ? divided[i] : stored[i];
      const TRGB got = l.bmp().GetPixelRGB(x, y);
      EXPECT_NEAR(got.r, want, 1) << i;
      EXPECT_NEAR(got.b, want, 1) << i;
    }
  }
}
