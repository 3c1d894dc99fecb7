// Lossless reduction: the least colour type and depth for each kind of picture, exactly the plain
// file's RGBA through our reader and PIL on every write path, and what goes along with the pixels
// (profile, XMP, background, transparency).
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <functional>
#include <memory>

#include "imaging/codecs/png/png.h"
#include "imaging/core/cms.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/png/png_testutil.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pngtest;

namespace {

using Rgba = std::array<uint8_t, 4>;

struct Picture {
  std::shared_ptr<TIEBitmap> bmp = std::make_shared<TIEBitmap>();
  std::shared_ptr<TIEMask> mask;  // alpha; null: opaque
  int bits = 8, samples = 3;      // the plain writer's choice, as the format stage sets it
};

Picture Make(int w, int h, const std::function<Rgba(int, int)>& f, bool alpha) {
  Picture p;
  p.bmp->Allocate(w, h, ie24RGB);
  if (alpha) p.mask = std::make_shared<TIEMask>(w, h, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = f(x, y);
      uint8_t* d = p.bmp->Scanline(y) + 3 * x;
      d[0] = c[2];
      d[1] = c[1];
      d[2] = c[0];
      if (alpha) p.mask->Scanline(y)[x] = c[3];
    }
  p.bmp->Scanline(0);
  return p;
}

Rgba Gray(int v, int a = 255) { return {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)}; }

// Many colours, as a photograph has them.
Rgba Busy(int x, int y) { return {uint8_t(x * 7 + y), uint8_t(y * 5 + (x ^ y)), uint8_t(x * y), 255}; }

int Noise(int x, int y) { return int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u) >> 13 & 0xFFFF); }

// Tiles of n fixed colours, as graphics have them.
Rgba Swatch(int x, int y, int n) {
  const int k = int((uint32_t(x / 5) * 2654435761u ^ uint32_t(y / 3) * 40503u) % 7919u) % n;
  return {uint8_t(k * 53 + 11), uint8_t(255 - k * 29), uint8_t(k * 97 % 256), 255};
}

struct Path {
  const char* name;
  int filter;  // PngFilter code
  bool interlaced;
  TPngDeflate deflate;
};
const Path kPaths[] = {
    {"adaptive", 5, false, TPngDeflate::Libdeflate},
    {"none", 0, false, TPngDeflate::Libdeflate},
    {"interlaced", 5, true, TPngDeflate::Libdeflate},
    {"zlib", 2, false, TPngDeflate::Zlib},
};

std::vector<uint8_t> Write(const Picture& pic, bool reduce, const Path& path,
                           const std::function<void(TIOParamsVals&)>& tweak = {}) {
  TIOParamsVals p;
  p.BitsPerSample = pic.bits;
  p.SamplesPerPixel = pic.samples;
  p.PngFilter = uint8_t(path.filter);
  p.PngCompression = 9;
  p.PngInterlaced = path.interlaced;
  p.PngReduce = reduce;
  if (tweak) tweak(p);
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  TIEMemoryStream ms;
  WritePngStream(ms, *pic.bmp, p, pic.mask.get(), prog, path.deflate);
  EXPECT_FALSE(aborting);
  return ms.Bytes();
}

// Our reader's RGBA.
std::vector<uint8_t> ReadRgba(const std::vector<uint8_t>& png, TIOParamsVals* params = nullptr) {
  TImageIO io;
  if (!io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG)) return {};
  TIEBitmap& b = *io.IEBitmap();
  const RefImage rgb = ToRGB(b);
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = &rgb.pixels[(size_t(y) * size_t(b.Width()) + size_t(x)) * 3];
      out.insert(out.end(), {p[0], p[1], p[2], b.HasAlphaChannel() ? b.AlphaChannel()->Scanline(y)[x] : uint8_t(255)});
    }
  if (params) *params = io.Params;
  return out;
}

std::pair<int, int> TypeAndDepth(const std::vector<uint8_t>& png) {
  return png.size() > 26 ? std::pair<int, int>{png[25], png[24]} : std::pair<int, int>{-1, -1};
}

bool Has(const std::vector<uint8_t>& png, const char* chunk) { return HasChunkIn(png, chunk); }

}  // namespace

