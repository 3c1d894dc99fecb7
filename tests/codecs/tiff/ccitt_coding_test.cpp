// The fax coders: exact codes of small rows, round trips through every coding, strips that the
// system's TIFF library reads and writes, the fax files of the corpus, and damaged data.
#include <gtest/gtest.h>

#include <map>

#include "imaging/codecs/tiff/ccitt.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace tiffwtest;
using namespace testutil;

namespace {

const char kEolBits[] = "000000000001";

// Black(width, from, to) sets the pixels of the half-open range [from, to), so Black(w, 0, 0)
// gives an all-white row, which the cases below use for white rows.
Row Black(int width, int from, int to) {
  return MakeRow(width, [=](int x) { return x >= from && x < to; });
}

// Keeps only '0' and '1', so the spaces and '|' in the expected strings are only for reading. It
// then pads with zeros to a whole number of bytes, as the encoder's strip ends. For example, "001
// 0111 11 1" is 10 bits and becomes 16.
std::string Padded(std::string bits) {
  std::string s;
  for (char c : bits)
    if (c == '0' || c == '1') s += c;
  while (s.size() % 8) s += '0';
  return s;
}

// Labels for SCOPED_TRACE; any kind other than the first three falls through to "G4".
const char* Name(FaxKind k) {
  switch (k) {
    case FaxKind::MH: return "MH";
    case FaxKind::G3: return "G3";
    case FaxKind::G32D: return "G3-2D";
    default: return "G4";
  }
}

// The order matters to the round-trip test, whose seed mixes in int(kind).
constexpr FaxKind kAllKinds[] = {FaxKind::MH, FaxKind::G3, FaxKind::G32D, FaxKind::G4};


// Rows of page 0 as the reference library stores them uncompressed (1 = fax black).
bool ReferenceRows(const std::string& file, const std::string& scratch, int width, int height, std::vector<Row>& rows) {
  // Copies directory 0 uncompressed with fill order msb2lsb, so each strip holds plain rows with
  // the first pixel in the high bit of the first byte. A non-zero exit from tiffcp makes the
  // function return false.
  if (testutil::Run("tiffcp -c none -f msb2lsb " + Shell(file + ",0") + " " + Shell(scratch) + " 2>/dev/null") != 0)
    return false;
  const TiffFile f = ParseTiffFile(scratch);
  // Tag 259 is Compression, and 1 means none; any other value means the copy was not decompressed
  // and cannot be read as plain rows.
  if (!f.ok || f.ifds[0].Get(259) != 1) return false;
  std::vector<uint8_t> all;
  // Tag 273 (StripOffsets) has one value per strip; the strips are joined in order to give one run
  // of row bytes.
  for (size_t s = 0; s < f.ifds[0].Find(273)->values.size(); ++s) {
    const std::vector<uint8_t> strip = f.Strip(f.ifds[0], s);
    all.insert(all.end(), strip.begin(), strip.end());
  }
  // Width rounded up to bytes. For example, 2700 pixels take 338 bytes, with 4 padding bits in the
  // last byte.
  const size_t rowBytes = (size_t(width) + 7) / 8;
  // Too few bytes for the stated height fails here instead of reading past the end of the data.
  if (all.size() < rowBytes * size_t(height)) return false;
  rows.clear();
  for (int y = 0; y < height; ++y)
    rows.push_back(Masked(Row(all.begin() + ptrdiff_t(rowBytes * size_t(y)), all.begin() + ptrdiff_t(rowBytes * size_t(y + 1))), width));
  return true;
}

}  // namespace

