// TIFF reader: the file structure (byte orders, BigTIFF, the IFD chain, sub-IFDs, tiles), the
// params a page gives, and the files it must refuse.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "imaging/codecs/tiff/tiffread_stream.h"
#include "imaging/core/globals.h"
#include "tests/codecs/tiff/tiffread_testutil.h"
#include "tests/testutil.h"

using namespace tifftest;
namespace fs = std::filesystem;

namespace {

// 8-bit RGB pixels whose value tells where they are.
std::vector<uint8_t> RgbRows(int w, int y0, int rows) {
  std::vector<uint8_t> v;
  for (int y = y0; y < y0 + rows; ++y)
    for (int x = 0; x < w; ++x) v.insert(v.end(), {uint8_t(x * 10), uint8_t(y * 10), uint8_t(x + y)});
  return v;
}

Page& RgbPage(Builder& b, int w, int h, int rps) {
  Page& p = b.AddPage().Basic(uint32_t(w), uint32_t(h), 8, 3, 2).Set(278, SHORT, {uint64_t(rps)});
  for (int y = 0; y < h; y += rps) p.chunks.push_back(RgbRows(w, y, std::min(rps, h - y)));
  return p;
}

void ExpectRgbPixels(TIEBitmap& bmp, int w, int h) {
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  ASSERT_EQ(bmp.Width(), w);
  ASSERT_EQ(bmp.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      ASSERT_EQ(c.r, x * 10) << x << "," << y;
      ASSERT_EQ(c.g, y * 10) << x << "," << y;
      ASSERT_EQ(c.b, x + y) << x << "," << y;
    }
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

}  // namespace

// The same page in both byte orders, classic and BigTIFF, reads alike.
TEST(TiffReadStructure, ByteOrdersAndBigTiffReadAlike) {
  for (bool big : {false, true})
    for (bool bigTiff : {false, true}) {
      SCOPED_TRACE(std::string(big ? "MM" : "II") + (bigTiff ? " BigTIFF" : " classic"));
      Builder b;
      b.bigEndian = big;
      b.bigTiff = bigTiff;
      RgbPage(b, 5, 7, 3).Set(282, RATIONAL, {150, 1}).Set(283, RATIONAL, {75, 1}).Text(270, "twins");
      Loaded l;
      Load(l, b.Build());
      ASSERT_TRUE(l.ok);
      ExpectRgbPixels(l.bmp(), 5, 7);
      EXPECT_EQ(l.io.Params.ImageCount, 1);
      EXPECT_EQ(l.io.Params.DpiX, 150);
      EXPECT_EQ(l.io.Params.DpiY, 75);
      EXPECT_EQ(l.io.Params.TiffImageDescription, "twins");
    }
}

// Pages are counted through the whole chain, chains that loop back are counted once, and a page
// beyond the last fails while the count stays.
TEST(TiffReadStructure, ImageIndexAndCountThroughTheChain) {
  struct Case {
    int pages, loopTo, index;
    bool ok;
    int count;
  } cases[] = {
      {3, -1, 0, true, 3}, {3, -1, 2, true, 3}, {3, -1, 3, false, 3}, {3, -1, -1, false, 3},
      {2, 0, 1, true, 2},  // second page points back at the first
      {3, 1, 2, true, 3},  // last page points back at the middle one
      {1, 0, 0, true, 1},  // a page whose next IFD is itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, loop to " << c.loopTo << ", index " << c.index);
    Builder b;
    b.loopTo = c.loopTo;
    for (int i = 0; i < c.pages; ++i) RgbPage(b, 2 + i, 3, 3);
    Loaded l;
    l.io.Params.SetImageIndex(c.index);
    Load(l, b.Build());
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(l.io.Params.ImageCount, c.count);
    if (c.ok) ExpectRgbPixels(l.bmp(), 2 + c.index, 3);
    TIEMemoryStream ms;
    const auto bytes = b.Build();
    TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(TiffPageCount(s), c.count);
  }
}

// The sub-IFDs of corpus pages: the page's own image, or the one TiffSubIndex picks.
TEST(TiffReadStructure, SubIfdsAreReadByTiffSubIndex) {
  struct Case {
    const char* file;
    int index, sub;
    int width;  // 0: refused
  } cases[] = {
      {"child_ifd.tiff", 0, -1, 32},  {"child_ifd.tiff", 0, 0, 16},  {"child_ifd.tiff", 0, 1, 8},
      {"child_ifd.tiff", 0, 2, 0},    {"tiff_with_subifd_chain.tif", 0, 1, 512},
      {"tiff_with_subifd_chain.tif", 1, 0, 256}, {"tiff_with_subifd_chain.tif", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " page " << c.index << " sub " << c.sub);
    TImageIO io;
    io.Params.SetImageIndex(c.index);
    io.Params.TiffSubIndex = c.sub;
    const bool ok = io.LoadFile((testutil::CorpusDir() / "tiff" / c.file).string());
    EXPECT_EQ(ok, c.width > 0);
    if (c.width > 0) {
      EXPECT_EQ(io.IEBitmap()->Width(), c.width);
    }
  }
}

// One tile of a tiled page read on its own.
TEST(TiffReadStructure, TileIndexReadsOneTile) {
  Builder b;
  Page& p = b.AddPage().Basic(20, 20, 8, 1, 1).Set(322, SHORT, {16}).Set(323, SHORT, {16});
  p.tiled = true;
  for (int t = 0; t < 4; ++t) p.chunks.push_back(std::vector<uint8_t>(256, uint8_t(40 * (t + 1))));
  for (int t = -1; t < 4; ++t) {
    Loaded l;
    l.io.Params.TiffTileIndex = t;
    l.io.NativePixelFormat = true;
    Load(l, b.Build());
    ASSERT_TRUE(l.ok);
    if (t < 0) {
      ASSERT_EQ(l.bmp().Width(), 20);
      EXPECT_EQ(l.bmp().Scanline(19)[19], 160);  // bottom right: the fourth tile, clipped
      EXPECT_EQ(l.bmp().Scanline(0)[16], 80);
      continue;
    }
    ASSERT_EQ(l.bmp().Width(), 16);
    EXPECT_EQ(l.bmp().Scanline(15)[15], 40 * (t + 1));
  }
}

// Resolution by unit, positions, texts, page numbers and the codes of the compression and
// photometric tags.
TEST(TiffReadStructure, PageTagsFillTheParams) {
  struct Case {
    uint64_t unit, xNum, xDen;
    int dpi;
  } res[] = {{3, 11811, 100, 300}, {2, 72, 1, 72}, {1, 96, 1, 96}, {2, 0, 1, 300}, {3, 1, 1000, 300}, {2, 601, 2, 300}};
  for (const auto& c : res) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " " << c.xNum << "/" << c.xDen);
    Builder b;
    RgbPage(b, 2, 2, 2).Set(296, SHORT, {c.unit}).Set(282, RATIONAL, {c.xNum, c.xDen}).Set(283, RATIONAL, {c.xNum, c.xDen});
    Loaded l;
    Load(l, b.Build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.io.Params.DpiX, c.dpi);
    EXPECT_EQ(l.io.Params.DpiY, c.dpi);
  }

  Builder b;
  RgbPage(b, 2, 2, 2)
      .Text(269, "doc")
      .Text(285, "page")
      .Set(297, SHORT, {2, 5})
      .Set(254, LONG, {2})
      .Set(274, SHORT, {6})
      .Set(296, SHORT, {3})
      .Set(286, RATIONAL, {5, 2})
      .Set(287, RATIONAL, {10, 1})
      .Set(284, SHORT, {1});
  Loaded l;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
  const TIOParamsVals& p = l.io.Params;
  EXPECT_EQ(p.TiffDocumentName, "doc");
  EXPECT_EQ(p.TiffPageName, "page");
  EXPECT_EQ(p.TiffPageNumber, 2);
  EXPECT_EQ(p.TiffPageCount, 5);
  EXPECT_EQ(p.TiffNewSubfileType, 2);
  EXPECT_EQ(p.Orientation, 6);
  EXPECT_EQ(p.TiffXPos, 6);   // 2.5 cm
  EXPECT_EQ(p.TiffYPos, 25);  // 10 cm
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(l.bmp().Width(), 2);  // AdjustOrientation is off: the pixels stay as stored

  struct Code {
    uint64_t compression, t4;
    int code;
  } codes[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {3, 1, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6},
               {7, 0, 7}, {32773, 0, 8}, {32946, 0, 9}, {8, 0, 10}, {34676, 0, 11}};
  for (const Code& c : codes) {
    Builder cb;
    RgbPage(cb, 2, 2, 2).Set(259, SHORT, {c.compression}).Set(292, LONG, {c.t4});
    testutil::TempDir tmp;
    const auto bytes = cb.Build();
    std::ofstream(tmp.file("c.tif"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    TImageIO io;
    io.ReadFileParams(tmp.file("c.tif"));
    EXPECT_EQ(io.Params.TiffCompression, c.code) << "compression " << c.compression;
    EXPECT_EQ(io.Params.FileType, ioTIFF);
  }
  struct Photo {
    uint64_t tag;
    int code;
  } photos[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {8, 7}};
  for (const Photo& ph : photos) {
    Builder pb;
    RgbPage(pb, 2, 2, 2).Set(262, SHORT, {ph.tag});
    TIEMemoryStream ms;
    const auto bytes = pb.Build();
    TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIOParamsVals params;
    TIEBitmap bmp;
    std::atomic<bool> abort{false};
    TProgressRec prog;
    prog.Aborting = &abort;
    TTiffReadOptions opt;
    opt.HeaderOnly = true;
    ReadTiffStream(bmp, s, params, prog, opt);
    EXPECT_FALSE(abort);
    EXPECT_EQ(params.TiffPhotometric, ph.code) << "photometric " << ph.tag;
    EXPECT_TRUE(bmp.IsEmpty());  // parameters only
  }
}

// Orientation to normal on request, with the size following the turn.
TEST(TiffReadStructure, AdjustOrientationTurnsThePage) {
  Builder b;
  RgbPage(b, 5, 7, 7).Set(274, SHORT, {6});
  Loaded l;
  l.io.Params.AdjustOrientation = true;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bmp().Width(), 7);
  EXPECT_EQ(l.bmp().Height(), 5);
  EXPECT_EQ(l.io.Params.Orientation, 1);
  EXPECT_EQ(l.io.Params.Width, 7);
  // Orientation 6: the stored first row becomes the right column, top to bottom.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(l.bmp().GetPixelRGB(6, x).r, x * 10);
}

