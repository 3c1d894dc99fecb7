#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One icon bitmap: 40-byte header (height doubled), palette, colour rows and mask rows as given.
std::vector<uint8_t> Dib(int w, int h, int bits, const std::vector<TRGB>& palette, const std::vector<uint8_t>& rows,
                         const std::vector<uint8_t>& mask, uint32_t pelsPerMeter = 0) {
  std::vector<uint8_t> d(40, 0);
  Put32(d, 0, 40);
  Put32(d, 4, uint32_t(w));
  Put32(d, 8, uint32_t(2 * h));
  Put16(d, 12, 1);
  Put16(d, 14, uint32_t(bits));
  Put32(d, 24, pelsPerMeter);
  Put32(d, 28, pelsPerMeter);
  for (const TRGB& c : palette) d.insert(d.end(), {c.b, c.g, c.r, 0});
  d.insert(d.end(), rows.begin(), rows.end());
  d.insert(d.end(), mask.begin(), mask.end());
  return d;
}

struct DirEntry {
  int width, height, colors, bitCount;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Icon(uint16_t type, const std::vector<DirEntry>& entries) {
  std::vector<uint8_t> d(6 + 16 * entries.size(), 0);
  Put16(d, 2, type);
  Put16(d, 4, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    const size_t at = 6 + 16 * i;
    d[at] = uint8_t(e.width);
    d[at + 1] = uint8_t(e.height);
    d[at + 2] = uint8_t(e.colors);
    Put16(d, at + 4, 1);
    Put16(d, at + 6, uint32_t(e.bitCount));
    Put32(d, at + 8, uint32_t(e.data.size()));
    Put32(d, at + 12, uint32_t(d.size()));
    d.insert(d.end(), e.data.begin(), e.data.end());
  }
  return d;
}

bool Load(TImageIO& io, const std::vector<uint8_t>& d, int index = 0) {
  io.Params.ImageIndex = index;
  return io.LoadFromBuffer(d.data(), int64_t(d.size()), ioICO);
}

int EntryCount(const fs::path& f) {
  const auto d = ReadAll(f);
  return d.size() >= 6 ? d[4] | (d[5] << 8) : 0;
}

// The entry as another decoder sees it (RGBA when it gives alpha): icoutils, else netpbm.
bool Reference(const fs::path& f, int index, const TempDir& tmp, RefImage& ref) {
  const std::string png = tmp.file("ref.png");
  fs::remove(png);
  if (Run("icotool -x -i " + std::to_string(index + 1) + " -o " + Shell(png) + " " + Shell(f.string()) +
          " 2>/dev/null") == 0 &&
      fs::exists(png) && DecodeWith("pngtopam -alphapam " + Shell(png) + " 2>/dev/null", ref))
    return true;
  return DecodeWith("winicontopam -image=" + std::to_string(index) + " " + Shell(f.string()) + " 2>/dev/null", ref);
}

// Largest colour difference over the pixels the reference shows, and largest alpha difference.
std::pair<int, int> Compare(TIEBitmap& ours, const RefImage& ref) {
  if (ours.Width() != ref.width || ours.Height() != ref.height) return {-1, -1};
  const RefImage rgb = ToRGB(ours);
  int colour = 0, alpha = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const size_t i = size_t(y) * ref.width + x;
      const int a = ref.channels == 4 ? ref.pixels[i * 4 + 3] : 255;
      const int oa = ours.HasAlphaChannel() ? ours.AlphaChannel()->Scanline(y)[x] : 255;
      alpha = std::max(alpha, std::abs(a - oa));
      if (a == 0) continue;  // a hidden pixel's colour is not the picture
      for (int c = 0; c < 3; ++c)
        colour = std::max(colour, std::abs(int(rgb.pixels[i * 3 + c]) - int(ref.pixels[i * ref.channels + c])));
    }
  return {colour, alpha};
}

}  // namespace

