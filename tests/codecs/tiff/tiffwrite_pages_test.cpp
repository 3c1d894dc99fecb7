// The TIFF writer's pages: insertion into existing files, stopping part-way, and the metadata
// directories it carries.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/codecs/jpeg/exif.h"
#include "tests/codecs/tiff/tiffwrite_testutil.h"
#include "tests/testutil.h"

using namespace tiffwtest;
using namespace testutil;

namespace {

// Widths in chain order, one per directory, so each page's position shows by its width.
std::vector<uint64_t> Widths(const TiffFile& f) {
  std::vector<uint64_t> w;
  for (const TiffIfd& d : f.ifds) w.push_back(d.Get(256));
  return w;
}

// Writes a 5-row gradient with LZW; when into is not empty the page is inserted into those bytes,
// and index chooses the page it goes after.
Written Page(int width, const std::vector<uint8_t>& into = {}, int index = 0) {
  TIEBitmap b;
  Gradient(b, width, 5);
  return WritePage(
      b, [&](TIOParamsVals& p) {
        p.ImageIndex = index;
        p.TiffCompression = 5;
      },
      !into.empty(), into);
}

void Put16BE(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32BE(std::vector<uint8_t>& b, uint32_t v) {
  Put16BE(b, int(v >> 16));
  Put16BE(b, int(v & 0xFFFF));
}

// An EXIF block in big-endian order: IFD0 with Make, Orientation 6, Software and a pointer to
// an EXIF directory holding ExposureTime 1/250, DateTimeOriginal and an interoperability
// directory with index "R98".
std::vector<uint8_t> ExifBlock() {
  // Big-endian header: "MM", 42, and the first directory at 8.
  std::vector<uint8_t> t = {'M', 'M', 0, 42};
  Put32BE(t, 8);
  // Writes one 12-byte entry; a single SHORT sits in the first 2 bytes of the value field, padded
  // with zero, and anything else fills all 4 bytes.
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
    Put16BE(t, tag);
    Put16BE(t, type);
    Put32BE(t, count);
    if (type == 3 && count == 1) {
      Put16BE(t, int(value));
      Put16BE(t, 0);
    } else {
      Put32BE(t, value);
    }
  };
  // IFD0 at 8: 4 entries -> 2 + 48 + 4 = 54 bytes; values from 62.
  Put16BE(t, 4);
  entry(271, 2, 6, 62);       // "Canon"
  entry(274, 3, 1, 6);
  entry(305, 2, 5, 68);       // "Tool"
  entry(34665, 4, 1, 74);
  Put32BE(t, 0);
  for (char c : std::string("Canon", 6)) t.push_back(uint8_t(c));
  for (char c : std::string("Tool", 5)) t.push_back(uint8_t(c));
  t.push_back(0);  // to 74
  // EXIF IFD at 74: 3 entries -> 2 + 36 + 4 = 42; values from 116.
  Put16BE(t, 3);
  entry(33434, 5, 1, 116);     // ExposureTime
  entry(36867, 2, 20, 124);    // DateTimeOriginal
  entry(40965, 4, 1, 144);
  Put32BE(t, 0);
  // ExposureTime at 116 as 1 over 250, then the 20-byte date at 124, ending at 144, where the
  // interoperability directory starts.
  Put32BE(t, 1);
  Put32BE(t, 250);
  for (char c : std::string("2021:02:03 04:05:06", 20)) t.push_back(uint8_t(c));
  // Interoperability IFD at 144.
  Put16BE(t, 1);
  entry(1, 2, 4, 0x52393800);  // "R98\0" inside the entry
  Put32BE(t, 0);
  // The TIFF data is prefixed with "Exif" and two zero bytes, 6 bytes in all.
  std::vector<uint8_t> payload(6 + t.size(), 0);
  std::memcpy(payload.data(), "Exif", 4);
  std::copy(t.begin(), t.end(), payload.begin() + 6);
  return payload;
}

}  // namespace