// Files the reader refuses: broken structure, or pages it cannot decode. None crashes.
TEST(TiffReadStructure, RefusedFiles) {
  auto base = [] {
    Builder b;
    RgbPage(b, 4, 4, 4);
    return b.Build();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto v = base();
    v[0] = 'X';
    cases.push_back({"byte-order mark", v});
  }
  {
    auto v = base();
    v[4] = 0xFF, v[5] = 0xFF, v[6] = 0, v[7] = 0;
    cases.push_back({"first IFD beyond the end", v});
  }
  {
    auto v = base();
    std::memset(&v[4], 0, 4);
    cases.push_back({"first IFD offset 0", v});
  }
  {
    Builder b;
    b.bigTiff = true;
    RgbPage(b, 4, 4, 4);
    auto v = b.Build();
    v[4] = 4;
    cases.push_back({"BigTIFF offset size", v});
  }
  {
    Builder b;
    b.AddPage().Basic(4, 4, 8, 3, 2).Set(258, SHORT, {8, 8, 16}).chunks.push_back(RgbRows(4, 0, 4));
    cases.push_back({"unequal BitsPerSample", b.Build()});
  }
  {
    Builder b;
    b.AddPage().Basic(4, 4, 8, 3, 2);
    cases.push_back({"no StripOffsets", b.Build()});
  }
  {
    Builder b;
    b.AddPage().Basic(0, 4, 8, 3, 2).chunks.push_back(RgbRows(4, 0, 4));
    cases.push_back({"zero width", b.Build()});
  }
  {
    Builder b;
    b.AddPage().Basic(4, 4, 8, 3, 2, 34712).chunks.push_back(RgbRows(4, 0, 4));
    cases.push_back({"unknown compression", b.Build()});
  }
  {
    Builder b;
    b.AddPage().Basic(4, 4, 8, 1, 32844).chunks.push_back(std::vector<uint8_t>(16));
    cases.push_back({"unknown photometric", b.Build()});
  }
  {
    // 60000 x 60000 RGB pixels claimed by a file of a few hundred bytes.
    Builder b;
    b.AddPage().Basic(60000, 60000, 8, 3, 2).chunks.push_back(RgbRows(4, 0, 4));
    cases.push_back({"size the data cannot back", b.Build()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    Load(l, c.bytes);
    EXPECT_FALSE(l.ok);
    // Nothing the file cannot fill was allocated on the way.
    EXPECT_LT(int64_t(l.bmp().Width()) * l.bmp().Height(), int64_t(1) << 20);
  }
}

// A file cut inside its strip keeps the rows that are there; the rest stay blank.
TEST(TiffReadStructure, TruncatedStripKeepsWhatWasRead) {
  Builder b;
  b.dataLast = true;
  RgbPage(b, 4, 6, 6);
  std::vector<uint8_t> v = b.Build();
  v.resize(v.size() - 4 * 3 * 3 - 6);  // two and a half rows left
  Loaded l;
  Load(l, v);
  ASSERT_TRUE(l.ok);
  TIEBitmap& bmp = l.bmp();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.GetPixelRGB(x, y).r, x * 10);
  EXPECT_EQ(bmp.GetPixelRGB(1, 2).r, 10);  // the half row that is there
  EXPECT_EQ(bmp.GetPixelRGB(3, 2).r, 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.GetPixelRGB(x, 5).r, 0);
}

// Deflate strips with the horizontal predictor, for 8-bit RGB and 16-bit gray, give back the
// values before differencing.
TEST(TiffReadStructure, DeflateWithHorizontalPredictor) {
  const int w = 6, h = 3;
  std::vector<uint8_t> rgb = RgbRows(w, 0, h), diff = rgb;
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x > 0; --x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t((y * w + x) * 3 + c);
        diff[i] = uint8_t(rgb[i] - rgb[i - 3]);
      }
  Builder b;
  Page& p = b.AddPage().Basic(w, h, 8, 3, 2, 8).Set(317, SHORT, {2});
  p.chunks.push_back(Deflate(diff));
  Loaded l;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
  ExpectRgbPixels(l.bmp(), w, h);

  for (bool big : {false, true}) {
    const uint16_t gray[4] = {1000, 65000, 300, 40000};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) {
      const uint16_t d = uint16_t(gray[i] - (i ? gray[i - 1] : 0));
      bytes.push_back(uint8_t(big ? d >> 8 : d));
      bytes.push_back(uint8_t(big ? d : d >> 8));
    }
    Builder g;
    g.bigEndian = big;
    g.AddPage().Basic(4, 1, 16, 1, 1, 32946).Set(317, SHORT, {2}).chunks.push_back(Deflate(bytes));
    Loaded lg;
    lg.io.NativePixelFormat = true;
    Load(lg, g.Build());
    ASSERT_TRUE(lg.ok);
    ASSERT_EQ(lg.bmp().PixelFormat(), ie16g);
    const uint16_t* row = reinterpret_cast<const uint16_t*>(lg.bmp().Scanline(0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(row[i], gray[i]) << (big ? "MM " : "II ") << i;
  }
}

// The page's EXIF and GPS directories become an EXIF block that holds the same fields, as PIL
// reads them from the file and from the block.
TEST(TiffReadStructure, ExifAndGpsDirectoriesBecomeAnExifBlock) {
  if (!testutil::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no python3 with PIL";
  const auto file = (testutil::CorpusDir() / "tiff" / "custom_dir_EXIF_GPS.tiff").string();
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(file));
  const TIEExifData& exif = io.Params.Exif;
  ASSERT_TRUE(exif.HasData);
  ASSERT_GT(exif.Raw.size(), 6u);
  EXPECT_EQ(std::string(exif.Raw.begin(), exif.Raw.begin() + 6), std::string("Exif\0\0", 6));
  testutil::TempDir tmp;
  std::ofstream(tmp.file("block"), std::ios::binary).write(reinterpret_cast<const char*>(exif.Raw.data()), long(exif.Raw.size()));
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "orig = Image.open(sys.argv[1]).getexif()\n"
      "blk = Image.Exif()\n"
      "blk.load(open(sys.argv[2], 'rb').read())\n"
      "for ifd in (0x8769, 0x8825):\n"
      "    a, b = dict(orig.get_ifd(ifd)), dict(blk.get_ifd(ifd))\n"
      "    print(len(a), len(b), a == b)\n";
  std::ofstream(tmp.file("cmp.py")) << script;
  std::string out;
  ASSERT_EQ(testutil::Run("/usr/bin/python3 " + testutil::Shell(tmp.file("cmp.py")) + " " + testutil::Shell(file) + " " +
                              testutil::Shell(tmp.file("block")),
                          &out),
            0);
  EXPECT_EQ(out, "81 81 True\n15 15 True\n");
}

// An EXIF field without values (count 0) keeps its entry in the block, with an empty value.
TEST(TiffReadStructure, EmptyExifFieldKeepsItsEntry) {
  Builder b;
  // Strip data at offset 8 (two gray pixels), the EXIF directory right after it at 10: one
  // UserComment entry of count 0.
  std::vector<uint8_t> exif = {1, 0, 0x86, 0x92, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Page& p = b.AddPage().Basic(2, 1, 8, 1, 1).Set(278, LONG, {1}).Set(34665, LONG, {10});
  p.chunks.push_back({10, 200});
  p.chunks.push_back(exif);
  Loaded l;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
  const std::vector<uint8_t>& raw = l.io.Params.Exif.Raw;
  const uint8_t entry[8] = {0x86, 0x92, 7, 0, 0, 0, 0, 0};
  EXPECT_NE(std::search(raw.begin(), raw.end(), entry, entry + 8), raw.end());
}

// Strips coded by the shared coders: PackBits packets crossing rows (the 0x80 byte skipped), and
// LZW of 8-bit RGB with the horizontal predictor.
TEST(TiffReadStructure, PackBitsAndLzwStrips) {
  {
    Builder b;
    // Rows of 3 bytes: A A A | A B C, coded as a run of four A, a no-op byte and a literal B C.
    b.AddPage().Basic(3, 2, 8, 1, 1, 32773).chunks.push_back({0xFD, 'A', 0x80, 0x01, 'B', 'C'});
    Loaded l;
    l.io.NativePixelFormat = true;
    Load(l, b.Build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.bmp().Scanline(0)), 3), "AAA");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.bmp().Scanline(1)), 3), "ABC");
  }
  const TIETiffLzwEncodeProc encode = IEGlobalSettings().TiffLzwEncode;
  ASSERT_NE(encode, nullptr);
  const int w = 7, h = 4;
  std::vector<uint8_t> rgb = RgbRows(w, 0, h), diff = rgb;
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x > 0; --x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t((y * w + x) * 3 + c);
        diff[i] = uint8_t(rgb[i] - rgb[i - 3]);
      }
  std::vector<uint8_t> coded;
  encode(diff.data(), int64_t(diff.size()), coded);
  Builder b;
  b.AddPage().Basic(w, h, 8, 3, 2, 5).Set(317, SHORT, {2}).chunks.push_back(coded);
  Loaded l;
  Load(l, b.Build());
  ASSERT_TRUE(l.ok);
  ExpectRgbPixels(l.bmp(), w, h);
  EXPECT_EQ(l.io.Params.TiffCompression, 5);
}

