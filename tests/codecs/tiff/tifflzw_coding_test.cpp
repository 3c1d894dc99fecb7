// The TIFF LZW coders: decoder rules on hand-built code streams, the encoder's code widths, round
// trips, and strips exchanged with the reference TIFF library.
#include <gtest/gtest.h>

#include <random>

#include "imaging/codecs/gif/gif.h"
#include "imaging/codecs/tiff/tifflzw.h"
#include "imaging/core/globals.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace tiffwtest;
using namespace testutil;

namespace {

constexpr int C = 256, E = 257;

// The width the decoder reads each code with: 9 bits after a clear, one more from table sizes
// 511, 1023 and 2047 on.
int WidthFor(int size) { return size >= 2047 ? 12 : size >= 1023 ? 11 : size >= 511 ? 10 : 9; }

std::vector<uint8_t> Pack(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, size = 258;
  bool first = true;
  for (int code : codes) {
    const int w = WidthFor(size);
    acc = (acc << w) | uint64_t(code);
    bits += w;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
    if (code == C) {
      size = 258;
      first = true;
    } else if (code != E) {
      if (!first) ++size;
      first = false;
    }
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// Reads a coded strip with the decoder's widths; every code up to and including the end code.
// False when the bits after the end code are more than the byte padding, or not zero.
bool Unpack(const std::vector<uint8_t>& data, std::vector<int>& codes) {
  codes.clear();
  size_t bitPos = 0;
  int size = 258;
  bool first = true;
  while (bitPos + size_t(WidthFor(size)) <= data.size() * 8) {
    const int w = WidthFor(size);
    int code = 0;
    for (int i = 0; i < w; ++i, ++bitPos) code = (code << 1) | ((data[bitPos / 8] >> (7 - bitPos % 8)) & 1);
    codes.push_back(code);
    if (code == E) {
      if ((data.size() * 8 - bitPos) >= 8) return false;
      for (; bitPos < data.size() * 8; ++bitPos)
        if ((data[bitPos / 8] >> (7 - bitPos % 8)) & 1) return false;
      return true;
    }
    if (code == C) {
      size = 258;
      first = true;
    } else {
      if (!first) ++size;
      first = false;
    }
  }
  return false;
}

struct Decoded {
  std::vector<uint8_t> bytes;
  bool failed = false;
};

Decoded Decode(const std::vector<uint8_t>& data, int64_t capacity, bool reverse = false) {
  Decoded d;
  d.bytes.assign(size_t(capacity), 0xEE);
  const int64_t n = TiffLzwDecode(data.data(), int64_t(data.size()), reverse, d.bytes.data(), capacity, d.failed);
  d.bytes.resize(size_t(n));
  return d;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  TiffLzwEncode(data.data(), int64_t(data.size()), out);
  return out;
}

// Inputs that stress the table: noise (a new entry per code), long runs (long strings), a short
// alphabet (the table fills and is cleared several times).
std::vector<uint8_t> Sample(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = uint8_t(rng()); break;
      case 1: v[i] = uint8_t(i / 300); break;
      default: v[i] = uint8_t(rng() % 5); break;
    }
  }
  return v;
}

}  // namespace

TEST(TiffLzwCoding, DecoderRules) {
  struct Case {
    const char* what;
    std::vector<int> codes;
    int64_t capacity;
    std::vector<uint8_t> bytes;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"literals", {C, 1, 2, 3, E}, 8, {1, 2, 3}, false},
      {"known strings", {C, 1, 2, 258, 259, E}, 8, {1, 2, 1, 2, 2, 1}, false},
      {"the code being defined: previous string and its first byte", {C, 7, 258, 259, E}, 8, {7, 7, 7, 7, 7, 7}, false},
      {"no clear code first", {4, 5, 258, E}, 8, {4, 5, 4, 5}, false},
      {"a clear code in the middle", {C, 1, 258 + 0, C, 2, 258, E}, 8, {1, 1, 1, 2, 2, 2}, false},
      {"the end code ends the strip", {C, 1, E, 2}, 8, {1}, false},
      {"no end code: the data runs out", {C, 9, 9}, 8, {9, 9}, false},
      {"a code beyond the next free one stops decoding", {C, 1, 2, 300, 3, E}, 8, {1, 2}, false},
      {"a first code after a clear that is not a literal fails", {C, 1, C, 258, E}, 8, {1}, true},
      {"output stops at the capacity, in the middle of a string", {C, 1, 2, 258, 258, E}, 5, {1, 2, 1, 2, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(Pack(c.codes), c.capacity);
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.failed, c.failed);
  }
}