// Every entry of every corpus icon and cursor against icoutils or netpbm, alpha included.
TEST(IcoRead, CorpusMatchesReferenceDecoders) {
  TempDir tmp;
  int compared = 0;
  for (const char* folder : {"ico", "cur"}) {
    for (const auto& f : CorpusFiles(folder)) {
      const std::string name = f.filename().string();
      if (name == "mask_1.cur") continue;  // below: no reference reads it with its mask
      const int count = EntryCount(f);
      ASSERT_GT(count, 0) << name;
      for (int i = 0; i < count; ++i) {
        TImageIO io;
        io.Params.ImageIndex = i;
        ASSERT_TRUE(io.LoadFile(f.string(), std::string(folder) == "ico" ? ioICO : ioCUR)) << name << " #" << i;
        EXPECT_EQ(io.Params.ImageCount, count) << name;
        RefImage ref;
        ASSERT_TRUE(Reference(f, i, tmp, ref)) << name << " #" << i;
        const auto [colour, alpha] = Compare(*io.IEBitmap(), ref);
        EXPECT_EQ(colour, 0) << name << " #" << i;
        EXPECT_EQ(alpha, 0) << name << " #" << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 40);
}

// A 1 x 4 cursor whose directory understates its size: colours as PIL reads them, the mask by hand.
TEST(IcoRead, CursorWithWrongSizeField) {
  const fs::path f = CorpusDir() / "cur" / "mask_1.cur";
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(f.string(), ioCUR));
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 1);
  ASSERT_EQ(b.Height(), 4);
  const auto d = ReadAll(f);
  // Colour rows at 22 + 40 + 8, mask rows 16 bytes later, both bottom-up, 4 bytes each.
  for (int y = 0; y < 4; ++y) {
    const bool white = d[70 + 4 * (3 - y)] & 0x80, hidden = d[86 + 4 * (3 - y)] & 0x80;
    EXPECT_EQ(b.GetPixelRGB(0, y), white ? (TRGB{255, 255, 255}) : (TRGB{0, 0, 0})) << y;
    EXPECT_EQ(b.AlphaChannel()->Scanline(y)[0], hidden ? 0 : 255) << y;
  }
  if (HaveTool("/usr/bin/python3")) {
    RefImage pil;
    ASSERT_TRUE(DecodeWith("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1])."
                           "convert('RGB'); sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())\" " +
                               Shell(f.string()),
                           pil));
    EXPECT_EQ(MaxDiff(ToRGB(b), pil), 0);
  }
}

TEST(IcoRead, DirectoryFieldsAndEntrySelection) {
  // colors.ico: eight bitmaps of 8 and 32 bits around a 256 x 256 PNG.
  TImageIO io;
  io.Params.ImageIndex = 4;
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "ico" / "colors.ico").string(), ioICO));
  EXPECT_EQ(io.IEBitmap()->Width(), 256);
  EXPECT_EQ(io.Params.ImageCount, 10);
  ASSERT_EQ(io.Params.IcoSizes.size(), 10u);
  EXPECT_EQ(io.Params.IcoSizes[0].Width, 48);
  EXPECT_EQ(io.Params.IcoSizes[0].BitCount, 8);
  EXPECT_EQ(io.Params.IcoSizes[4].Width, 256);
  EXPECT_EQ(io.Params.IcoSizes[4].Height, 256);
  EXPECT_EQ(io.Params.IcoSizes[4].BitCount, 32);
  // Cursors keep hot spots where icons keep bit counts: the colour count decides, else 24.
  io.Params.ImageIndex = 0;
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "cur" / "icoutils_32x32_1bit.cur").string(), ioCUR));
  ASSERT_EQ(io.Params.IcoSizes.size(), 1u);
  EXPECT_EQ(io.Params.IcoSizes[0].BitCount, 1);
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "cur" / "hand.cur").string(), ioCUR));
  EXPECT_EQ(io.Params.IcoSizes[0].BitCount, 24);
  // An index outside the directory reads nothing, and says so.
  io.Params.ImageIndex = 1;
  EXPECT_FALSE(io.LoadFile((CorpusDir() / "cur" / "hand.cur").string(), ioCUR));
  io.Params.ImageIndex = -1;
  EXPECT_FALSE(io.LoadFile((CorpusDir() / "cur" / "hand.cur").string(), ioCUR));
}