// A Group 4 page with black-is-zero: the runs the fax data codes as white are the zero pixels,
// black on that page (as the reference library shows them).
TEST(TiffReadStructure, FaxPagesFollowTheirPhotometric) {
  const fs::path src = testutil::CorpusDir() / "tiff" / "bw-gopher_ccittGroup4.tiff";
  TImageIO white, black;
  ASSERT_TRUE(white.LoadFile(src.string()));
  ASSERT_EQ(white.IEBitmap()->PixelFormat(), ie1g);
  // The same file with its photometric switched from white-is-zero to black-is-zero.
  std::ifstream in(src, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes[0], 'I');
  const uint32_t ifd = uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
  const int n = bytes[ifd] | bytes[ifd + 1] << 8;
  bool patched = false;
  for (int i = 0; i < n; ++i) {
    uint8_t* e = &bytes[ifd + 2 + 12 * size_t(i)];
    if ((e[0] | e[1] << 8) == 262) e[8] = 1, patched = true;
  }
  ASSERT_TRUE(patched);
  ASSERT_TRUE(black.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), ioTIFF));
  TIEBitmap &a = *white.IEBitmap(), &b = *black.IEBitmap();
  ASSERT_EQ(b.Width(), a.Width());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < (a.Width() + 7) / 8; ++x) {
      const uint8_t mask = uint8_t(x == a.Width() / 8 ? 0xFF << (8 - a.Width() % 8) : 0xFF);
      ASSERT_EQ((a.Scanline(y)[x] ^ 0xFF) & mask, b.Scanline(y)[x] & mask) << x << "," << y;
    }
}

