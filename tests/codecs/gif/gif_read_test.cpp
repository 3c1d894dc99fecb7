// The GIF reader on files built byte by byte: which image, which fields, which failures.
#include <gtest/gtest.h>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/gif/gif_testutil.h"
#include "tests/testutil.h"

using namespace giftest;

namespace {

const std::vector<TRGB> kFour = {Rgb(10, 20, 30), Rgb(200, 0, 0), Rgb(0, 200, 0), Rgb(0, 0, 200)};
const TRGB kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255);

bool Load(TImageIO& io, const std::vector<uint8_t>& file) { return io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF); }

// Three images, the first two with graphic control extensions; the second has a local table.
std::vector<uint8_t> ThreeImages(const std::vector<uint8_t>& tail = {}) {
  Image a, b, c;
  a.width = a.height = 2;
  a.pixels = {0, 1, 2, 3};
  a.control = true;
  a.delay = 10;
  a.controlPacked = 1 << 2;
  b.left = 5;
  b.top = 6;
  b.width = 3;
  b.local = {kRed, kBlue};
  b.pixels = {0, 1, 0};
  b.control = true;
  b.delay = 25;
  b.controlPacked = (3 << 2) | 1;
  b.transparentIndex = 1;
  c.pixels = {3};
  return MakeGif(kFour, {a, b, c}, tail, 10, 10, 2);
}

}  // namespace

TEST(GifRead, WantedImageOfSeveral) {
  TImageIO io;
  io.Params.SetImageIndex(1);
  ASSERT_TRUE(Load(io, ThreeImages()));
  const TIOParamsVals& p = io.Params;
  TIEBitmap& b = *io.IEBitmap();
  EXPECT_EQ(p.ImageCount, 3);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifScreenWidth, 10);
  EXPECT_EQ(p.GifScreenHeight, 10);
  EXPECT_EQ(p.GifBackground, kFour[2]);
  EXPECT_EQ(p.GifLeft, 5);
  EXPECT_EQ(p.GifTop, 6);
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.StoredWidth, 3);
  EXPECT_EQ(p.Height, 1);
  EXPECT_EQ(p.GifDelay, 25);
  EXPECT_EQ(p.GifDisposal, 3);
  EXPECT_TRUE(p.GifTransparent);
  EXPECT_EQ(p.GifTransparentColor, kBlue);  // from the local table
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMap, (std::vector<TRGB>{kRed, kBlue}));
  // A two-entry table that is not black and white gives a colour image.
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixelRGB(0, 0), kRed);
  EXPECT_EQ(b.GetPixelRGB(1, 0), kBlue);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], 255);
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[1], 0);

  io.Params.SetImageIndex(0);
  ASSERT_TRUE(Load(io, ThreeImages()));
  EXPECT_EQ(io.Params.GifDelay, 10);
  EXPECT_EQ(io.Params.GifDisposal, 1);
  EXPECT_FALSE(io.Params.GifTransparent);
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());  // the previous image's alpha is gone
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 1), kFour[3]);

  // No extension of its own: nothing carries over from the images before it.
  io.Params.SetImageIndex(2);
  ASSERT_TRUE(Load(io, ThreeImages()));
  EXPECT_EQ(io.Params.GifDelay, 0);
  EXPECT_EQ(io.Params.GifDisposal, 0);

  // An image the file does not hold is a failure; the count is still known.
  io.Params.SetImageIndex(3);
  EXPECT_FALSE(Load(io, ThreeImages()));
  EXPECT_EQ(io.Params.ImageCount, 3);

  TIEMemoryStream ms(ThreeImages());
  ms.SetPosition(0);
  EXPECT_EQ(GifImageCount(ms), 3);
  EXPECT_EQ(ms.Position(), 0);
}

TEST(GifRead, PixelFormatByTable) {
  struct Case {
    std::vector<TRGB> table;
    bool native;
    TIEPixelFormat format;
  };
  const std::vector<Case> cases = {
      {{kBlack, kWhite}, false, ie1g}, {{kBlack, kWhite}, true, ie1g},   {{kRed, kBlue}, false, ie24RGB},
      {{kWhite, kBlack}, false, ie24RGB}, {kFour, true, ie8p},            {kFour, false, ie24RGB},
  };
  for (const Case& c : cases) {
    Image im;
    im.width = 9;  // a last byte holding a single pixel
    im.height = 2;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) im.pixels.push_back(uint8_t((x + y) % c.table.size()));
    TImageIO io;
    io.NativePixelFormat = c.native;
    ASSERT_TRUE(Load(io, MakeGif(c.table, {im})));
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), c.format) << c.table.size() << " " << c.native;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(b.GetPixelRGB(x, y), c.table[size_t(im.pixels[size_t(y * 9 + x)])]);
    if (c.format == ie8p) {
      EXPECT_EQ(b.PaletteUsed, 4);
      EXPECT_EQ(b.GetPaletteEntry(3), kFour[3]);
    }
  }
}

// Indexes past the end of a small table read as black; with no table at all the indexes are
// gray levels.
TEST(GifRead, IndexesWithoutTableEntries) {
  Image im;
  im.width = 3;
  im.codeSize = 8;
  im.pixels = {1, 3, 200};
  TImageIO io;
  ASSERT_TRUE(Load(io, MakeGif({kRed, kBlue}, {im})));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), kBlue);
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), kBlack);
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2, 0), kBlack);
  ASSERT_TRUE(Load(io, MakeGif({}, {im})));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2, 0), Rgb(200, 200, 200));
  EXPECT_EQ(io.Params.BitsPerSample, 8);
}