TEST(CcittCoding, CodesOfKnownRows) {
  struct Case {
    const char* what;
    FaxKind kind;
    int width;
    std::vector<Row> rows;
    std::string bits;
  };
  // Each string is the whole strip in transmission order. The G3 rows are each preceded by an EOL,
  // and both G4 strips close with two EOLs after the last row.
  const std::vector<Case> cases = {
      {"white 1728 row: make-up 1728, terminating 0", FaxKind::MH, 1728, {Black(1728, 0, 0)}, "010011011 00110101"},
      {"3000 black: white 0, make-up 2560, black make-up 384, black 56", FaxKind::MH, 3000, {Black(3000, 0, 3000)},
       "00110101 000000011111 000000110100 000000101000"},
      {"each modified Huffman row ends on a byte", FaxKind::MH, 8, {Black(8, 0, 0), Black(8, 2, 8)},
       "10011 000 | 0111 0010"},
      {"Group 3 rows follow one another, each after an EOL", FaxKind::G3, 8, {Black(8, 0, 0), Black(8, 2, 8)},
       "000000000001 10011 000000000001 0111 0010"},
      {"two-dimensional Group 3: EOL with tag bits 1, 0, 0 and a closing EOL", FaxKind::G32D, 8,
       {Black(8, 0, 0), Black(8, 0, 0), Black(8, 0, 0)},
       "000000000001 1 10011 000000000001 0 1 000000000001 0 1 000000000001"},
      {"horizontal, then vertical VR1 twice, then V0", FaxKind::G4, 16, {Black(16, 4, 8), Black(16, 5, 9)},
       "001 1011 011 1 | 011 011 1 | 000000000001 000000000001"},
      {"pass mode over a vanished run", FaxKind::G4, 16, {Black(16, 2, 4), Black(16, 0, 0)},
       "001 0111 11 1 | 0001 1 | 000000000001 000000000001"},
      {"VL2, VR3, then VR3 and VL3", FaxKind::G4, 16, {Black(16, 6, 10), Black(16, 4, 13), Black(16, 7, 10)},
       "001 1110 011 1 | 000010 0000011 1 | 0000011 0000010 1 | 000000000001 000000000001"},
      {"a row starting black: white run 0 in horizontal mode", FaxKind::G4, 16, {Black(16, 0, 4)},
       "001 00110101 011 1 | 000000000001 000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A mismatch is shown as two bit strings, so the first differing code can be found by
    // position.
    EXPECT_EQ(BitString(EncodeStrip(c.kind, c.rows, c.width)), Padded(c.bits));
  }
}

TEST(CcittCoding, RoundTripsEveryCodingAndWidth) {
  for (FaxKind kind : kAllKinds) {
    // Widths 1, 7, 8 and 9 sit around a byte boundary. 2561 and 5200 go past 2560, where, as the
    // 3000-pixel case shows, a run takes more than one make-up code.
    for (int width : {1, 7, 8, 9, 100, 1728, 2561, 5200}) {
      SCOPED_TRACE(std::string(Name(kind)) + " width " + std::to_string(width));
      // The seed depends on both width and kind, so each combination codes different rows.
      const std::vector<Row> rows = VariedRows(width, 40, uint32_t(width * 31 + int(kind)));
      const std::vector<uint8_t> strip = EncodeStrip(kind, rows, width);
      const std::vector<Row> back = DecodeStrip(kind, strip, width, int(rows.size()));
      // DecodeStrip returns rows in the opposite bit sense to the rows given to EncodeStrip, so
      // each expected row is inverted before the comparison.
      for (size_t y = 0; y < rows.size(); ++y) ASSERT_EQ(back[y], Inverted(rows[y], width)) << "row " << y;
    }
  }
}

TEST(CcittCoding, FillOrder2IsEveryByteReversed) {
  const int width = 300;
  const std::vector<Row> rows = VariedRows(width, 20, 7);
  for (FaxKind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    // The last argument is the fill order. Coding the same rows both ways must give strips that
    // differ only in bit order within each byte.
    const std::vector<uint8_t> msb = EncodeStrip(kind, rows, width, 1), lsb = EncodeStrip(kind, rows, width, 2);
    ASSERT_EQ(msb.size(), lsb.size());
    for (size_t i = 0; i < msb.size(); ++i) {
      uint8_t r = 0;
      // Bit b moves to bit 7-b. For example, 0x01 becomes 0x80 and 0x03 becomes 0xC0.
      for (int b = 0; b < 8; ++b)
        if (msb[i] & (1 << b)) r |= uint8_t(0x80 >> b);
      ASSERT_EQ(lsb[i], r) << "byte " << i;
    }
    // Decoding with fill order 2 must undo the reversal and give the same rows as the fill order 1
    // round trip.
    const std::vector<Row> back = DecodeStrip(kind, lsb, width, int(rows.size()), 2);
    for (size_t y = 0; y < rows.size(); ++y) ASSERT_EQ(back[y], Inverted(rows[y], width));
  }
}

// Files around our strips (several strips, both fill orders) read by the reference library.
TEST(CcittCoding, ReferenceLibraryReadsOurStrips) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  TempDir tmp;
  // 45 rows at 16 per strip give strips of 16, 16 and 13 rows, so the short last strip is covered.
  // A width of 2700 also needs more than one make-up code.
  const int width = 2700, height = 45, perStrip = 16;
  const std::vector<Row> rows = VariedRows(width, height, 99);
  for (FaxKind kind : kAllKinds) {
    for (int fillOrder : {1, 2}) {
      SCOPED_TRACE(std::string(Name(kind)) + " fill order " + std::to_string(fillOrder));
      StripPage p;
      p.width = width;
      p.height = height;
      p.rowsPerStrip = perStrip;
      p.compression = CompressionOf(kind);
      // Bit 0 of T4Options marks two-dimensional Group 3 coding. The other kinds leave it clear.
      p.t4Options = kind == FaxKind::G32D ? 1 : 0;
      p.fillOrder = fillOrder;
      for (int y = 0; y < height; y += perStrip) {
        // The min cuts the last strip at the page height.
        std::vector<Row> part(rows.begin() + y, rows.begin() + std::min(height, y + perStrip));
        p.strips.push_back(EncodeStrip(kind, part, width, fillOrder));
      }
      const std::string file = tmp.file("ours.tif");
      WriteAll(file, BuildStripTiff(p));
      std::vector<Row> ref;
      ASSERT_TRUE(ReferenceRows(file, tmp.file("ref.tif"), width, height, ref));
      // The reference copy keeps 1 = black, the same sense as the rows that were encoded, so only
      // masking is needed, not inversion.
      for (int y = 0; y < height; ++y) ASSERT_EQ(ref[size_t(y)], Masked(rows[size_t(y)], width)) << "row " << y;
    }
  }
}