// The reader's own options: a TIFF inside another stream, alpha left out, small previews only.
TEST(TiffReadStructure, ReaderOptions) {
  Builder rgba;
  Page& p = rgba.AddPage().Basic(5, 7, 8, 4, 2);
  std::vector<uint8_t> px;
  for (int i = 0; i < 35; ++i) px.insert(px.end(), {uint8_t(i), 2, 3, 128});
  p.chunks.push_back(px);
  const std::vector<uint8_t> tiff = rgba.Build();

  auto read = [&](const std::vector<uint8_t>& bytes, int64_t at, const TTiffReadOptions& opt, TIEBitmap& bmp) {
    TIEMemoryStream s(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(at);
    TIOParamsVals params;
    std::atomic<bool> abort{false};
    TProgressRec prog;
    prog.Aborting = &abort;
    ReadTiffStream(bmp, s, params, prog, opt);
    return !abort;
  };
  TTiffReadOptions opt;
  TIEBitmap plain;
  ASSERT_TRUE(read(tiff, 0, opt, plain));
  ASSERT_TRUE(plain.HasAlphaChannel());
  EXPECT_EQ(plain.AlphaChannel()->Scanline(0)[0], 128);

  opt.IgnoreAlpha = true;
  TIEBitmap noAlpha;
  ASSERT_TRUE(read(tiff, 0, opt, noAlpha));
  EXPECT_FALSE(noAlpha.HasAlphaChannel());
  EXPECT_EQ(noAlpha.GetPixelRGB(4, 0).r, 4);

  std::vector<uint8_t> wrapped(100, 0xEE);
  wrapped.insert(wrapped.end(), tiff.begin(), tiff.end());
  opt.Embedded = true;
  TIEBitmap inner;
  ASSERT_TRUE(read(wrapped, 100, opt, inner));
  EXPECT_EQ(inner.GetPixelRGB(3, 1).r, 8);
  opt.Embedded = false;
  EXPECT_FALSE(read(wrapped, 100, opt, inner));

  opt.SmallPreview = true;
  TIEBitmap preview;
  EXPECT_TRUE(read(tiff, 0, opt, preview));
  Builder big;
  RgbPage(big, 401, 2, 2);
  EXPECT_FALSE(read(big.Build(), 0, opt, preview));
}

// Embedded colour profiles and XMP packets go to the params; the profile also to the bitmap.
TEST(TiffReadStructure, ProfilesAndXmpReachTheParams) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFile((testutil::CorpusDir() / "tiff" / "lzw-rgba-padded-icc.tif").string()));
  EXPECT_TRUE(io.Params.InputICCProfile.IsValid());
  EXPECT_EQ(io.IEBitmap()->ColorProfile.Raw, io.Params.InputICCProfile.Raw);
  TImageIO xmp;
  ASSERT_TRUE(xmp.LoadFile((testutil::CorpusDir() / "tiff" / "l1_xmp.tiff").string()));
  EXPECT_NE(xmp.Params.XmpText.find("x:xmpmeta"), std::string::npos);
  // The next file read without a profile leaves none behind.
  ASSERT_TRUE(io.LoadFile((testutil::CorpusDir() / "tiff" / "rgb-3c-8b.tiff").string()));
  EXPECT_TRUE(io.IEBitmap()->ColorProfile.Empty());
}