TEST(GifRead, TransparentIndex) {
  struct Case {
    uint8_t packed, index;
    bool alpha;
  };
  // Used index, flag off, index no pixel uses.
  for (const Case& c : {Case{1, 2, true}, Case{0, 2, false}, Case{1, 3, false}}) {
    Image im;
    im.width = 3;
    im.height = 2;
    im.pixels = {0, 2, 1, 2, 2, 0};
    im.control = true;
    im.controlPacked = c.packed;
    im.transparentIndex = c.index;
    TImageIO io;
    ASSERT_TRUE(Load(io, MakeGif(kFour, {im})));
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.HasAlphaChannel(), c.alpha) << int(c.index);
    EXPECT_EQ(io.Params.GifTransparentColor, kFour[c.index]);
    if (c.alpha) {
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.AlphaChannel()->Scanline(y)[x], im.pixels[size_t(y * 3 + x)] == 2 ? 0 : 255);
    }
  }
}

// Comments of the whole file, each sub-block up to its first zero byte, empty ones dropped.
TEST(GifRead, CommentsOfTheWholeFile) {
  Image a, b;
  a.pixels = {0};
  b.pixels = {1};
  std::vector<uint8_t> file = MakeGif(kFour, {a, b}, CommentExtension({"after", std::string("ab\0cd", 5)}));
  const std::vector<uint8_t> before = CommentExtension({"first", std::string("\0x", 2), "second"});
  file.insert(file.begin() + 13 + 12, before.begin(), before.end());
  TImageIO io;
  io.Params.GifComments = {"stale"};
  ASSERT_TRUE(Load(io, file));
  EXPECT_EQ(io.Params.GifComments, (std::vector<std::string>{"first", "second", "after", "ab"}));
  io.Params.SetImageIndex(1);
  ASSERT_TRUE(Load(io, file));
  EXPECT_EQ(io.Params.GifComments.size(), 4u);
}

TEST(GifRead, ParametersOnly) {
  testutil::TempDir tmp;
  Image im;
  im.width = 60000;  // far more pixels than the file could code: not decoded here
  im.height = 60000;
  im.interlaced = true;
  im.pixels = {1, 2, 3};
  const std::string file = tmp.file("big.gif");
  WriteFile(file, MakeGif(kFour, {im}, {}, 0, 0, 0, "GIF87a"));
  TImageIO io;
  io.IEBitmap()->Allocate(5, 5, ie24RGB);
  io.ReadFileParams(file);
  EXPECT_EQ(io.Params.FileType, ioGIF);
  EXPECT_EQ(io.Params.Width, 60000);
  EXPECT_EQ(io.Params.Height, 60000);
  EXPECT_TRUE(io.Params.GifInterlaced);
  EXPECT_EQ(io.Params.GifVersion, "GIF87a");
  EXPECT_EQ(io.Params.ImageCount, 1);
  EXPECT_EQ(io.Params.BitsPerSample, 2);
  EXPECT_EQ(io.Params.ColorMap, kFour);
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  // Decoding it would mean gigabytes for a file of a few dozen bytes.
  EXPECT_FALSE(io.LoadFile(file));
}

TEST(GifRead, DamagedFiles) {
  Image im;
  im.width = 4;
  im.pixels = {0, 1, 2, 3};
  const std::vector<uint8_t> good = MakeGif(kFour, {im});
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> d = good;
    d[at] = v;
    return d;
  };
  const size_t image = 13 + 12, data = image + 10;
  Image wide = im;
  wide.width = 0;
  std::vector<uint8_t> junk = good;
  junk.insert(junk.begin() + long(image), {0x00, 0x99, 0x21, 0x01, 3, 'a', 'b', 'c', 0});  // stray bytes, unknown extension
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"not a GIF", with(2, 'X'), false},
      {"shorter than the header", cut(12), false},
      {"nothing after the screen", cut(image), false},
      {"code size 1", with(data, 1), false},
      {"code size 12", with(data, 12), false},
      {"zero width", MakeGif(kFour, {wide}), false},
      {"no trailer", cut(good.size() - 1), true},
      {"image data cut short", cut(data + 3), true},
      {"descriptor cut short", cut(image + 5), false},
      {"stray bytes and an unknown extension", junk, true},
  };
  for (const Case& c : cases) {
    TImageIO io;
    EXPECT_EQ(Load(io, c.file), c.ok) << c.what;
  }
}

TEST(GifRead, ProgressPoints) {
  TImageIO io;
  std::vector<int> seen;
  io.OnProgress = [&](TImageIO*, int percent) { seen.push_back(percent); };
  ASSERT_TRUE(Load(io, ThreeImages()));
  EXPECT_EQ(seen, (std::vector<int>{0, 30, 70, 100, 100}));  // the last one is the engine's own
  // A handler that stops at 30 % ends the read before any pixel is decoded.
  io.IEBitmap()->FreeImage();
  io.OnProgress = [&](TImageIO* s, int percent) {
    if (percent == 30) s->Aborting = true;
  };
  EXPECT_FALSE(Load(io, ThreeImages()));
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
}