// Strips written by the system's TIFF library, decoded by ours.
TEST(CcittCoding, DecodesReferenceLibraryStrips) {
  if (!HaveTool("pnmtotiff")) GTEST_SKIP() << "netpbm missing";
  TempDir tmp;
  const int width = 1900, height = 60;
  const std::vector<Row> rows = VariedRows(width, height, 5);
  // Raw PBM (P4) stores 1 = black, with each row padded to whole bytes, so the rows are written as
  // they are after the header.
  std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  std::vector<uint8_t> bytes(pbm.begin(), pbm.end());
  for (const Row& r : rows) bytes.insert(bytes.end(), r.begin(), r.end());
  WriteAll(tmp.file("in.pbm"), bytes);
  for (const char* opts : {"-g3", "-g3 -fill", "-g3 -2d", "-g3 -2d -fill", "-g4"}) {
    SCOPED_TRACE(opts);
    const std::string out = tmp.file("ref.tif");
    ASSERT_EQ(testutil::Run(std::string("pnmtotiff ") + opts + " -rowsperstrip 25 " + Shell(tmp.file("in.pbm")) + " > " +
                  Shell(out) + " 2>/dev/null"),
              0);
    const TiffFile f = ParseTiffFile(out);
    ASSERT_TRUE(f.ok);
    const TiffIfd& d = f.ifds[0];
    // Tags 266 (FillOrder, default 1) and 278 (RowsPerStrip) come from the library's own file, not
    // from the options passed to it.
    const int comp = int(d.Get(259)), fillOrder = int(d.Get(266, 1)), perStrip = int(d.Get(278));
    // Compression 4 is Group 4. Otherwise bit 0 of T4Options (292) chooses between two-dimensional
    // and plain Group 3.
    const FaxKind kind = comp == 4 ? FaxKind::G4 : (d.Get(292) & 1) ? FaxKind::G32D : FaxKind::G3;
    // Photometric 0 (WhiteIsZero) stores 1 = black, so the decoder's rows match the inverted
    // input. With BlackIsZero the stored bits are already flipped, and they match the input as it
    // is.
    const bool minIsWhite = d.Get(262) == 0;
    // Strips are counted by rows. With 60 rows at 25 per strip, the strips hold 25, 25 and 10
    // rows.
    for (size_t s = 0; s * size_t(perStrip) < size_t(height); ++s) {
      const int n = std::min(perStrip, height - int(s) * perStrip);
      const std::vector<Row> got = DecodeStrip(kind, f.Strip(d, s), width, n, fillOrder);
      for (int i = 0; i < n; ++i) {
        const Row& want = rows[s * size_t(perStrip) + size_t(i)];
        ASSERT_EQ(got[size_t(i)], minIsWhite ? Inverted(want, width) : Masked(want, width)) << "strip " << s;
      }
    }
  }
}

