// The LZW coders on their own: code streams built by hand, and round trips.
#include <gtest/gtest.h>

#include <random>

#include "imaging/codecs/gif/gif.h"
#include "tests/codecs/gif/gif_testutil.h"
#include "tests/testutil.h"

using namespace giftest;

namespace {

// Negative so they cannot clash with real codes; WithWidths turns them into 1 << m and (1 << m) +
// 1 for the case's code size.
constexpr int C = -1, E = -2;  // the clear and end codes of whatever code size

// Gives each code the width the decoder reads it with.
std::vector<std::pair<int, int>> WithWidths(int m, const std::vector<int>& codes) {
  // It follows the decoder's table: widths start at m + 1, and each code after the first one since
  // a clear adds an entry. When the next free code reaches 1 << width, the width grows, up to 12.
  // For m = 2 and {C, 1, 2, 6, 7}: clear is 4 and the next free code is 6. Code 2 makes it 7, code
  // 6 makes it 8, so width 4 applies from code 7 on.
  const int clear = 1 << m;
  int width = m + 1, nextFree = clear + 2;
  bool afterClear = true;
  std::vector<std::pair<int, int>> out;
  for (int code : codes) {
    if (code == C) code = clear;
    if (code == E) code = clear + 1;
    out.push_back({code, width});
    if (code == clear) {
      width = m + 1;
      nextFree = clear + 2;
      afterClear = true;
    } else if (code != clear + 1) {
      // The first code after a clear only starts a string and defines no entry. Once the next free
      // code reaches 4096 the table is full, so the width stays at 12.
      if (afterClear) afterClear = false;
      else if (nextFree < 4096 && ++nextFree == (1 << width) && width < 12) ++width;
    }
  }
  return out;
}

struct Decoded {
  bool ok = false;  // the decoder moved the position
  int64_t position = 0;
  std::vector<uint8_t> pixels;
};

Decoded Decode(const std::vector<uint8_t>& data, int w, int h, bool interlaced = false) {
  TIEMemoryStream ms(data.data(), int64_t(data.size()));
  Decoded d;
  // Zero-filled, so pixels the decoder never writes read as 0; the "no end code" case and the
  // truncation test rely on this.
  d.pixels.assign(size_t(w) * h, 0);
  GifLzwDecode(ms, h, w, d.pixels.data(), interlaced);
  d.position = ms.Position();
  d.ok = d.position != 0;
  return d;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& px, int w, int h, int bits, bool interlaced) {
  TIEMemoryStream ms;
  GifLzwEncode(ms, h, w, bits, px.data(), interlaced);
  // The whole coded stream, starting with the code size byte that Decode hands straight back to
  // GifLzwDecode.
  return ms.Bytes();
}

}  // namespace

TEST(GifLzw, DecoderRules) {
  struct Case {
    const char* what;
    int m;
    std::vector<int> codes;
    int w, h;
    bool ok;
    std::vector<uint8_t> pixels;  // expected when ok
  };
  // Worked case "a code that is being defined": 1 gives pixel 1. Code 6 is the entry still being
  // made, so it reads as 1 followed by its own first pixel: 1, 1. Code 7 then stands for 1, 1, 1,
  // which makes six pixels of 1.
  const std::vector<Case> cases = {
      {"plain codes", 2, {C, 1, 2, 3, 0, E}, 4, 1, true, {1, 2, 3, 0}},
      {"a code that is being defined", 2, {C, 1, 6, 7, E}, 6, 1, true, {1, 1, 1, 1, 1, 1}},
      {"known strings", 2, {C, 1, 2, 6, 7, E}, 6, 1, true, {1, 2, 1, 2, 2, 1}},
      {"no clear code first", 2, {3, 3, 6, E}, 4, 1, true, {3, 3, 3, 3}},
      {"repeated clear codes", 2, {C, C, C, 2, E}, 1, 1, true, {2}},
      {"first code beyond the table counts as 0", 2, {C, 7, 1, E}, 2, 1, true, {0, 1}},
      {"a clear code in the middle", 2, {C, 1, 6, C, 2, 6, E}, 6, 1, true, {1, 1, 1, 2, 2, 2}},
      {"pixels beyond the image are dropped", 2, {C, 1, 2, 3, 0, E}, 1, 2, true, {1, 2}},
      {"no end code", 2, {C, 1, 2}, 3, 1, true, {1, 2, 0}},
      {"end code right after a clear at the end", 2, {C, E}, 2, 1, true, {0, 0}},
      {"end code right after a clear, data follow", 2, {C, E, 1, 1, 1, 1, 1, 1}, 2, 1, false, {}},
      {"code above the next free one", 2, {C, 1, 7, E}, 4, 1, false, {}},
      {"code size 11", 11, {C, 255, 6, E}, 2, 1, true, {255, 6}},
  };
  for (const Case& c : cases) {
    // Each case is packed at the widths the decoder should expect, so a width mistake in the
    // decoder shows up as wrong pixels.
    const std::vector<uint8_t> data = PackCodes(c.m, WithWidths(c.m, c.codes));
    const Decoded d = Decode(data, c.w, c.h);
    EXPECT_EQ(d.ok, c.ok) << c.what;
    if (c.ok && d.ok) {
      EXPECT_EQ(d.pixels, c.pixels) << c.what;
      EXPECT_EQ(d.position, int64_t(data.size())) << c.what;  // after the terminator
    }
  }
  // Code sizes that cannot be decoded leave the position alone.
  for (int m : {0, 1, 12, 200}) EXPECT_FALSE(Decode(PackCodes(m, {{1, 3}}), 1, 1).ok) << m;
}