TEST(TiffWritePages, PagesAreInsertedAfterTheChosenPage) {
  const Written one = Page(11);
  ASSERT_EQ(one.pages, 1);
  const Written two = Page(22, one.bytes, 7);  // beyond the last page: after it
  ASSERT_EQ(two.pages, 2);
  ASSERT_FALSE(two.aborted);
  EXPECT_EQ(Widths(two.file), (std::vector<uint64_t>{11, 22}));
  const Written three = Page(33, two.bytes, 0);  // after the first page
  ASSERT_EQ(three.pages, 3);
  EXPECT_EQ(Widths(three.file), (std::vector<uint64_t>{11, 33, 22}));
  EXPECT_EQ(three.file.ifds.back().next, 0u);
  // The original bytes are untouched but for the next-directory field of the page before.
  EXPECT_TRUE(std::equal(one.bytes.begin(), one.bytes.begin() + ptrdiff_t(one.file.ifds[0].offset), three.bytes.begin()));

  // Without tiffinfo the outside checks are skipped, but the checks above still count.
  if (!HaveTool("tiffinfo")) return;
  TempDir tmp;
  WriteAll(tmp.file("three.tif"), three.bytes);
  std::string info;
  ASSERT_EQ(testutil::Run("tiffinfo " + Shell(tmp.file("three.tif")) + " 2>&1", &info), 0);
  size_t dirs = 0;
  // Counts the "TIFF Directory" headings, one per directory listed.
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1)) ++dirs;
  EXPECT_EQ(dirs, 3u);
  // Each page decodes.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(testutil::Run("tiffcp -c none " + Shell(tmp.file("three.tif") + "," + std::to_string(i)) + " " +
                            Shell(tmp.file("p.tif")) + " 2>/dev/null"),
              0);
}

TEST(TiffWritePages, InsertionNeedsALittleEndianClassicFile) {
  const Written one = Page(11);
  std::vector<uint8_t> bigEndian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bigTiff = one.bytes;
  // Setting byte 2 to 43 marks the file as BigTIFF while the rest stays classic.
  bigTiff[2] = 43;
  std::vector<uint8_t> loop = one.bytes;  // the directory's next field points at itself
  const uint32_t ifd = one.file.ifds[0].offset;
  // The next-IFD field follows the 2-byte count and 12 bytes per entry.
  const size_t field = ifd + 2 + 12 * one.file.ifds[0].entries.size();
  // Writes the directory's own offset there, little-endian, so the chain loops.
  for (int i = 0; i < 4; ++i) loop[field + size_t(i)] = uint8_t(ifd >> (8 * i));
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int pages;
  };
  const std::vector<Case> cases = {
      {"not a TIFF", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 0},
      {"big-endian", bigEndian, 0},
      {"BigTIFF", bigTiff, 0},
      {"a first directory outside the file", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0}, 0},
      {"a chain looping back: the page goes after the last page seen", loop, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Written w = Page(5, c.file, 3);
    EXPECT_EQ(w.pages, c.pages);
    // Files the writer refuses come back unchanged and marked aborted; the looped file gets the
    // page after the one directory seen.
    EXPECT_EQ(w.aborted, c.pages == 0);
    if (c.pages == 0) EXPECT_EQ(w.bytes, c.file);
    else EXPECT_EQ(Widths(w.file), (std::vector<uint64_t>{11, 5}));  // and the chain ends there
  }
}