// Every fax-coded page 0 of the corpus, strip by strip, against the reference library.
TEST(CcittCoding, CorpusFaxFilesDecodeLikeTheReference) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  TempDir tmp;
  // The reference refuses these, or the data is not what the tags say.
  const std::map<std::string, std::string> skip = {
      {"testfax3_bug_513.tiff", "the reference refuses it"},
      {"incorrect-compression-rle-as-g3.tif", "modified Huffman data labelled Group 3"},
  };
  // The first row of this file has no EOL in front: the reference drops it and shows every
  // later row one higher; ours keeps it.
  const std::map<std::string, int> referenceDropsRows = {{"g3aoe.tif", 1}};
  int checked = 0;
  for (const auto& path : CorpusFiles("tiff")) {
    const std::string name = path.filename().string();
    const TiffFile f = ParseTiffFile(path.string());
    if (!f.ok) continue;
    const TiffIfd& d = f.ifds[0];
    const int comp = int(d.Get(259, 1));
    // Only compressions 2, 3 and 4 are checked; other files and names in the skip list are passed
    // over and are not counted.
    if (comp < 2 || comp > 4 || skip.count(name)) continue;
    SCOPED_TRACE(name);
    const int width = int(d.Get(256)), height = int(d.Get(257));
    // A missing RowsPerStrip means a single strip. A zero, negative or oversized value is also
    // treated as one strip of the whole height.
    int perStrip = int(d.Get(278, uint64_t(height)));
    if (perStrip <= 0 || perStrip > height) perStrip = height;
    // Any FillOrder other than 2 is read as 1.
    const int fillOrder = d.Get(266, 1) == 2 ? 2 : 1;
    const uint32_t t4 = uint32_t(d.Get(292));
    const FaxKind kind = comp == 2 ? FaxKind::MH : comp == 4 ? FaxKind::G4 : (t4 & 1) ? FaxKind::G32D : FaxKind::G3;
    std::vector<Row> ref;
    ASSERT_TRUE(ReferenceRows(path.string(), tmp.file("ref.tif"), width, height, ref));
    const int dropped = referenceDropsRows.count(name) ? referenceDropsRows.at(name) : 0;
    bool same = true;
    // Decoding stops at the first differing row of a file, so one bad row does not flood the log.
    for (int y0 = 0, s = 0; y0 < height && same; y0 += perStrip, ++s) {
      std::vector<uint8_t> data = f.Strip(d, size_t(s));
      // A strip whose byte count is 0 is read from its offset to the end of the file. The min
      // turns an offset past the end into empty data instead of an out-of-range iterator.
      if (data.empty() && d.Get(279, 1, size_t(s)) == 0) {  // a byte count of 0: up to the end of the file
        const uint64_t at = d.Get(273, 0, size_t(s));
        data.assign(f.bytes.begin() + ptrdiff_t(std::min<uint64_t>(at, f.bytes.size())), f.bytes.end());
      }
      const int n = std::min(perStrip, height - y0);
      const std::vector<Row> got = DecodeStrip(kind, data, width, n, fillOrder);
      for (int i = 0; i < n && same; ++i) {
        // Rows the reference drops are skipped, and later rows are matched against the reference
        // shifted up. With g3aoe.tif's 1, row 5 of ours is compared with reference row 4.
        if (y0 + i < dropped) continue;
        same = got[size_t(i)] == Inverted(ref[size_t(y0 + i - dropped)], width);
        EXPECT_TRUE(same) << "first difference in row " << y0 + i;
      }
    }
    ++checked;
  }
  // Requiring at least 25 checked files makes a corpus that lost its fax files fail instead of
  // passing with nothing checked.
  EXPECT_GE(checked, 25);
}

