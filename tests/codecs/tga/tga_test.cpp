/*
 * Tests the TGA codec against the corpus, against reference decoders (PIL, netpbm's tgatoppm,
 * ImageMagick) and against hand-built files checked byte by byte. MakeTga assembles an 18-byte
 * header with map and pixel bytes, which the reading tests pass to Load. Write saves a bitmap to
 * memory with chosen depth, samples, compression and gray flag, and returns the bytes with the
 * parameters as they stand after the write. Written files are read back through the codec and the
 * references; the encoder tests call TgaEncodeRow and WriteTgaStream directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/codecs/tga/tga.h"
#include "imaging/core/imageio.h"
#include "tests/codecs/pcx/reference_decoders.h"
#include "tests/testutil.h"

using namespace testutil;
using namespace pcxtga;

namespace {

// Little-endian store at a fixed offset; the vector must already hold at + 2 bytes, since it
// indexes rather than appends.
void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
// Little-endian reads with no bounds check; U32 joins two U16 halves, the low one first.
uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& d, size_t at) { return U16(d, at) | (uint32_t(U16(d, at + 2)) << 16); }

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Defaults describe an uncompressed true-colour image (type 2) of 24 bits, 2 x 1 pixels,
// descriptor 0x20 and no colour map; tests override single fields with designated initialisers.
struct TgaFields {
  int type = 2, depth = 24, w = 2, h = 1, desc = 0x20, mapType = 0, mapFirst = 0, mapLength = 0, mapBits = 0;
};
// Header, the map bytes and the pixel data; no image ID, no footer.
std::vector<uint8_t> MakeTga(const TgaFields& s, const std::vector<uint8_t>& map, const std::vector<uint8_t>& data) {
  // Byte 0, the ID length, stays 0, so the map bytes follow the header directly and the pixel data
  // follows the map.
  std::vector<uint8_t> d(18, 0);
  d[1] = uint8_t(s.mapType);
  d[2] = uint8_t(s.type);
  Put16(d, 3, uint32_t(s.mapFirst));
  Put16(d, 5, uint32_t(s.mapLength));
  d[7] = uint8_t(s.mapBits);
  Put16(d, 12, uint32_t(s.w));
  Put16(d, 14, uint32_t(s.h));
  d[16] = uint8_t(s.depth);
  d[17] = uint8_t(s.desc);
  d.insert(d.end(), map.begin(), map.end());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// The alpha plane as a list of values (empty without one).
std::vector<uint8_t> Alpha(TIEBitmap& b) {
  // Copies width bytes per row, so the list is row-major with one value per pixel, the same layout
  // AlphaOf produces.
  std::vector<uint8_t> out;
  if (!b.HasAlphaChannel()) return out;
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), a->Scanline(y), a->Scanline(y) + b.Width());
  return out;
}

// Reference images carry alpha only with four channels; every fourth byte from index 3 is taken,
// otherwise the list stays empty, as Alpha's does for a bitmap without a plane.
std::vector<uint8_t> AlphaOf(const RefImage& r) {
  std::vector<uint8_t> out;
  if (r.channels == 4)
    for (size_t i = 3; i < r.pixels.size(); i += 4) out.push_back(r.pixels[i]);
  return out;
}

void Cards(TIEBitmap& b, int w, int h, int colors) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For example x = 1, y = 2 and colors = 12 give k = 13 mod 12 = 1, so the pixel is (37, 244,
      // 4); the casts wrap, so large k may repeat a colour.
      const int k = (x * 7 + y * 3) % colors;
      b.SetPixelRGB(x, y, TRGB{uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 3 + 1)});
    }
}

// Many colours and no long runs; x * 6 and x * y wrap at 256 through the uint8_t casts.
void Photo(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 11), uint8_t(x * y)});
}

struct Written {
  std::vector<uint8_t> data;
  TIOParamsVals params;  // after the write
};
// Saves a copy of b, so the caller's bitmap is untouched; an aborted write fails the current test
// but its bytes are still returned.
Written Write(TIEBitmap& b, int bits, int samples, bool rle, bool gray = false) {
  TImageIO io;
  io.IEBitmap()->Assign(b);
  io.Params.BitsPerSample = bits;
  io.Params.SamplesPerPixel = samples;
  io.Params.TgaCompressed = rle;
  io.Params.TgaGrayLevel = gray;
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioTGA);
  EXPECT_FALSE(io.Aborting);
  // The parameters are copied after the save so that tests see what the writer changed, such as
  // TgaCompressed.
  return {ms.Bytes(), io.Params};
}

bool Load(TImageIO& io, const std::vector<uint8_t>& file) {
  return io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTGA);
}

}  // namespace

// Every corpus TGA against the reference decoders: the colours agree exactly with one of them
// (5-bit channels within 1: we round value * 255 / 31 where they replicate the top bits or cut
// the fraction off), and the alpha plane is PIL's, or absent where PIL's is all opaque or all 0.
TEST(TgaRead, CorpusMatchesReferenceDecoders) {
  // A lower bound on the file count keeps a missing corpus from passing with nothing compared.
  const auto files = CorpusFiles("tga");
  ASSERT_GE(files.size(), 50u);
  // PIL decodes all files in one call; files it cannot read are absent from the map, which is why
  // each lookup below is checked.
  const auto pil = PilDecodeAll(files);
  // Right-hand origins: netpbm and ImageMagick do not mirror, PIL cannot read the packets.
  const std::set<std::string> mirrored = {"bottom_right.tga", "top_right.tga"};
  int compared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    if (mirrored.count(name)) continue;
    const auto bytes = ReadAll(f);
    // Five-bit channels come from 16-bit true-colour pixels (depth at byte 16, image type at byte
    // 2 not one of the gray types 3 and 11) or from a map of 15- or 16-bit entries (entry bits at
    // byte 7); only these allow a difference of 1.
    const bool fiveBits = (bytes[16] == 16 && bytes[2] != 3 && bytes[2] != 11) || bytes[7] == 15 || bytes[7] == 16;
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string())) << name;
    TIEBitmap& b = *io.IEBitmap();
    const RefImage ours = ToRGB(b);
    const int tol = fiveBits ? 1 : 0;
    // The best agreement over all references counts; starting far above any real difference makes
    // a file that no reference reads fail the check.
    int best = 100000;
    const auto it = pil.find(name);
    if (it != pil.end()) best = Diff(ours, it->second);
    RefImage ref;
    // Further decoders run only while no match within tolerance has been found.
    if (best > tol && NetpbmDecode("tgatoppm", f, ref)) best = std::min(best, Diff(ours, ref));
    if (best > tol && MagickDecode(f, 0, ref)) best = std::min(best, Diff(ours, ref));
    EXPECT_LE(best, tol) << name;
    // Alpha is compared with PIL's only; when we made no plane, PIL's must be all 0 or all 255,
    // the two cases the reader drops.
    if (it != pil.end()) {
      const auto theirs = AlphaOf(it->second);
      if (b.HasAlphaChannel()) {
        EXPECT_EQ(Alpha(b), theirs) << name;
      } else if (!theirs.empty()) {
        const bool uniform = std::all_of(theirs.begin(), theirs.end(), [&](uint8_t v) { return v == theirs[0]; });
        EXPECT_TRUE(uniform && (theirs[0] == 0 || theirs[0] == 255)) << name;
      }
    }
    ++compared;
  }
  // Every file except the two skipped ones was compared.
  EXPECT_EQ(compared, int(files.size()) - 2);
}

// Pairs of corpus files holding one picture under bottom-left and top-left origins, some also raw
// against run-length, must decode to identical colours and alpha.
TEST(TgaRead, OriginsAndTwins) {
  const fs::path dir = CorpusDir() / "tga";
  // An ASSERT inside the lambda returns only from the lambda, so the test body goes on after a
  // failed load and reports the comparison too.
  auto load = [&](const char* name, TImageIO& io) { ASSERT_TRUE(io.LoadFile((dir / name).string())) << name; };
  for (auto [a, b] : {std::pair{"200x32_rgb_bl_raw.tga", "200x32_rgb_tl_raw.tga"},
                      std::pair{"200x32_rgba_bl_raw.tga", "200x32_rgba_tl_rle.tga"},
                      std::pair{"200x32_la_bl_rle.tga", "200x32_la_tl_raw.tga"},
                      std::pair{"200x32_p_bl_raw.tga", "200x32_p_tl_rle.tga"}, std::pair{"FLAG_B32.TGA", "FLAG_T32.TGA"}}) {
    TImageIO x, y;
    load(a, x);
    load(b, y);
    EXPECT_EQ(Diff(ToRGB(*x.IEBitmap()), ToRGB(*y.IEBitmap())), 0) << a;
    EXPECT_EQ(Alpha(*x.IEBitmap()), Alpha(*y.IEBitmap())) << a;
  }
  // The same pixel data under other origins: mirrored, or turned half round.
  struct Turned {
    const char *base, *other;
    bool flipH, flipV;
  } turned[] = {{"bottom_left.tga", "bottom_right.tga", true, false},
                {"bottom_left.tga", "top_right.tga", true, true},
                {"rgb32rle.tga", "rgb32rle_top_right.tga", true, true}};
  // Flipping the base decoding gives it the other file's orientation; requiring an alpha plane
  // makes sure the mirroring of alpha is checked as well.
  for (const Turned& t : turned) {
    TImageIO x, y;
    load(t.base, x);
    load(t.other, y);
    TIEBitmap& base = *x.IEBitmap();
    ASSERT_TRUE(base.HasAlphaChannel()) << t.base;
    if (t.flipH) IEFlipBitmap(base, FlipHorizontal);
    if (t.flipV) IEFlipBitmap(base, FlipVertical);
    EXPECT_EQ(Diff(ToRGB(base), ToRGB(*y.IEBitmap())), 0) << t.other;
    EXPECT_EQ(Alpha(base), Alpha(*y.IEBitmap())) << t.other;
  }
}

// Header values read by ReadFileParams from corpus files; 16-bit colour reports 5 bits per sample,
// and every file reports 300 dpi and one image.
TEST(TgaRead, Parameters) {
  struct Case {
    const char* file;
    int bits, samples, colors;
    bool compressed, gray;
    const char* id;
    int xOrigin, yOrigin;
  } cases[] = {
      {"CTC16.TGA", 5, 3, 0, true, false, "Truevision(R) Sample Image", 0, 0},
      {"cbw8.tga", 8, 1, 0, true, true, "Truevision(R) Sample Image", 0, 0},
      {"ucm8.tga", 8, 1, 256, false, false, "Truevision(R) Sample Image", 0, 0},
      {"cmap_offset.tga", 8, 1, 72, false, false, "colormap offset test", 0, 0},
      {"la.tga", 8, 2, 0, true, false, "", 0, 64},
      {"utc32.tga", 8, 4, 0, false, false, "Truevision(R) Sample Image", 0, 0},
      {"200x32_p_bl_raw_origin.tga", 8, 1, 256, false, false, "", 1, 0},
  };
  for (const Case& c : cases) {
    TImageIO io;
    io.ReadFileParams((CorpusDir() / "tga" / c.file).string());
    EXPECT_EQ(io.Params.FileType, ioTGA) << c.file;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(io.Params.ColorMapCount(), c.colors) << c.file;
    EXPECT_EQ(io.Params.TgaCompressed, c.compressed) << c.file;
    EXPECT_EQ(io.Params.TgaGrayLevel, c.gray) << c.file;
    EXPECT_EQ(io.Params.TgaImageId, c.id) << c.file;
    EXPECT_EQ(io.Params.TgaXOrigin, c.xOrigin) << c.file;
    EXPECT_EQ(io.Params.TgaYOrigin, c.yOrigin) << c.file;
    EXPECT_EQ(io.Params.DpiX, 300) << c.file;
    EXPECT_EQ(io.Params.ImageCount, 1) << c.file;
  }
  // Extension areas: a full one, a 494-byte one and one whose fields are all 0.
  TImageIO io;
  // CTC16.TGA carries a full extension area with author, job name, date, aspect ratio and gamma.
  io.ReadFileParams((CorpusDir() / "tga" / "CTC16.TGA").string());
  EXPECT_EQ(io.Params.TgaAuthor, "Ricky True");
  EXPECT_EQ(io.Params.TgaJobName, "TGA Utilities");
  std::tm t{};
  // localtime_r counts tm_year from 1900 and tm_mon from 0.
  localtime_r(&io.Params.TgaDate, &t);
  EXPECT_EQ((std::vector<int>{t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min}), (std::vector<int>{90, 2, 24, 10, 0}));
  // The stored aspect ratio is 0 over 0, which reads as the default 1.0.
  EXPECT_EQ(io.Params.TgaAspectRatio, 1.0) << "0/0 gives the default";
  EXPECT_EQ(io.Params.TgaGamma, 2.2);
  // Setting gamma to 1 first proves the 2.2 below comes from the second file and is not left over
  // from the first read.
  io.Params.TgaGamma = 1;
  io.ReadFileParams((CorpusDir() / "tga" / "autodesk-3dsmax-extsize494.tga").string());
  EXPECT_EQ(io.Params.TgaGamma, 2.2) << "2200/1000";
  localtime_r(&io.Params.TgaDate, &t);
  EXPECT_EQ(t.tm_year, 96);
  io.ReadFileParams((CorpusDir() / "tga" / "rgb32rle.tga").string());
  // A stored date of zero reads as the current time, so the check allows a minute of slack.
  EXPECT_LT(std::abs(std::difftime(io.Params.TgaDate, std::time(nullptr))), 60) << "a zero date is today";
}

// Hand-built files for packets, depths and maps. In the run-length case 0x83 is a run of 4 copies
// of (1,2,3), which fill the stored bottom row and the first top pixel, and 0x01 is a raw packet
// of two pixels, giving the top row k1, k4, k7.
TEST(TgaRead, PacketsDepthsAndMaps) {
  const TRGB k1{1, 2, 3}, k4{4, 5, 6}, k7{7, 8, 9};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<TRGB> pixels;    // top row first
    std::vector<uint8_t> alpha;  // empty: no alpha plane
  } cases[] = {
      // A run of 4 fills the first stored (bottom) row and goes on into the next one.
      {"run across rows", MakeTga({.type = 10, .w = 3, .h = 2, .desc = 0}, {}, {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}),
       {k1, k4, k7, k1, k1, k1}, {}},
      // Five-bit channels span the byte: 31 reads 255, 3 reads 25, 7 reads 58, 24 reads 197.
      {"15-bit map", MakeTga({.type = 1, .depth = 8, .w = 3, .mapType = 1, .mapLength = 3, .mapBits = 15},
                             {0xFF, 0x7F, 0x00, 0x7C, 0xF8, 0x0C}, {1, 0, 2}),
       {TRGB{0, 0, 255}, TRGB{255, 255, 255}, TRGB{197, 58, 25}}, {}},
      // Entries before the map's first index keep the 8 x 8 x 4 default palette.
      {"map offset", MakeTga({.type = 1, .depth = 8, .mapType = 1, .mapFirst = 2, .mapLength = 1, .mapBits = 24},
                             {10, 20, 30}, {2, 0x6F}),
       {TRGB{10, 20, 30}, TRGB{60 + 192, 28 + 96, 28 + 96}}, {}},
      {"32-bit map alpha", MakeTga({.type = 1, .depth = 8, .mapType = 1, .mapLength = 2, .mapBits = 32},
                                   {1, 2, 3, 0, 4, 5, 6, 200}, {1, 0}),
       {k4, k1}, {200, 0}},
      {"32 bits", MakeTga({.depth = 32}, {}, {1, 2, 3, 9, 4, 5, 6, 255}), {k1, k4}, {9, 255}},
      {"32 bits opaque", MakeTga({.depth = 32}, {}, {1, 2, 3, 255, 4, 5, 6, 255}), {k1, k4}, {}},
      {"32 bits all 0", MakeTga({.depth = 32}, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {k1, k4}, {}},
      {"gray and alpha", MakeTga({.type = 3, .depth = 16}, {}, {10, 20, 30, 255}), {TRGB{10, 10, 10}, TRGB{30, 30, 30}},
       {20, 255}},
      // The top bit of 16-bit pixels is no colour.
      {"16 bits", MakeTga({.depth = 16, .w = 3}, {}, {0x1F, 0x80, 0xE0, 0x03, 0xF8, 0x0C}),
       {TRGB{255, 0, 0}, TRGB{0, 255, 0}, TRGB{197, 58, 25}}, {}},
      {"8-bit gray", MakeTga({.type = 3, .depth = 8}, {}, {0, 77}), {TRGB{0, 0, 0}, TRGB{77, 77, 77}}, {}},
      // Right-to-left rows, alpha included.
      {"mirrored", MakeTga({.depth = 32, .desc = 0x30}, {}, {1, 2, 3, 9, 4, 5, 6, 255}), {k4, k1}, {255, 9}},
      // Packed 4-bit indexes, as our own writer of old versions stored 16 colours.
      {"4 bits", MakeTga({.type = 1, .depth = 4, .w = 3, .mapType = 1, .mapLength = 3, .mapBits = 24},
                         {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x21, 0x00}),
       {k7, k4, k1}, {}},
  };
  // Expected pixels are listed row-major from the top, whatever order the file stores rows in: i %
  // w is x and i / w is y.
  for (const Case& c : cases) {
    TImageIO io;
    ASSERT_TRUE(Load(io, c.file)) << c.what;
    TIEBitmap& b = *io.IEBitmap();
    const int w = b.Width();
    for (size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(b.GetPixelRGB(int(i) % w, int(i) / w), c.pixels[i]) << c.what << " pixel " << i;
    // The whole plane is compared, so an empty expected list asserts that no plane was made, as
    // for the opaque and all-zero 32-bit cases.
    EXPECT_EQ(Alpha(b), c.alpha) << c.what;
  }

  // 1 bit: bits as stored, mirrored bit by bit.
  for (int desc : {0x20, 0x30}) {
    TImageIO io;
    // Ten 1-bit pixels in two bytes: 0xA5 and the top two bits of 0x40 read 1010010101; the
    // right-to-left flag in descriptor 0x30 reverses the row to 1010100101.
    ASSERT_TRUE(Load(io, MakeTga({.type = 3, .depth = 1, .w = 10, .desc = desc}, {}, {0xA5, 0x40})));
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie1g);
    std::string bits;
    for (int x = 0; x < 10; ++x) bits += b.GetPixelRGB(x, 0).r ? '1' : '0';
    EXPECT_EQ(bits, desc == 0x20 ? "1010010101" : "1010100101");
  }
}

TEST(TgaRead, RefusesWhatItCannotShow) {
  // Enough filler that each refusal comes from the header and not from missing data, except in the
  // case built with no pixels at all.
  const std::vector<uint8_t> some(64, 0x11);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"image type 4", MakeTga({.type = 4}, {}, some)},
      {"depth 15", MakeTga({.depth = 15}, {}, some)},
      {"colour map type 2", MakeTga({.mapType = 2}, {}, some)},
      {"run-length 1 bit", MakeTga({.type = 11, .depth = 1}, {}, some)},
      {"map of 8-bit entries", MakeTga({.type = 1, .depth = 8, .mapType = 1, .mapLength = 4, .mapBits = 8}, {}, some)},
      {"zero width", MakeTga({.w = 0}, {}, some)},
      {"no pixel data", MakeTga({}, {}, {})},
      {"forged size", MakeTga({.depth = 32, .w = 65535, .h = 65535}, {}, some)},
      {"short header", std::vector<uint8_t>(12, 2)},
  };
  for (const auto& c : cases) {
    TImageIO io;
    EXPECT_FALSE(Load(io, c.file)) << c.what;
  }
  // A true-colour image may carry a map of any entry size: it is skipped.
  TImageIO io;
  // A true-colour image with two one-byte map entries: the map is skipped by its size, so the
  // pixel data starts right after it and the second pixel reads (4, 5, 6).
  EXPECT_TRUE(Load(io, MakeTga({.mapType = 1, .mapLength = 2, .mapBits = 8}, {0, 0}, {1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), (TRGB{4, 5, 6}));

  // Broken corpus files: refused, or read as far as their data goes (the overflow case is a
  // wide run-length image whose packets end early).
  const std::map<std::string, bool> readable = {
      {"tga_bad-color-map.tga", false},          {"tga_cross_scan_line_truncated.tga", true},
      {"tga_flip-zero-height2.tga", false},      {"tga_heap_overflow_2.tga", true},
      {"tga_orientation-zero-width.tga", false}, {"tga_p_8.tga", false},
      {"tga_sixteen-bit-gray-colormap.tga", false}, {"tga_slice-copy-length.tga", false},
  };
  // Every bad corpus file with the tga_ prefix must be listed in readable, and the count check
  // requires every listed file to be present.
  int seen = 0;
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("tga_", 0) != 0) continue;
    TImageIO bad;
    ASSERT_TRUE(readable.count(name)) << name;
    EXPECT_EQ(bad.LoadFile(f.string()), readable.at(name)) << name;
    ++seen;
  }
  EXPECT_EQ(seen, int(readable.size()));
}

TEST(TgaRead, CutShortDataKeepsTheDecodedRows) {
  TIEBitmap src;
  Photo(src, 20, 6);
  // Written uncompressed, so bytes map straight to pixels: each 20-pixel 24-bit row is 60 bytes.
  const auto full = Write(src, 8, 3, false).data;
  const int header = 18 + 1;  // the image ID is a lone 0
  // Two full rows plus 30 bytes, which are ten pixels of the third row.
  std::vector<uint8_t> cut(full.begin(), full.begin() + header + 60 * 2 + 30);
  TImageIO io;
  // Loading the full file first fills the bitmap, so the black rows afterwards show the reader
  // blanks missing rows instead of keeping old pixels.
  ASSERT_TRUE(Load(io, full));
  ASSERT_TRUE(Load(io, cut));
  TIEBitmap& b = *io.IEBitmap();
  // Rows 0 and 1 come first in the data and are complete; on row 2 pixel 9 is the last one present
  // and pixel 10 the first one missing.
  EXPECT_EQ(b.GetPixelRGB(5, 1), src.GetPixelRGB(5, 1));
  EXPECT_EQ(b.GetPixelRGB(9, 2), src.GetPixelRGB(9, 2));
  EXPECT_EQ(b.GetPixelRGB(10, 2), (TRGB{0, 0, 0}));
  // Rows past the data are blank, not what the engine held before.
  EXPECT_EQ(b.GetPixelRGB(5, 4), (TRGB{0, 0, 0}));
}

// A packet byte with the high bit set is a run of low 7 bits + 1 copies of one pixel; with it
// clear, that many raw pixels follow. So {1, 2, 3, 3, 3, 4} codes as raw 2 (0x01), run 3 (0x82)
// and raw 1 (0x00).
TEST(TgaRleEncoder, Rows) {
  struct Case {
    std::vector<uint8_t> pixels;
    int pixelBytes;
    std::vector<uint8_t> coded;
  } cases[] = {
      {{9}, 1, {0x00, 9}},
      {{5, 5}, 1, {0x81, 5}},
      {{1, 2, 3, 3, 3, 4}, 1, {0x01, 1, 2, 0x82, 3, 0x00, 4}},
      {{1, 2, 3, 1, 2, 3, 7, 8, 9}, 3, {0x81, 1, 2, 3, 0x00, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    // The pixel count is the byte count divided by pixelBytes; in the last case three 3-byte
    // pixels give a run of two and then a raw one.
    TgaEncodeRow(c.pixels.data(), int(c.pixels.size()) / c.pixelBytes, c.pixelBytes, out);
    EXPECT_EQ(out, c.coded);
  }
  // 129 equal pixels: a run of 128 and a raw packet of one; 130 distinct: raw 128 and raw 2.
  std::vector<uint8_t> equal(129, 7), out;
  TgaEncodeRow(equal.data(), 129, 1, out);
  // 0xFF is a run of 128, the largest a packet holds, and the pixel left over goes into a raw
  // packet of one.
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 7, 0x00, 7}));
  std::vector<uint8_t> distinct(130);
  for (int i = 0; i < 130; ++i) distinct[size_t(i)] = uint8_t(i);
  out.clear();
  TgaEncodeRow(distinct.data(), 130, 1, out);
  // Raw packets also hold at most 128: header 0x7F with 128 bytes, then header 0x01 at index 129
  // with the last two.
  ASSERT_EQ(out.size(), 1u + 128u + 1u + 2u);
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(out[129], 0x01);
}

// What we write reads back as the source through our reader and every reference that reads the
// depth (1-bit files only PIL).
TEST(TgaWrite, RoundTripsThroughReferenceDecoders) {
  // Each case builds a 37 x 23 source, writes it with the given parameters and must read back
  // exactly, first through our reader and then through PIL, tgatoppm and ImageMagick.
  TempDir tmp;
  struct Case {
    int bits, samples;
    bool rle, gray, alpha;
    int colors;  // 0: a photo-like picture; 2: black and white; -1: a gray ramp
  } cases[] = {
      {1, 1, true, false, false, 2},    {4, 1, true, false, false, 16},  {4, 1, false, false, false, 11},
      {8, 1, true, false, false, 200},  {8, 1, false, false, false, 60}, {8, 1, true, true, false, -1},
      {8, 1, false, true, false, -1},   {8, 3, true, false, false, 0},   {8, 3, false, false, false, 0},
      {8, 3, true, false, true, 0},     {16, 1, true, false, false, 90}, {8, 4, true, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.bits) + "x" + std::to_string(c.samples) + (c.rle ? " rle" : " raw") +
                             (c.gray ? " gray" : "") + (c.alpha ? " alpha" : "");
    TIEBitmap src;
    if (c.colors == 2) {
      src.Allocate(37, 23, ie24RGB);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) src.SetPixelRGB(x, y, (x * y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    } else if (c.colors == -1) {
      src.Allocate(37, 23, ie24RGB);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          // (x * 23 + y) % 16 * 16 yields the sixteen levels 0, 16, ..., 240.
          const uint8_t v = uint8_t((x * 23 + y) % 16 * 16);  // levels of the 256-entry gray ramp
          src.SetPixelRGB(x, y, TRGB{v, v, v});
        }
    } else if (c.colors) {
      Cards(src, 37, 23, c.colors);
    } else {
      Photo(src, 37, 23);
    }
    std::vector<uint8_t> alpha;
    // Values are written straight into the alpha plane and kept in the same row-major order as the
    // expected plane.
    if (c.alpha)
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) alpha.push_back(src.AlphaChannel()->Scanline(y)[x] = uint8_t(x * 7 + y));
    const RefImage expected = ToRGB(src);
    const auto data = Write(src, c.bits, c.samples, c.rle, c.gray).data;
    TImageIO back;
    ASSERT_TRUE(Load(back, data)) << what;
    // Our own read must give the exact colours and the exact alpha, or no plane when none was
    // written.
    EXPECT_EQ(Diff(ToRGB(*back.IEBitmap()), expected), 0) << what;
    EXPECT_EQ(Alpha(*back.IEBitmap()), alpha) << what;

    const fs::path file = tmp.file("w" + std::to_string(n++) + ".tga");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const auto pil = PilDecodeAll({file});
    // PIL must be able to read every file we write.
    ASSERT_EQ(pil.size(), 1u) << what;
    EXPECT_EQ(Diff(pil.begin()->second, expected), 0) << what << " PIL";
    EXPECT_EQ(AlphaOf(pil.begin()->second), alpha) << what << " PIL";
    // 1-bit files are checked by PIL alone, since tgatoppm and ImageMagick do not read that depth.
    if (c.bits == 1) continue;
    RefImage ref;
    ASSERT_TRUE(NetpbmDecode("tgatoppm", file, ref)) << what;
    EXPECT_EQ(Diff(ref, expected), 0) << what << " netpbm";
    ASSERT_TRUE(MagickDecode(file, 0, ref)) << what;
    EXPECT_EQ(Diff(ref, expected), 0) << what << " ImageMagick";
  }
}

// The header the writer chooses for each request, all asked for with run-length compression. With
// alpha it writes type 2 at 32 bits and descriptor 0x28, which is 0x20 with the alpha depth 8 in
// its low bits, and clears TgaCompressed; 8-bit colour gets type 9 with a 256-entry map, gray type
// 11, 4 bits an uncompressed 8-bit type 1 with 16 entries, and 1 bit type 3.
TEST(TgaWrite, HeaderFooterAndExtension) {
  TIEBitmap src;
  Cards(src, 5, 3, 12);
  struct Case {
    int bits, samples;
    bool alpha, gray;
    int type, depth, desc, mapType, mapLength;
    bool compressedAfter;
  } cases[] = {
      {8, 3, false, false, 10, 24, 0x20, 0, 0, true},  {8, 3, true, false, 2, 32, 0x28, 0, 0, false},
      {8, 1, false, false, 9, 8, 0x20, 1, 256, true},  {8, 1, false, true, 11, 8, 0x20, 0, 0, true},
      {4, 1, false, false, 1, 8, 0x20, 1, 16, false},  {1, 1, false, false, 3, 1, 0x20, 0, 0, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.bits) + "x" + std::to_string(c.samples);
    TIEBitmap b;
    b.Assign(src);
    // A single non-opaque alpha value is enough to make the writer store alpha.
    if (c.alpha) b.AlphaChannel()->Scanline(0)[0] = 3;
    const Written w = Write(b, c.bits, c.samples, true, c.gray);
    const auto& d = w.data;
    EXPECT_EQ(d[0], 1) << "the empty image ID and its 0";
    EXPECT_EQ(d[1], c.mapType) << what;
    EXPECT_EQ(d[2], c.type) << what;
    EXPECT_EQ(U16(d, 5), c.mapLength) << what;
    EXPECT_EQ(d[7], c.mapType ? 24 : 0) << what;
    EXPECT_EQ(d[16], c.depth) << what;
    EXPECT_EQ(d[17], c.desc) << what;
    EXPECT_EQ(w.params.TgaCompressed, c.compressedAfter) << what;
    // The file ends with a 495-byte extension area and a 26-byte footer whose last 18 bytes are
    // the signature; the footer's first four bytes hold the extension offset, which therefore lies
    // 495 bytes before the footer.
    ASSERT_GT(d.size(), 18u + 495u + 26u);
    EXPECT_EQ(std::string(d.end() - 18, d.end()), std::string("TRUEVISION-XFILE.\0", 18)) << what;
    EXPECT_EQ(U32(d, d.size() - 26), d.size() - 26 - 495) << what;
  }

  // The extension fields and the image ID travel through a write and a read.
  TImageIO io;
  io.IEBitmap()->Assign(src);
  io.Params.TgaImageId = "made here";
  io.Params.TgaAuthor = "A. Author";
  io.Params.TgaJobName = "Job 7";
  std::tm t{};
  t.tm_year = 101;
  t.tm_mon = 6;
  t.tm_mday = 4;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  // With tm_isdst at -1 mktime decides daylight saving itself, so the value matches whatever the
  // reader rebuilds locally.
  t.tm_isdst = -1;
  io.Params.TgaDate = std::mktime(&t);
  io.Params.TgaKeyColor = TRGB{30, 20, 10};
  io.Params.TgaAspectRatio = 1.25;
  io.Params.TgaGamma = 2.2;
  io.Params.TgaXOrigin = 12;
  io.Params.TgaYOrigin = 34;
  TIEMemoryStream ms;
  io.SaveToStream(ms, ioTGA);
  const auto& d = ms.Bytes();
  const size_t ext = U32(d, d.size() - 26);
  // The extension area starts with its own size.
  EXPECT_EQ(U16(d, ext), 495);
  // The key colour is stored as a zero byte followed by the TRGB fields in reverse order.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + ext + 470, d.begin() + ext + 474), (std::vector<uint8_t>{0, 10, 20, 30}));
  // Aspect ratio and gamma are stored as numerator and denominator over 10000: 1.25 becomes 12500
  // / 10000 and 2.2 becomes 22000 / 10000.
  EXPECT_EQ((std::vector<int>{U16(d, ext + 474), U16(d, ext + 476), U16(d, ext + 478), U16(d, ext + 480)}),
            (std::vector<int>{12500, 10000, 22000, 10000}));
  TImageIO back;
  ASSERT_TRUE(back.LoadFromBuffer(d.data(), int64_t(d.size()), ioTGA));
  EXPECT_EQ(back.Params.TgaImageId, "made here");
  EXPECT_EQ(back.Params.TgaAuthor, "A. Author");
  EXPECT_EQ(back.Params.TgaJobName, "Job 7");
  // The date survives the round trip as the same time_t, down to the second.
  EXPECT_EQ(back.Params.TgaDate, io.Params.TgaDate);
  EXPECT_EQ(back.Params.TgaKeyColor, (TRGB{30, 20, 10}));
  EXPECT_EQ(back.Params.TgaAspectRatio, 1.25);
  EXPECT_DOUBLE_EQ(back.Params.TgaGamma, 2.2);
  EXPECT_EQ(back.Params.TgaXOrigin, 12);
  EXPECT_EQ(back.Params.TgaYOrigin, 34);
}

// Images in other pixel formats are written from a 24-bit copy; the buffer itself stays.
TEST(TgaWrite, OtherPixelFormats) {
  TIEBitmap gray(4, 2, ie8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) gray.Scanline(y)[x] = uint8_t(x * 60 + y);
  TIEBitmap pal(4, 2, ie8p);
  pal.SetPaletteEntry(1, TRGB{9, 99, 199});
  pal.Scanline(1)[2] = 1;
  // Each bitmap is saved from the engine, which must still hold its original pixel format
  // afterwards, and the file must read back with the same colours.
  for (TIEBitmap* b : {&gray, &pal}) {
    TImageIO io;
    io.IEBitmap()->Assign(*b);
    TIEMemoryStream ms;
    io.SaveToStream(ms, ioTGA);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), b->PixelFormat());
    TImageIO back;
    ASSERT_TRUE(Load(back, ms.Bytes()));
    EXPECT_EQ(Diff(ToRGB(*back.IEBitmap()), ToRGB(*b)), 0) << IEPixelFormatName(b->PixelFormat());
  }
}

// A stream that accepts less than the 40 x 40 image needs must set the abort flag, with and
// without run-length packets.
TEST(TgaWrite, ShortWritesAndHugeImagesAbort) {
  TIEBitmap src;
  Photo(src, 40, 40);
  TIOParamsVals p;
  for (bool rle : {true, false}) {
    testutil::FullDiskStream s(300);
    p.TgaCompressed = rle;
    std::atomic<bool> aborting{false};
    TProgressRec prog;
    prog.Aborting = &aborting;
    WriteTgaStream(s, src, p, nullptr, prog);
    EXPECT_TRUE(aborting) << rle;
  }
  // 70000 pixels do not fit the 16-bit width field of the header, so the write aborts even into
  // memory.
  TIEBitmap wide(70000, 1, ie1g);
  TIEMemoryStream ms;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  WriteTgaStream(ms, wide, p, nullptr, prog);
  EXPECT_TRUE(aborting);
}