TEST(TiffWritePages, StoppingPartWayLeavesTheHeaderWithoutADirectory) {
  TIEBitmap b;
  Gradient(b, 100, 100);
  TIOParamsVals params;
  params.TiffStripCount = 10;
  TIEMemoryStream ms;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  // The flag is raised once progress reaches 50 percent; the writer then stops and returns 0
  // pages.
  progress.Progress = [&](int percent) {
    if (percent >= 50) aborting = true;
  };
  EXPECT_EQ(WriteTiffStream(ms, false, b, progress, params), 0);
  ASSERT_GE(ms.Bytes().size(), 8u);
  // The first-IFD offset at bytes 4 to 7 is still zero, so no directory is reachable.
  EXPECT_EQ(std::vector<uint8_t>(ms.Bytes().begin() + 4, ms.Bytes().begin() + 8), std::vector<uint8_t>(4, 0));
  // Fewer bytes than the 30000 of uncompressed pixel data were written.
  EXPECT_LT(ms.Bytes().size(), size_t(100) * 100 * 3);

  // Short writes, at every stage of the file.
  for (int64_t limit : {0, 5, 8, 20, 100, 30000}) {
    SCOPED_TRACE(limit);
    testutil::FullDiskStream s(limit);
    std::atomic<bool> failed{false};
    TProgressRec p;
    p.Aborting = &failed;
    TIOParamsVals q;
    EXPECT_EQ(WriteTiffStream(s, false, b, p, q), 0);
    EXPECT_TRUE(failed);
  }

  TIEBitmap empty;
  // An empty bitmap writes no page and is reported as aborted.
  const Written w = WritePage(empty);
  EXPECT_EQ(w.pages, 0);
  EXPECT_TRUE(w.aborted);
}

TEST(TiffWritePages, MetadataTags) {
  // A minimal 132-byte ICC header: the size 132 in its first field, the colour space "RGB " at 16
  // and the "acsp" signature at 36.
  std::vector<uint8_t> icc(132, 0);
  icc[3] = 132;
  std::memcpy(icc.data() + 16, "RGB ", 4);
  std::memcpy(icc.data() + 36, "acsp", 4);
  // "Photoshop 3.0", a resource 0x0404 with two IPTC records, and another resource.
  const std::vector<uint8_t> iptc = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 120, 0, 3, 'a', 'b', 'c'};
  std::vector<uint8_t> app13 = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  const size_t resourcesAt = app13.size();
  // Each resource is "8BIM", a 2-byte id, two zero bytes, a 4-byte length, the data, and a pad
  // byte after odd-sized data.
  auto resource = [&](int id, const std::vector<uint8_t>& data) {
    for (char c : std::string("8BIM")) app13.push_back(uint8_t(c));
    Put16BE(app13, id);
    app13.insert(app13.end(), {0, 0});
    Put32BE(app13, uint32_t(data.size()));
    app13.insert(app13.end(), data.begin(), data.end());
    if (data.size() % 2) app13.push_back(0);
  };
  resource(0x03ED, {0, 0x48, 0, 0, 0, 1, 0, 1});
  resource(0x0404, iptc);
  const auto set = [&](TIOParamsVals& p) {
    p.InputICCProfile.Raw = icc;
    p.XmpText = "<x:xmpmeta/>";
    p.IptcRecords = {app13};
  };

  TIEBitmap rgb;
  Gradient(rgb, 10, 4);
  const Written w = WritePage(rgb, set);
  ASSERT_TRUE(w.file.ok);
  const TiffIfd& d = w.file.ifds[0];
  ASSERT_TRUE(d.Has(34675));
  EXPECT_EQ(d.Find(34675)->raw, icc);
  EXPECT_EQ(d.Find(34675)->type, 7);
  EXPECT_EQ(std::string(d.Find(700)->raw.begin(), d.Find(700)->raw.end()), "<x:xmpmeta/>");
  ASSERT_TRUE(d.Has(33723));
  EXPECT_EQ(d.Find(33723)->count, 4u);  // 15 bytes in whole longs
  std::vector<uint8_t> padded = iptc;
  padded.push_back(0);
  // The raw value keeps the pad byte, so the 15 IPTC bytes become 16.
  EXPECT_EQ(d.Find(33723)->raw, padded);
  // Tag 34377 holds the resources without the "Photoshop 3.0" prefix and its zero.
  EXPECT_EQ(d.Find(34377)->raw, std::vector<uint8_t>(app13.begin() + ptrdiff_t(resourcesAt), app13.end()));

  // An RGB profile does not describe a two-level page; a suppressed one is not written.
  TIEBitmap mono;
  Checks(mono, 10, 4);
  const Written m = WritePage(mono, [&](TIOParamsVals& p) {
    set(p);
    // A two-level page: 1 bit, 1 sample.
    p.BitsPerSample = p.SamplesPerPixel = 1;
  });
  EXPECT_FALSE(m.file.ifds[0].Has(34675));
  const Written s = WritePage(rgb, [&](TIOParamsVals& p) {
    set(p);
    p.InputICCProfile.Suppress = true;
  });
  EXPECT_FALSE(s.file.ifds[0].Has(34675));
}