TEST(CcittCoding, DamagedDataEndsRowsCleanly) {
  struct Case {
    const char* what;
    FaxKind kind;
    int width;
    std::string bits;
    std::vector<Row> want;  // 1 = black
  };
  const std::vector<Case> cases = {
      {"a pattern no code starts is skipped by one bit (here landing on the make-up code for 1792)", FaxKind::G3,
       2000, "000000000001 000000001000 0111 11 010111 001000", {Black(2000, 1794, 1796)}},
      {"an EOL inside a run ends the row in that run's colour; the next row starts there", FaxKind::G3, 200,
       "000000000001 0111 0000001111 000000000001 1000 10 010111 0111", {Black(200, 2, 200), Black(200, 3, 6)}},
      {"an EOL between runs ends the row early, the rest white", FaxKind::G3, 64,
       "000000000001 0111 11 000000000001 1000 10 01011011", {Black(64, 2, 4), Black(64, 3, 6)}},
      {"two-dimensional: an EOL inside a row is left for the next row", FaxKind::G32D, 64,
       "000000000001 1 0111 11 01001011 | 000000000001 0 1 | 000000000001 0 011 1",
       {Black(64, 2, 4), Black(64, 2, 64), Black(64, 3, 64)}},
      {"data ending inside a row keeps what was decoded, the rest white", FaxKind::G4, 64, "001 0111 000101 00",
       {Black(64, 2, 10), Black(64, 0, 0)}},
      {"uncompressed mode: literal pixels, an exit to black, then a horizontal black-white pair", FaxKind::G4, 64,
       "0000001111 1 01 00001 000001 000000011 | 001 11 00001011",
       {MakeRow(64, [](int x) { return x == 0 || x == 2 || x == 7 || x == 14 || x == 15; })}},
      {"Group 4: an end-of-block leaves the remaining rows white", FaxKind::G4, 64,
       "001 0111 0011 1 000000000001 000000000001", {Black(64, 2, 7), Black(64, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case decodes exactly as many rows as it expects, so any extra rows in the data are
    // never read.
    const std::vector<Row> got = DecodeStrip(c.kind, Bits(c.bits), c.width, int(c.want.size()));
    for (size_t y = 0; y < c.want.size(); ++y) EXPECT_EQ(got[y], Inverted(c.want[y], c.width)) << "row " << y;
  }
}

TEST(CcittCoding, RandomDataNeverOverrunsOrHangs) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 200; ++trial) {
    // Up to 399 bytes. About one byte in four is zero, which makes the long runs of zero bits that
    // begin an EOL common.
    std::vector<uint8_t> data(size_t(rng() % 400));
    for (auto& b : data) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    const int width = 1 + int(rng() % 3000);
    for (FaxKind kind : kAllKinds) {
      // Whatever the data, width or fill order, the decoder must return exactly the 50 rows it was
      // asked for.
      const std::vector<Row> rows = DecodeStrip(kind, data, width, 50, 1 + int(rng() % 2));
      ASSERT_EQ(rows.size(), 50u);
    }
  }
  // Positions past the data and empty data leave white rows.
  Row row(8, 0), ref(8, 0xFF);
  // Empty data returns 0 and still fills the row with 0xFF, the decoder's white.
  EXPECT_EQ(FaxDecodeG3Row(row.data(), nullptr, 0, 1, 0, 64), 0);
  EXPECT_EQ(row, Row(8, 0xFF));
  const uint8_t one = 0x80;
  EXPECT_EQ(FaxDecode2DRow(row.data(), &one, 1, false, 1, 100, ref.data(), 64), 8);
}
