#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codecs/pcx/pcx.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/pcx/reference_decoders.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pcxtga;

namespace {

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An 8-bit picture of a few colours whose look depends on seed.
void Page(TIEBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = (x + y * 3 + seed) % 7;
      b.SetPixelRGB(x, y, TRGB{uint8_t(k * 30 + seed), uint8_t(200 - k * 20), uint8_t(seed * 40)});
    }
}

std::vector<uint8_t> Pcx(TIEBitmap& b) {
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  TIEMemoryStream ms;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  WritePcxStream(ms, b, p, prog);
  EXPECT_FALSE(aborting);
  return ms.Bytes();
}

// A container whose table lists the pages in the given order; the pages are stored in reverse.
std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> d(4 + 4 * (pages.size() + 1), 0);
  Put32(d, 0, kDcxMagic);
  for (size_t i = pages.size(); i-- > 0;) {
    Put32(d, 4 + 4 * i, uint32_t(d.size()));
    d.insert(d.end(), pages[i].begin(), pages[i].end());
  }
  return d;
}

// Every page of a DCX held in memory.
std::vector<RefImage> Pages(const std::vector<uint8_t>& dcx) {
  std::vector<RefImage> out;
  for (int i = 0;; ++i) {
    TImageIO io;
    io.Params.SetImageIndex(i);
    EXPECT_TRUE(io.LoadFromBuffer(dcx.data(), int64_t(dcx.size()), ioDCX));
    if (io.Params.ImageIndex != i) break;
    out.push_back(ToRGB(*io.IEBitmap()));
  }
  return out;
}

void SaveDcx(TIEMemoryStream& ms, TIEBitmap& b, int index, bool expectOk = true) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 1;
  io.Params.SetImageIndex(index);
  io.SaveToStream(ms, ioDCX);
  EXPECT_EQ(io.Aborting.load(), !expectOk);
}

}  // namespace

TEST(DcxRead, PageIndexIsClampedAndPagesCounted) {
  TIEBitmap a, b, c;
  Page(a, 3, 2, 1);
  Page(b, 4, 3, 2);
  Page(c, 5, 4, 3);
  // Each page is 8-bit: its palette is found at the end of the page, not of the file.
  const auto dcx = Container({Pcx(a), Pcx(b), Pcx(c)});
  {
    TIEMemoryStream ms(dcx.data(), int64_t(dcx.size()));
    EXPECT_EQ(DetectStreamType(ms), ioDCX);
    EXPECT_EQ(DcxPageCount(ms), 3);
  }
  struct Case {
    int index, page;
    TIEBitmap* image;
  } cases[] = {{5, 2, &c}, {-3, 0, &a}, {1, 1, &b}, {0, 0, &a}};
  for (const Case& k : cases) {
    TImageIO io;
    io.Params.SetImageIndex(k.index);
    ASSERT_TRUE(io.LoadFromBuffer(dcx.data(), int64_t(dcx.size()), ioDCX)) << k.index;
    EXPECT_EQ(io.Params.ImageIndex, k.page);
    EXPECT_EQ(io.Params.ImageCount, 3);
    EXPECT_EQ(Diff(ToRGB(*io.IEBitmap()), ToRGB(*k.image)), 0) << k.index;
  }
}

TEST(DcxRead, RefusesBrokenContainers) {
  TIEBitmap a;
  Page(a, 3, 2, 1);
  const auto good = Container({Pcx(a)});
  auto badMagic = good, beyond = good, noPages = good, notPcx = good;
  badMagic[0] ^= 1;
  Put32(beyond, 4, uint32_t(good.size()));
  Put32(noPages, 4, 0);
  Put32(notPcx, 4, 2);
  for (const auto* d : {&badMagic, &beyond, &noPages, &notPcx}) {
    TImageIO io;
    EXPECT_FALSE(io.LoadFromBuffer(d->data(), int64_t(d->size()), ioDCX));
  }
}

TEST(DcxWrite, BuildsAndExtendsContainers) {
  TIEBitmap a, b, c, d;
  Page(a, 6, 2, 1);
  Page(b, 3, 5, 2);
  Page(c, 4, 4, 3);
  Page(d, 2, 2, 4);
  TIEMemoryStream ms;
  SaveDcx(ms, a, 0);  // an empty stream becomes a container
  SaveDcx(ms, b, 0);  // before the first page
  SaveDcx(ms, c, 9);  // past the pages: appended
  SaveDcx(ms, d, 1);
  const auto pages = Pages(ms.Bytes());
  ASSERT_EQ(pages.size(), 4u);
  TIEBitmap* expected[] = {&b, &d, &a, &c};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Diff(pages[i], ToRGB(*expected[i])), 0) << i;

  // Anything else in the stream stays untouched.
  const std::vector<uint8_t> other = {137, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0};
  TIEMemoryStream png{std::vector<uint8_t>(other)};
  SaveDcx(png, a, 0, false);
  EXPECT_EQ(png.Bytes(), other);
}

// A container with a full 1024-entry table grows a page but shrinks overall: the new page still
// ends the data, so its trailing palette is found.
TEST(DcxWrite, ShorterRewriteLeavesNoStaleBytes) {
  const auto path = CorpusDir() / "dcx" / "graphicsmagick_3page_mixed.dcx";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4100u);
  const auto before = Pages(bytes);
  ASSERT_EQ(before.size(), 3u);
  TIEBitmap small;
  Page(small, 9, 7, 5);
  TIEMemoryStream ms{std::vector<uint8_t>(bytes)};
  SaveDcx(ms, small, 3);
  EXPECT_EQ(ms.Bytes().size(), bytes.size());
  const auto after = Pages(ms.Bytes());
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Diff(after[i], before[i]), 0) << i;
  EXPECT_EQ(Diff(after[3], ToRGB(small)), 0);
}

// A DCX written to a file is one PCX page the references read.
TEST(DcxWrite, FileReadByReferences) {
  TempDir tmp;
  TIEBitmap a;
  Page(a, 17, 9, 6);
  TImageIO io;
  io.IEBitmap()->Assign(a);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 3;
  const std::string file = tmp.file("one.dcx");
  io.SaveFile(file);
  ASSERT_FALSE(io.Aborting);
  RefImage ref;
  ASSERT_TRUE(MagickDecode(file, 0, ref));
  EXPECT_EQ(Diff(ref, ToRGB(a)), 0);
  const auto pil = PilDecodeAll({fs::path(file)});
  ASSERT_EQ(pil.size(), 1u);
  EXPECT_EQ(Diff(pil.begin()->second, ToRGB(a)), 0);
  TImageIO back;
  back.ReadFileParams(file);
  EXPECT_EQ(back.Params.FileType, ioDCX);
  EXPECT_EQ(back.Params.ImageCount, 1);
}