TEST(TiffWritePages, ExifFieldsAndDirectories) {
  TIEBitmap b;
  Gradient(b, 10, 4);
  const std::vector<uint8_t> block = ExifBlock();
  const Written w = WritePage(b, [&](TIOParamsVals& p) {
    ASSERT_TRUE(IEParseExif(block.data(), block.size(), p.Exif));
    p.Exif.Raw = block;
    p.Exif.HasData = true;
    // The EXIF resolution of 72 is what tag 282 gets, over the 300 dpi set below.
    p.Exif.XResolution = 72;
    p.Exif.YResolution = 72;
    p.SetDpi(300, 300);
  });
  ASSERT_TRUE(w.file.ok);
  const TiffIfd& d = w.file.ifds[0];
  EXPECT_EQ(std::string(d.Find(271)->raw.begin(), d.Find(271)->raw.end()), std::string("Canon", 6));
  EXPECT_EQ(std::string(d.Find(305)->raw.begin(), d.Find(305)->raw.end()), std::string("Tool", 5));
  EXPECT_EQ(d.Get(274), 6u);
  EXPECT_EQ(d.Get(282), 72u);
  ASSERT_TRUE(d.Has(34665));
  // The EXIF directory, copied into little-endian order.
  const TiffFile& f = w.file;
  // Tag 34665 points at the copied EXIF directory: 3 entries, the first being ExposureTime, with
  // its rational at the offset in its value field (entry start + 8).
  const uint32_t exif = uint32_t(d.Get(34665));
  EXPECT_EQ(exif % 2, 0u);
  EXPECT_EQ(f.U(exif, 2), 3u);
  EXPECT_EQ(f.U(exif + 2, 2), 33434u);
  const uint32_t exposure = uint32_t(f.U(exif + 2 + 8, 4));
  EXPECT_EQ(f.U(exposure, 4), 1u);
  EXPECT_EQ(f.U(exposure + 4, 4), 250u);
  // The third entry, 24 bytes in, points at the interoperability directory.
  EXPECT_EQ(f.U(exif + 2 + 24, 2), 40965u);
  const uint32_t interop = uint32_t(f.U(exif + 2 + 24 + 8, 4));
  EXPECT_EQ(f.U(interop + 2, 2), 1u);
  // Its single entry keeps "R98" in the value field, 2 + 8 bytes into the directory.
  EXPECT_EQ(std::string(f.bytes.begin() + interop + 10, f.bytes.begin() + interop + 13), "R98");

  // An independent reader finds the EXIF directory's values.
  TempDir tmp;
  WriteAll(tmp.file("exif.tif"), w.bytes);
  std::string out;
  ASSERT_EQ(testutil::Run("/usr/bin/python3 -c " +
                              Shell("import sys\nfrom PIL import Image\ne = Image.open(sys.argv[1]).getexif()\n"
                                    "x = e.get_ifd(0x8769)\nprint(e[271], e[274], float(x[33434]), x[36867])") +
                              " " + Shell(tmp.file("exif.tif")),
                          &out),
            0);
  // 1/250 prints as 0.004, and DateTimeOriginal keeps its text.
  EXPECT_EQ(out, "Canon 6 0.004 2021:02:03 04:05:06\n");
}