TEST(TiffLzwCoding, DecoderWidthGrowthAndTableOverflow) {
  // 4000 literal codes without a clear: every code after the first adds an entry, the width
  // growing at 511, 1023 and 2047 entries; entry 4097 would overflow the table.
  std::vector<int> codes = {C};
  std::vector<uint8_t> want;
  for (int i = 0; i < 3839; ++i) {
    codes.push_back(i % 251);
    want.push_back(uint8_t(i % 251));
  }
  std::vector<int> ok = codes;
  ok.push_back(E);
  Decoded d = Decode(Pack(ok), 5000);
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.bytes, want);

  codes.push_back(7);
  codes.push_back(E);
  d = Decode(Pack(codes), 5000);
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.bytes, want);
}

TEST(TiffLzwCoding, EncoderBytesAndCodeWidths) {
  // 7 7 7 7: clear, 7, "7 7" (258), 7, end, 9 bits each.
  EXPECT_EQ(BitString(Encode({7, 7, 7, 7})), BitString(Bits("100000000 000000111 100000010 000000111 100000001")));
  EXPECT_EQ(BitString(Encode({})), BitString(Bits("100000000 100000001")));

  // Every length around the width changes and the table clears: the end code comes at the
  // width the decoder expects and only zero padding follows it.
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t n : {1, 2, 250, 252, 253, 254, 255, 256, 257, 300, 760, 764, 767, 768, 770, 1790, 1792, 1793, 1795,
                     3835, 3837, 3838, 3839, 3840, 3841, 70000}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " length " + std::to_string(n));
      const std::vector<uint8_t> data = Sample(kind, n, uint32_t(n));
      const std::vector<uint8_t> coded = Encode(data);
      std::vector<int> codes;
      ASSERT_TRUE(Unpack(coded, codes));
      EXPECT_EQ(codes.front(), C);
      const Decoded d = Decode(coded, int64_t(n) + 10);
      EXPECT_FALSE(d.failed);
      ASSERT_EQ(d.bytes, data);
    }
  }
}

// Both encoders over the shared string table write, byte for byte, what they wrote before the
// table changed (checksums taken from the earlier encoders on the same inputs).
TEST(TiffLzwCoding, EncodersKeepTheirBytes) {
  auto fnv = [](const std::vector<uint8_t>& b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t x : b) h = (h ^ x) * 0x100000001b3u;
    return h;
  };
  const uint64_t tiff[3] = {0x9aa5ac784d6d73f3u, 0x349398933219eddfu, 0x32e883b5ce27f1e8u};
  const uint64_t gif[3] = {0x2f77be004992f18bu, 0xeb07988288c22f26u, 0x8a431a65e71a3c0cu};
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<uint8_t> data = Sample(kind, 200000, uint32_t(11 + kind));
    EXPECT_EQ(fnv(Encode(data)), tiff[kind]) << kind;
    std::vector<uint8_t> indexes(data);
    for (uint8_t& x : indexes) x &= 0x3F;
    TIEMemoryStream ms;
    GifLzwEncode(ms, 400, 500, 6, indexes.data(), kind == 1);
    EXPECT_EQ(fnv(ms.Bytes()), gif[kind]) << kind;
  }
}

TEST(TiffLzwCoding, FillOrder2ReadsReversedBytes) {
  const std::vector<uint8_t> data = Sample(2, 20000, 3);
  std::vector<uint8_t> coded = Encode(data);
  for (auto& b : coded) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    b = r;
  }
  const Decoded d = Decode(coded, 20000, true);
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.bytes, data);
}

