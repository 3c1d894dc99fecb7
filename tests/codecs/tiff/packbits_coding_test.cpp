// PackBits: the encoder's packets, the decoder's rules, round trips, and rows exchanged with the
// reference TIFF library.
#include <gtest/gtest.h>

#include <random>

#include "imaging/codecs/tiff/packbits.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace tiffwtest;
using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& row) {
  Bytes out;
  // The encoder appends to out, which starts empty here, so the result is this row's packets
  // alone.
  PackBitsEncodeRow(row.data(), int64_t(row.size()), out);
  return out;
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Values step by 7, so neighbouring bytes always differ and the ramp never forms a run.
Bytes Ramp(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes v;
  for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

}  // namespace

TEST(PackBitsCoding, EncoderPackets) {
  const uint8_t A = 0x41, B = 0x42;
  const Bytes ramp = Ramp(130);
  struct Case {
    const char* what;
    Bytes row, coded;
  };
  // A header byte n from 0 to 127 is followed by n+1 literal bytes, and n from -1 to -127 by one
  // byte repeated 1-n times. For example, 0xFD is -3, a run of 4, and 0x81 is -127, a run of 128.
  // The cases show three equal bytes kept literal while four become a run.
  const std::vector<Case> cases = {
      {"AAAAB: a run of four, then a literal", {A, A, A, A, B}, {0xFD, A, 0x00, B}},
      {"three equal bytes stay literal", {A, A, A}, {0x02, A, A, A}},
      {"literals before a run are flushed first", {B, A, A, A, A, A}, {0x00, B, 0xFC, A}},
      {"a run is at most 128 long", Repeat(A, 129), {0x81, A, 0x00, A}},
      {"literal packets hold at most 128 bytes", ramp, Cat({{0x7F}, Ramp(128), {0x01}, {ramp[128], ramp[129]}})},
      {"an empty row codes to nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Encode(c.row), c.coded);
  }
}

TEST(PackBitsCoding, DecoderRules) {
  const uint8_t A = 0x41, B = 0x42;
  struct Case {
    const char* what;
    Bytes coded;
    size_t outSize;
    Bytes want;
    int64_t used;
  };
  const std::vector<Case> cases = {
      {"a run and a literal", {0xFD, A, 0x00, B}, 5, {A, A, A, A, B}, 4},
      {"0x80 is skipped", {0x80, 0x00, A}, 1, {A}, 3},
      {"a run reaching past the row is cut there", {0xF9, A, 0x00, B}, 3, {A, A, A}, 2},
      {"a literal reaching past the row is cut there", {0x03, A, B, A, B}, 2, {A, B}, 5},
      {"data ending inside a literal", {0x05, A, B}, 6, {A, B}, 3},
      {"data ending before a run's byte", {0xFE}, 6, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four guard bytes of 0xEE past outSize show any write beyond the row.
    Bytes out(c.outSize + 4, 0xEE);
    int64_t produced = -1;
    // The return value is source bytes consumed, and produced receives the output count. A cut run
    // stops reading after its byte (0xF9 wants 8, writes 3, uses 2), while a cut literal is
    // consumed whole (0x03 uses all 5 bytes).
    const int64_t used = PackBitsDecode(c.coded.data(), int64_t(c.coded.size()), out.data(), int64_t(c.outSize), &produced);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + produced), c.want);
    EXPECT_EQ(used, c.used);
    for (size_t i = c.outSize; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
  // FillOrder 2: every source byte bit-reversed first (0xFD reversed is 0xBF).
  const Bytes reversed = {0xBF, 0x82, 0x00, 0x42};
  Bytes out(5);
  // produced may be null. The last argument selects bit-reversed source bytes.
  PackBitsDecode(reversed.data(), 4, out.data(), 5, nullptr, true);
  EXPECT_EQ(out, (Bytes{0x41, 0x41, 0x41, 0x41, 0x42}));
}

TEST(PackBitsCoding, RoundTrips) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes row(size_t(rng() % 2000));
    for (size_t i = 0; i < row.size();) {
      const size_t n = std::min(row.size() - i, size_t(1 + rng() % 300));
      const bool run = rng() % 2;
      const uint8_t v = uint8_t(rng());
      // Non-run stretches draw from only three values, so short accidental repeats of two or three
      // bytes appear often.
      for (size_t k = 0; k < n; ++k) row[i + k] = run ? v : uint8_t(rng() % 3);
      i += n;
    }
    const Bytes coded = Encode(row);
    Bytes back(row.size());
    int64_t produced = 0;
    // A round trip must consume every coded byte and produce exactly the row length.
    EXPECT_EQ(PackBitsDecode(coded.data(), int64_t(coded.size()), back.data(), int64_t(back.size()), &produced),
              int64_t(coded.size()));
    EXPECT_EQ(produced, int64_t(row.size()));
    ASSERT_EQ(back, row);
  }
}

TEST(PackBitsCoding, RowsExchangedWithTheReferenceLibrary) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  TempDir tmp;
  const int width = 333, height = 50;
  std::mt19937 rng(5);
  Bytes image(size_t(width) * height);
  // Two blocks of 17 bytes in every three take slowly changing values (i/40), which form runs. The
  // third block is random, which gives literals.
  for (size_t i = 0; i < image.size(); ++i) image[i] = (i / 17) % 3 ? uint8_t(i / 40) : uint8_t(rng());
  StripPage p;
  p.width = width;
  p.height = height;
  p.bitsPerSample = 8;
  // 32773 is the TIFF compression value for PackBits.
  p.compression = 32773;
  p.photometric = 1;
  Bytes strip;
  for (int y = 0; y < height; ++y)
    PackBitsEncodeRow(image.data() + size_t(y) * width, width, strip);
  p.strips.push_back(strip);
  WriteAll(tmp.file("ours.tif"), BuildStripTiff(p));
  ASSERT_EQ(testutil::Run("tiffcp -c none " + Shell(tmp.file("ours.tif")) + " " + Shell(tmp.file("plain.tif"))), 0);
  const TiffFile plain = ParseTiffFile(tmp.file("plain.tif"));
  ASSERT_TRUE(plain.ok);
  Bytes all;
  for (size_t s = 0; s < plain.ifds[0].Find(273)->values.size(); ++s) {
    const Bytes part = plain.Strip(plain.ifds[0], s);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, image);

  // -r 50 asks for 50 rows per strip, so strip 0 holds the whole image when it is decoded below.
  ASSERT_EQ(testutil::Run("tiffcp -c packbits -r 50 " + Shell(tmp.file("plain.tif")) + " " + Shell(tmp.file("theirs.tif"))), 0);
  const TiffFile theirs = ParseTiffFile(tmp.file("theirs.tif"));
  ASSERT_TRUE(theirs.ok);
  const Bytes coded = theirs.Strip(theirs.ifds[0], 0);
  Bytes back(image.size());
  int64_t produced = 0;
  PackBitsDecode(coded.data(), int64_t(coded.size()), back.data(), int64_t(back.size()), &produced);
  EXPECT_EQ(back, image);
}