TEST(PngReduce, LeastFormHoldsThePlainPixelsOnEveryPath) {
  const int w = 96, h = 64;
  struct Case {
    const char* name;
    Picture pic;
    int type, depth;
    bool trns;
  };
  auto level16 = [](int v) {  // a 16-bit grey picture as the writer takes it
    Picture p;
    p.bmp->Allocate(w, h, ie16g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) reinterpret_cast<uint16_t*>(p.bmp->Scanline(y))[x] = uint16_t(v * (x % 3));
    p.bits = 16;
    p.samples = 1;
    return p;
  };
  Picture palette;  // an indexed picture that uses 5 of its 256 entries
  palette.bmp->Allocate(w, h, ie8p);
  for (int i = 0; i < 256; ++i) palette.bmp->SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) palette.bmp->Scanline(y)[x] = uint8_t(40 * ((x + y) % 5));
  palette.samples = 1;

  Case cases[] = {
      {"grey ramp", Make(w, h, [](int x, int y) { return Gray((x * 5 + y) % 200); }, false), 0, 8, false},
      {"black and white", Make(w, h, [](int x, int y) { return Gray((x ^ y) & 1 ? 255 : 0); }, false), 0, 1, false},
      {"four even greys", Make(w, h, [](int x, int y) { return Gray((x + y) % 4 * 85); }, false), 0, 2, false},
      {"sixteen even greys", Make(w, h, [](int x, int y) { return Gray((x + 2 * y) % 16 * 17); }, false), 0, 4, false},
      // Three greys need 8 grey bits, but 2 as a palette.
      {"three odd greys", Make(w, h, [](int x, int y) { return Gray((x + y) % 3 * 100); }, false), 3, 2, false},
      {"three colours", Make(w, h, [](int x, int y) { return Swatch(x, y, 3); }, false), 3, 2, false},
      {"sixteen colours", Make(w, h, [](int x, int y) { return Swatch(x, y, 16); }, false), 3, 4, false},
      {"200 colours", Make(w, h, [](int x, int y) { return Swatch(x, y, 200); }, false), 3, 8, false},
      {"opaque alpha plane", Make(w, h, Busy, true), 2, 8, false},
      {"few colours, graded alpha",
       Make(w, h, [](int x, int y) { Rgba c = Swatch(x, y, 4); c[3] = uint8_t(y % 3 * 100); return c; }, true), 3, 4, true},
      {"grey under graded alpha", Make(w, h, [](int x, int y) { return Gray(x * 6, y * 11); }, true), 4, 8, false},
      {"many colours, one clear colour",
       Make(w, h, [](int x, int y) { return x < 4 ? Rgba{1, 2, 3, 0} : Busy(x, y); }, true), 2, 8, true},
      {"many colours, clear pixels of two colours",
       Make(w, h, [](int x, int y) { return x < 4 ? Rgba{uint8_t(y & 1), 2, 3, 0} : Busy(x, y); }, true), 6, 8, false},
      {"greys with one clear grey",
       Make(w, h, [](int x, int y) { return x == 0 ? Gray(250, 0) : Gray((x * 5 + y) % 200); }, true), 0, 8, true},
      {"photograph", Make(w, h, Busy, false), 2, 8, false},
      {"16-bit black", level16(0), 0, 1, false},
      {"16-bit grey", level16(30000), 0, 16, false},
      {"indexed, five entries used", palette, 3, 4, false},
      // A palette of 256 entries outweighs what it saves on a small smooth picture: kept as it is.
      {"small smooth picture of 256 colours",
       Make(48, 48, [](int x, int y) { return Rgba{uint8_t(x / 3 * 16), uint8_t(y / 3 * 16), 100, 255}; }, false), 2, 8,
       false},
      // Over 1 MB of rows: the filterings are judged by bands of rows.
      {"large, bands of colour on a flat ground",
       Make(720, 500, [](int x, int y) { return y / 20 % 3 ? Gray(243) : Busy(x, y); }, false), 2, 8, false},
  };
  TempDir tmp;
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    for (const Path& path : kPaths) {
      SCOPED_TRACE(std::string(c.name) + ", " + path.name);
      const std::vector<uint8_t> plain = Write(c.pic, false, path), reduced = Write(c.pic, true, path);
      EXPECT_EQ(TypeAndDepth(reduced), std::make_pair(c.type, c.depth));
      EXPECT_EQ(Has(reduced, "tRNS"), c.trns);
      const std::vector<uint8_t> rgba = ReadRgba(plain);
      ASSERT_EQ(rgba.size(), size_t(c.pic.bmp->Width()) * size_t(c.pic.bmp->Height()) * 4);
      EXPECT_EQ(ReadRgba(reduced), rgba);
      // Where the rows are held the filters are tried; the streaming paths (interlaced, zlib) take
      // none for palettes and may lose to a filtered plain file on such small synthetic pictures.
      if (!path.interlaced && path.deflate == TPngDeflate::Libdeflate) {
        EXPECT_LE(reduced.size(), plain.size());
      }
      // Nothing to reduce: the plain file, byte for byte, unless the unfiltered rows tried beside
      // the filtered ones compress better.
      if (TypeAndDepth(plain) == TypeAndDepth(reduced) && !c.trns && c.type != 3 && (path.filter == 0 || reduced.size() == plain.size())) {
        EXPECT_EQ(reduced, plain);
      }
      for (const char* kind : {"plain", "reduced"}) {
        files.push_back(tmp.path() / (std::string(kind) + "-" + std::to_string(files.size() / 2) + ".png"));
        WriteAll(files.back().string(), kind[0] == 'p' ? plain : reduced);
      }
    }
  }
  auto pil = PilDecodeAll(files, tmp);
  for (size_t i = 0; i < files.size(); i += 2) {
    const std::string plain = files[i].filename().string(), reduced = files[i + 1].filename().string();
    ASSERT_TRUE(pil.count(plain) && pil.count(reduced)) << plain;
    EXPECT_EQ(pil[plain].pixels, pil[reduced].pixels) << cases[i / 2 / std::size(kPaths)].name << ", "
                                                      << kPaths[i / 2 % std::size(kPaths)].name;
  }
}