// Exhausted data (cut sub-blocks, no terminator) ends decoding with what was decoded.
TEST(GifLzw, TruncatedDataKeepsTheDecodedPixels) {
  std::vector<uint8_t> px(64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) % 16);
  std::vector<uint8_t> data = LiteralLzw(4, px);
  // Halving cuts a sub-block short and drops the terminator.
  data.resize(data.size() / 2);
  const Decoded d = Decode(data, 8, 8);
  ASSERT_TRUE(d.ok);
  size_t same = 0;
  while (same < px.size() && d.pixels[same] == px[same]) ++same;
  // At least the first 16 pixels must survive. Every pixel after the first mismatch must keep
  // Decode's zero fill.
  EXPECT_GT(same, 16u);
  for (size_t i = same; i < px.size(); ++i) EXPECT_EQ(d.pixels[i], 0) << i;
}

// A full table without a clear code: decoders go on with the table as it is (the clear code may
// be deferred); the reference decoders read the same pixels.
TEST(GifLzw, DeferredClearCodeKeepsDecoding) {
  std::vector<int> codes = {C};
  std::vector<uint8_t> expected;
  // For m = 2, codes 0 to 3 are literals, 4 clears and 5 ends, so new entries run from 6 to 4095.
  for (int i = 0; i < 4090 + 20; ++i) {  // 4090 entries fill the table, 20 codes follow it
    // Each code is a one-pixel literal, so the expected pixels equal the codes. For i = 0 to 4
    // this gives 0, 1, 2, 3, 1.
    const int p = (i * 5 + i / 4) % 4;
    codes.push_back(p);
    expected.push_back(uint8_t(p));
  }
  codes.push_back(E);
  // WithWidths stops counting at 4096, so the codes after the full table stay 12 bits wide, as a
  // decoder without a clear would read them.
  const std::vector<uint8_t> data = PackCodes(2, WithWidths(2, codes));
  const int w = int(expected.size()), h = 1;
  const Decoded d = Decode(data, w, h);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, expected);

  Image im;
  im.width = w;
  // The image carries the hand-packed code stream itself, so giftopnm reads the very bytes
  // GifLzwDecode was given.
  im.data = data;
  const std::vector<TRGB> pal = {kBlack, Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)};
  testutil::TempDir tmp;
  const std::string file = tmp.file("deferred.gif");
  const std::vector<uint8_t> gif = MakeGif(pal, {im});
  WriteFile(file, gif);
  testutil::RefImage ref;
  ASSERT_TRUE(testutil::DecodeWith("giftopnm " + testutil::Shell(file), ref));
  for (int x = 0; x < w; ++x) {
    const TRGB c = pal[expected[size_t(x)]];
    ASSERT_EQ(ref.pixels[size_t(x) * 3], c.r) << x;
    ASSERT_EQ(ref.pixels[size_t(x) * 3 + 2], c.b) << x;
  }
}