TEST(TiffLzwCoding, StripsExchangedWithTheReferenceLibrary) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  TempDir tmp;
  const int width = 997, height = 120;
  std::vector<uint8_t> image;
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<uint8_t> part = Sample(kind, size_t(width) * 40, uint32_t(kind + 10));
    image.insert(image.end(), part.begin(), part.end());
  }
  // Ours, three strips of 40 rows, read by the library.
  StripPage p;
  p.width = width;
  p.height = height;
  p.rowsPerStrip = 40;
  p.bitsPerSample = 8;
  p.compression = 5;
  p.photometric = 1;
  for (int s = 0; s < 3; ++s)
    p.strips.push_back(Encode(std::vector<uint8_t>(image.begin() + ptrdiff_t(s) * width * 40,
                                                   image.begin() + ptrdiff_t(s + 1) * width * 40)));
  WriteAll(tmp.file("ours.tif"), BuildStripTiff(p));
  ASSERT_EQ(testutil::Run("tiffcp -c none -r 120 " + Shell(tmp.file("ours.tif")) + " " + Shell(tmp.file("plain.tif"))), 0);
  const TiffFile plain = ParseTiffFile(tmp.file("plain.tif"));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.Strip(plain.ifds[0], 0), image);

  // The library's, decoded by ours.
  ASSERT_EQ(testutil::Run("tiffcp -c lzw -r 120 " + Shell(tmp.file("plain.tif")) + " " + Shell(tmp.file("theirs.tif"))), 0);
  const TiffFile theirs = ParseTiffFile(tmp.file("theirs.tif"));
  ASSERT_TRUE(theirs.ok);
  ASSERT_EQ(theirs.ifds[0].Get(259), 5u);
  const Decoded d = Decode(theirs.Strip(theirs.ifds[0], 0), int64_t(image.size()));
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.bytes, image);
}

TEST(TiffLzwCoding, EarlyVariantReadAndRecognised) {
  // Codes least significant bit first, the width growing once the table holds 512, 1024 and 2048
  // entries: 5000 literals cross each step, where the standard widths would misread every code,
  // and go on past a full table without a clear code, as the early writers did.
  std::vector<uint8_t> coded, want;
  uint64_t acc = 0;
  int bits = 0, size = 258;
  auto put = [&](int code) {
    const int w = size >= 2048 ? 12 : size >= 1024 ? 11 : size >= 512 ? 10 : 9;
    acc |= uint64_t(code) << bits;
    for (bits += w; bits >= 8; bits -= 8, acc >>= 8) coded.push_back(uint8_t(acc));
  };
  put(C);
  for (int i = 0; i < 5000; ++i) {
    put(i % 253);
    if (i) ++size;
    want.push_back(uint8_t(i % 253));
  }
  put(E);
  if (bits) coded.push_back(uint8_t(acc));

  ASSERT_TRUE(IsOldTiffLzw(coded.data(), int64_t(coded.size()), false));
  EXPECT_FALSE(IsOldTiffLzw(Encode(want).data(), int64_t(Encode(want).size()), false));
  Decoded d;
  d.bytes.assign(want.size() + 10, 0);
  int64_t n = TiffOldLzwDecode(coded.data(), int64_t(coded.size()), false, d.bytes.data(), int64_t(d.bytes.size()), d.failed);
  d.bytes.resize(size_t(n));
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.bytes, want);

  for (auto& b : coded) b = uint8_t(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
  ASSERT_TRUE(IsOldTiffLzw(coded.data(), int64_t(coded.size()), true));
  d.bytes.assign(want.size(), 0);
  n = TiffOldLzwDecode(coded.data(), int64_t(coded.size()), true, d.bytes.data(), int64_t(d.bytes.size()), d.failed);
  d.bytes.resize(size_t(n));
  EXPECT_EQ(d.bytes, want);
}

TEST(TiffLzwCoding, InstalledInTheLibrarySlots) {
  EXPECT_EQ(IEGlobalSettings().TiffLzwDecode, &TiffLzwDecode);
  EXPECT_EQ(IEGlobalSettings().TiffLzwEncode, &TiffLzwEncode);
}

TEST(TiffLzwCoding, DamagedDataNeverOverruns) {
  std::mt19937 rng(77);
  const std::vector<uint8_t> valid = Encode(Sample(2, 6000, 1));
  for (int trial = 0; trial < 300; ++trial) {
    // Noise, or a valid strip with flipped bits.
    std::vector<uint8_t> data(size_t(rng() % 3000));
    if (trial % 2) data = valid;
    for (auto& b : data) b = trial % 2 ? uint8_t(b ^ (rng() % 50 == 0 ? 1 << (rng() % 8) : 0)) : uint8_t(rng());
    const int64_t capacity = int64_t(rng() % 5000);
    std::vector<uint8_t> out(size_t(capacity) + 16, 0xAB);
    bool failed = false;
    // Both variants, the early one past a full table too.
    for (auto decode : {TiffLzwDecode, TiffOldLzwDecode}) {
      const int64_t n = decode(data.data(), int64_t(data.size()), (trial / 2) % 2, out.data(), capacity, failed);
      ASSERT_LE(n, capacity);
      for (size_t i = size_t(capacity); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
    }
  }
}