// A profile decides the colour type: an RGB profile keeps a grey picture in colour (a palette),
// a grey profile keeps it grey; the profile, XMP and background go along.
TEST(PngReduce, ProfileMetadataAndBackgroundGoAlong) {
  const Path& path = kPaths[0];
  Picture ramp = Make(64, 40, [](int x, int y) { return Gray(Noise(x, y) % 200); }, false);
  TIEICC rgb;
  rgb.Raw = IEMakeRgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, TIETransfer::sRGB);
  ASSERT_TRUE(rgb.IsValid());
  auto withRgb = [&](TIOParamsVals& p) {
    p.InputICCProfile = rgb;
    p.XmpText = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  };
  const std::vector<uint8_t> plain = Write(ramp, false, path, withRgb), reduced = Write(ramp, true, path, withRgb);
  EXPECT_EQ(TypeAndDepth(reduced), std::make_pair(3, 8));
  EXPECT_TRUE(Has(plain, "iCCP"));
  EXPECT_TRUE(Has(reduced, "iCCP"));
  EXPECT_TRUE(Has(reduced, "iTXt"));
  TIOParamsVals back;
  EXPECT_EQ(ReadRgba(reduced, &back), ReadRgba(plain));
  EXPECT_EQ(back.InputICCProfile.Raw, rgb.Raw);
  EXPECT_EQ(back.XmpText, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  EXPECT_EQ(TypeAndDepth(Write(ramp, true, path)), std::make_pair(0, 8)) << "grey without the profile";

  // A grey profile on a grey picture whose three levels would make a 2-bit palette.
  TIEICC gray;
  const std::vector<uint8_t> grayIcc = ReadAll("/usr/share/color/icc/ghostscript/default_gray.icc");
  gray.Raw.assign(grayIcc.begin(), grayIcc.end());
  if (gray.IsValid() && gray.ColorSpace() == kIccGray) {
    Picture three = Make(64, 40, [](int x, int y) { return Gray(Noise(x, y) % 3 * 100); }, false);
    three.samples = 1;
    auto withGray = [&](TIOParamsVals& p) { p.InputICCProfile = gray; };
    const std::vector<uint8_t> g = Write(three, true, path, withGray);
    EXPECT_EQ(TypeAndDepth(g), std::make_pair(0, 8));
    EXPECT_TRUE(Has(g, "iCCP"));
    EXPECT_EQ(ReadRgba(g), ReadRgba(Write(three, false, path, withGray)));
    EXPECT_EQ(TypeAndDepth(Write(three, true, path)), std::make_pair(3, 2));
  }

  // The background: an entry of the palette, one added where the depth has room, or left out.
  struct Case {
    int colors;
    TRGB bg;
    bool kept;
  } cases[] = {{3, TRGB{0, 0, 0}, true}, {2, TRGB{0, 0, 0}, false}, {2, TRGB{}, true}};
  for (const Case& c : cases) {
    Picture pic = Make(64, 40, [&](int x, int y) { return Swatch(x, y, c.colors); }, false);
    TRGB bg = c.bg;
    if (c.colors == 2 && c.kept) bg = pic.bmp->GetPixelRGB(0, 0);  // a colour of the picture
    auto withBg = [&](TIOParamsVals& p) { p.PngBackground = bg; };
    const std::vector<uint8_t> f = Write(pic, true, path, withBg);
    EXPECT_EQ(TypeAndDepth(f).first, 3);
    EXPECT_EQ(Has(f, "bKGD"), c.kept) << c.colors;
    TIOParamsVals read;
    ReadRgba(f, &read);
    if (c.kept) {
      EXPECT_EQ(read.PngBackground, bg) << c.colors;
    }
  }
}