// Rows of an interlaced image arrive in four passes: 0, 8 / 4 / 2, 6 / 1, 3, 5, 7, 9.
TEST(GifLzw, InterlacedRowsFillInPassOrder) {
  // Ten rows reach all four passes: rows 0 and 8, then row 4, then rows 2 and 6, then the odd
  // rows.
  const int w = 3, h = 10;
  std::vector<uint8_t> fileOrder;
  for (int k = 0; k < h; ++k) fileOrder.insert(fileOrder.end(), size_t(w), uint8_t(k));
  const Decoded d = Decode(LiteralLzw(4, fileOrder), w, h, true);
  ASSERT_TRUE(d.ok);
  // Index k is the k-th row in stream order; the value is the image row it lands on.
  const int rowOf[h] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int k = 0; k < h; ++k)
    for (int x = 0; x < w; ++x) EXPECT_EQ(d.pixels[size_t(rowOf[k] * w + x)], k) << "row " << rowOf[k];
  // The encoder takes the same order.
  std::vector<uint8_t> image(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[size_t(y * w + x)] = uint8_t(y * 10 + x);
  std::vector<uint8_t> passes;
  for (int y : rowOf) passes.insert(passes.end(), image.begin() + y * w, image.begin() + (y + 1) * w);
  // Coding interlaced and decoding flat gives the rows in stream order, which shows the encoder's
  // row order.
  EXPECT_EQ(Decode(Encode(image, w, h, 7, true), w, h, false).pixels, passes);
}

TEST(GifLzw, EncoderRoundTrips) {
  // A fixed seed keeps the noise cases reproducible.
  std::mt19937 rng(7);
  struct Case {
    int bits, w, h;
    bool interlaced;
    int pattern;  // 0 noise, 1 one colour, 2 stripes
  };
  const std::vector<Case> cases = {{1, 9, 5, false, 0},    {2, 33, 17, true, 0},   {4, 100, 70, false, 2},
                                   {8, 300, 300, false, 0}, {8, 257, 311, true, 0}, {8, 1000, 400, false, 1},
                                   {3, 1, 1, false, 1},     {8, 4000, 3, false, 2},  {5, 2, 900, true, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px(size_t(c.w) * c.h);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = uint8_t(c.pattern == 0 ? rng() : c.pattern == 1 ? 1 : (i / 3) % 7) & uint8_t((1 << c.bits) - 1);
    const std::vector<uint8_t> coded = Encode(px, c.w, c.h, c.bits, c.interlaced);
    const Decoded d = Decode(coded, c.w, c.h, c.interlaced);
    ASSERT_TRUE(d.ok) << c.bits << " " << c.w << "x" << c.h;
    EXPECT_EQ(d.pixels, px) << c.bits << " " << c.w << "x" << c.h;
    // The decoder must consume the encoder's output exactly, terminator included.
    EXPECT_EQ(d.position, int64_t(coded.size()));
  }
}

// Code size max(bits, 2), a clear code first, sub-blocks of 254 bytes, a 0 terminator.
TEST(GifLzw, EncoderLayout) {
  const std::vector<uint8_t> one = Encode({0, 1, 1, 0}, 2, 2, 1, false);
  ASSERT_GE(one.size(), 3u);
  // One-bit pixels are still coded with code size 2.
  EXPECT_EQ(one[0], 2);
  // one[1] is the first sub-block's length byte. Codes are packed from the low bit, so the first 3
  // bits of one[2] hold the clear code.
  EXPECT_EQ(one[2] & 7, 4);  // the clear code of code size 2, at 3 bits
  EXPECT_EQ(one.back(), 0);

  std::mt19937 rng(3);
  std::vector<uint8_t> noise(200 * 200);
  for (auto& v : noise) v = uint8_t(rng());
  const std::vector<uint8_t> coded = Encode(noise, 200, 200, 8, false);
  EXPECT_EQ(coded[0], 8);
  size_t at = 1, blocks = 0;
  // The loop walks the sub-block chain: a length byte n, then n bytes. Every block except the last
  // must be full at 254.
  while (coded[at] != 0) {
    const size_t n = coded[at];
    at += n + 1;
    ++blocks;
    if (coded[at] != 0) {
      EXPECT_EQ(n, 254u) << "block " << blocks;
    }
  }
  // The zero length byte that ends the chain must be the stream's last byte.
  EXPECT_EQ(at + 1, coded.size());
  // 40000 bytes of noise hardly compress, so they need well over 100 blocks.
  EXPECT_GT(blocks, 100u);
}