// A PNG as the second entry is read by the PNG reader; a bitmap as the first keeps its mask.
TEST(IcoRead, MixedEntriesMasksAndResolution) {
  const auto pngIcon = ReadAll(CorpusDir() / "ico" / "png-32bpp-alpha.ico");
  const std::vector<uint8_t> png(pngIcon.begin() + 22, pngIcon.end());
  // 2 x 2, 8 bits: palette entries 0 red and 1 green; the mask hides the top-right pixel.
  const std::vector<uint8_t> rows = {0, 1, 0, 0, 1, 0, 0, 0};   // bottom row first, 4-byte rows
  const std::vector<uint8_t> mask = {0, 0, 0, 0, 0x40, 0, 0, 0};
  std::vector<TRGB> palette(256);
  palette[0] = TRGB{0, 0, 255};
  palette[1] = TRGB{0, 255, 0};
  const auto icon = Icon(1, {{2, 2, 0, 8, Dib(2, 2, 8, palette, rows, mask, 3780)}, {32, 32, 0, 32, png}});

  TImageIO io;
  ASSERT_TRUE(Load(io, icon, 1));
  TImageIO direct;
  ASSERT_TRUE(Load(direct, pngIcon, 0));
  EXPECT_EQ(MaxDiff(ToRGB(*io.IEBitmap()), ToRGB(*direct.IEBitmap())), 0);
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Params.ImageCount, 2);

  ASSERT_TRUE(Load(io, icon, 0));
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.GetPixelRGB(0, 1), (TRGB{0, 0, 255}));
  const uint8_t* top = b.AlphaChannel()->Scanline(0);
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[1], 0);
  EXPECT_EQ(b.AlphaChannel()->Scanline(1)[0], 255);
  EXPECT_EQ(io.Params.DpiX, 96);  // 3780 pixels per metre
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.BmpVersion, 1);  // the icon's header is no business of the BMP fields

  // 32 bits whose alpha is all 0 leave the AND mask in charge; an unset resolution is 300 dpi.
  const std::vector<uint8_t> px = {10, 20, 30, 0, 40, 50, 60, 0};
  const auto icon32 = Icon(1, {{2, 1, 0, 32, Dib(2, 1, 32, {}, px, {0x80, 0, 0, 0})}});
  ASSERT_TRUE(Load(io, icon32));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{40, 50, 60}));
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], 0);
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[1], 255);
  EXPECT_EQ(io.Params.DpiX, 300);
  // A real alpha channel wins over the mask.
  const std::vector<uint8_t> pxa = {10, 20, 30, 128, 40, 50, 60, 255};
  ASSERT_TRUE(Load(io, Icon(1, {{2, 1, 0, 32, Dib(2, 1, 32, {}, pxa, {0xC0, 0, 0, 0})}})));
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], 128);
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[1], 255);
  // 16-bit entries read as bitmaps do: five-bit channels span the byte (31 is 255, 3 is 25).
  ASSERT_TRUE(Load(io, Icon(1, {{2, 1, 0, 16, Dib(2, 1, 16, {}, {0xFF, 0x7F, 0x63, 0x0C}, {0, 0, 0, 0})}})));
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{25, 25, 25}));
}

TEST(IcoRead, BadDataIsRefused) {
  const std::vector<uint8_t> rows(8, 0), mask(8, 0);
  const auto good = Dib(2, 2, 8, std::vector<TRGB>(256), rows, mask);
  auto wrongDepth = good;
  Put16(wrongDepth, 14, 7);
  auto cut = good;
  cut.resize(good.size() - 12);  // colour rows missing
  auto beyond = Icon(1, {{2, 2, 0, 8, good}});
  Put32(beyond, 18, 1 << 30);  // data offset past the end
  const std::vector<std::vector<uint8_t>> refused = {
      Icon(1, {}),
      Icon(3, {{2, 2, 0, 8, good}}),
      Icon(1, {{2, 2, 0, 8, wrongDepth}}),
      Icon(1, {{2, 2, 0, 8, cut}}),
      Icon(1, {{0, 0, 0, 8, std::vector<uint8_t>(10, 0)}}),
      beyond,
      {0, 0, 1},
  };
  for (const auto& d : refused) {
    TImageIO io;
    EXPECT_FALSE(Load(io, d)) << d.size();
  }
  // Corpus files that are broken on purpose: refused, or read without harm.
  const std::set<std::string> mustFail = {"cur_no_cursors.cur", "ico_decompression_bomb.ico"};
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("ico_", 0) != 0 && name.rfind("cur_", 0) != 0) continue;
    TImageIO io;
    const bool ok = io.LoadFile(f.string(), ioICO);
    if (mustFail.count(name)) {
      EXPECT_FALSE(ok) << name;
    }
  }
}

TEST(IcoRead, WholeBitmapFileGoesToTheBitmapReader) {
  const auto bmp = ReadAll(CorpusDir() / "bmp" / "pal8.bmp");
  TImageIO a, b;
  ASSERT_TRUE(a.LoadFromBuffer(bmp.data(), int64_t(bmp.size()), ioICO));
  ASSERT_TRUE(b.LoadFromBuffer(bmp.data(), int64_t(bmp.size()), ioBMP));
  EXPECT_EQ(MaxDiff(ToRGB(*a.IEBitmap()), ToRGB(*b.IEBitmap())), 0);
}
