// The built-in row decoder against libpng's rows: same pixels, alpha, parameters, progress, and
// the same files accepted and refused, on the corpus and on systematically damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/codecs/png/png.h"
#include "tests/testutil.h"

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  TPngRowPath path = TPngRowPath::Libpng;
  bool aborted = false;
  int format = 0, width = 0, height = 0;
  Bytes pixels;
  bool hasAlpha = false, alphaFull = false;
  Bytes alpha;
  int paletteUsed = 0;
  std::vector<TRGB> palette;
  std::vector<int> progress;
  TIOParamsVals params;
};

Outcome Decode(const Bytes& file, TPngRowPath path, bool native = false, int stopAt = -1) {
  Outcome o;
  TIEMemoryStream ms(file.data(), int64_t(file.size()));
  TIEBitmap bmp;
  o.params.NativePixelFormat = native;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  prog.Progress = [&](int pc) {
    o.progress.push_back(pc);
    if (stopAt >= 0 && pc >= stopAt) aborting = true;
  };
  o.path = ReadPngStream(ms, bmp, o.params, false, prog, path);
  o.aborted = aborting;
  o.format = bmp.PixelFormat();
  o.width = bmp.Width();
  o.height = bmp.Height();
  const size_t rowBytes = (size_t(o.width) * size_t(IEBitsPerPixel[bmp.PixelFormat()]) + 7) / 8;
  for (int y = 0; y < o.height; ++y) o.pixels.insert(o.pixels.end(), bmp.Scanline(y), bmp.Scanline(y) + rowBytes);
  o.hasAlpha = bmp.HasAlphaChannel();
  if (o.hasAlpha) {
    TIEBitmap* a = bmp.AlphaChannel();
    o.alphaFull = a->Full;
    for (int y = 0; y < o.height; ++y) o.alpha.insert(o.alpha.end(), a->Scanline(y), a->Scanline(y) + o.width);
  }
  o.paletteUsed = bmp.PaletteUsed;
  for (int i = 0; i < bmp.PaletteLength(); ++i) o.palette.push_back(bmp.GetPaletteEntry(i));
  return o;
}

// The first difference, or empty.
std::string Difference(const Outcome& a, const Outcome& b) {
  const TIOParamsVals &p = a.params, &q = b.params;
  if (a.aborted != b.aborted) return "aborting " + std::to_string(a.aborted) + " vs " + std::to_string(b.aborted);
  if (a.format != b.format || a.width != b.width || a.height != b.height) return "bitmap geometry or format";
  if (a.pixels != b.pixels) return "pixels";
  if (a.hasAlpha != b.hasAlpha || a.alphaFull != b.alphaFull || a.alpha != b.alpha) return "alpha";
  if (a.paletteUsed != b.paletteUsed || a.palette != b.palette) return "bitmap palette";
  if (a.progress != b.progress) return "progress";
  if (p.Width != q.Width || p.Height != q.Height || p.StoredWidth != q.StoredWidth ||
      p.StoredHeight != q.StoredHeight || p.BitsPerSample != q.BitsPerSample ||
      p.SamplesPerPixel != q.SamplesPerPixel || p.DpiX != q.DpiX || p.DpiY != q.DpiY ||
      p.ImageCount != q.ImageCount || p.ColorMap != q.ColorMap || p.PngInterlaced != q.PngInterlaced ||
      p.PngBackground != q.PngBackground || p.PngTextKeys != q.PngTextKeys || p.PngTextValues != q.PngTextValues)
    return "parameters";
  return "";
}

// Decodes through both paths; returns the built-in outcome after checking it against libpng's.
Outcome ExpectSameAsLibpng(const Bytes& file, const std::string& name, bool native = false, int stopAt = -1) {
  Outcome builtin = Decode(file, TPngRowPath::Builtin, native, stopAt);
  Outcome libpng = Decode(file, TPngRowPath::Libpng, native, stopAt);
  EXPECT_EQ(libpng.path, TPngRowPath::Libpng);
  EXPECT_EQ(Difference(builtin, libpng), "") << name << (native ? " (native)" : "");
  return builtin;
}

// ---- PNG building

void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

Bytes Chunk(const std::string& type, const Bytes& data, bool goodCrc = true) {
  Bytes c;
  Put32(c, uint32_t(data.size()));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // No data pointer would restart the checksum (an empty vector may have none): IEND needs this.
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  Put32(c, uint32_t(goodCrc ? crc : ~crc));
  return c;
}

Bytes Zlib(const Bytes& raw, int level) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes z(size);
  compress2(z.data(), &size, raw.data(), uLong(raw.size()), level);
  z.resize(size);
  return z;
}

// A test image: its header facts, pixels and the chunks that go before the image data.
struct Image {
  std::string name;
  int width = 0, height = 0, depth = 8, type = 2;
  int bpp = 3;  // bytes per pixel in the file
  Bytes pixels;
  Bytes plte, trns;
  Bytes raw;  // filtered rows
};

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters every row with a random filter type (or the given one).
Bytes FilterRows(const Image& im, std::mt19937& rng, int only = -1) {
  const size_t rowBytes = size_t(im.width) * size_t(im.bpp);
  Bytes raw;
  for (int y = 0; y < im.height; ++y) {
    const int f = only >= 0 ? only : int(rng() % 5);
    raw.push_back(uint8_t(f));
    const uint8_t* row = &im.pixels[size_t(y) * rowBytes];
    const uint8_t* up = y > 0 ? row - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= size_t(im.bpp) ? row[i - im.bpp] : 0, b = up ? up[i] : 0,
                c = up && i >= size_t(im.bpp) ? up[i - im.bpp] : 0;
      const int p = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? Paeth(a, b, c) : 0;
      raw.push_back(uint8_t(row[i] - p));
    }
  }
  return raw;
}

Bytes Header(const Image& im) {
  Bytes ihdr;
  Put32(ihdr, uint32_t(im.width));
  Put32(ihdr, uint32_t(im.height));
  ihdr.insert(ihdr.end(), {uint8_t(im.depth), uint8_t(im.type), 0, 0, 0});
  Bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : {Chunk("IHDR", ihdr), Chunk("pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1}),
                         Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'})})
    f.insert(f.end(), c.begin(), c.end());
  if (!im.plte.empty()) {
    Bytes c = Chunk("PLTE", im.plte);
    f.insert(f.end(), c.begin(), c.end());
  }
  if (!im.trns.empty()) {
    Bytes c = Chunk("tRNS", im.trns);
    f.insert(f.end(), c.begin(), c.end());
  }
  return f;
}

// The whole file: header chunks, one IDAT per part, then the given tail (IEND by default).
Bytes Assemble(const Image& im, const std::vector<Bytes>& idats, const Bytes* tail = nullptr) {
  Bytes f = Header(im);
  for (const Bytes& d : idats) {
    Bytes c = Chunk("IDAT", d);
    f.insert(f.end(), c.begin(), c.end());
  }
  const Bytes iend = Chunk("IEND", {});
  const Bytes& t = tail ? *tail : iend;
  f.insert(f.end(), t.begin(), t.end());
  return f;
}

std::vector<Bytes> Split(const Bytes& z, std::vector<size_t> sizes) {
  std::vector<Bytes> parts;
  size_t at = 0;
  for (size_t i = 0; at < z.size(); ++i) {
    const size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], z.size() - at);
    parts.emplace_back(z.begin() + ptrdiff_t(at), z.begin() + ptrdiff_t(at + n));
    at += n;
  }
  return parts;
}

Image MakeImage(const std::string& name, int w, int h, int depth, int type, std::mt19937& rng) {
  Image im;
  im.name = name;
  im.width = w;
  im.height = h;
  im.depth = depth;
  im.type = type;
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  im.bpp = channels * depth / 8;
  im.pixels.resize(size_t(w) * size_t(h) * size_t(im.bpp));
  // Smooth ramps with noise, so that rows compress a little and every predictor gets used.
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = uint8_t(i / 7 + (rng() % 9));
  return im;
}

// The image kinds the built-in decoder takes, with colour keys that some pixels match.
std::vector<Image> Kinds(std::mt19937& rng) {
  std::vector<Image> out;
  const struct {
    const char* name;
    int depth, type;
  } plain[] = {{"gray8", 8, 0}, {"gray16", 16, 0}, {"rgb8", 8, 2},    {"rgb16", 16, 2},  {"palette8", 8, 3},
               {"ga8", 8, 4},   {"ga16", 16, 4},   {"rgba8", 8, 6},   {"rgba16", 16, 6}};
  for (const auto& k : plain) out.push_back(MakeImage(k.name, 13, 7, k.depth, k.type, rng));
  for (Image& im : out)
    if (im.type == 3) {
      for (int i = 0; i < 200 * 3; ++i) im.plte.push_back(uint8_t(rng()));  // indexes 200-255 are beyond it
    }
  Image pal = out[4];
  pal.name = "palette8+tRNS";
  for (int i = 0; i < 150; ++i) pal.trns.push_back(uint8_t(rng()));
  out.push_back(pal);

  // Colour keys: 8-bit keys above 255 compare by their low byte, as libpng does.
  const struct {
    const char* name;
    int depth, type;
    std::vector<uint16_t> key;
  } keyed[] = {{"gray8+key", 8, 0, {0x0140}},
               {"gray16+key", 16, 0, {0x1234}},
               {"rgb8+key", 8, 2, {0x0110, 0x0022, 0x0033}},
               {"rgb16+key", 16, 2, {0x1111, 0x2222, 0x3333}}};
  for (const auto& k : keyed) {
    Image im = MakeImage(k.name, 13, 7, k.depth, k.type, rng);
    for (uint16_t v : k.key) {
      im.trns.push_back(uint8_t(v >> 8));
      im.trns.push_back(uint8_t(v));
    }
    // Every third pixel takes the key's samples (the low byte of 8-bit ones).
    for (size_t p = 0; p < size_t(im.width * im.height); p += 3)
      for (size_t s = 0; s < k.key.size(); ++s) {
        uint8_t* d = &im.pixels[p * size_t(im.bpp) + s * size_t(im.depth / 8)];
        if (im.depth == 8) {
          d[0] = uint8_t(k.key[s]);
        } else {
          d[0] = uint8_t(k.key[s] >> 8);
          d[1] = uint8_t(k.key[s]);
        }
      }
    out.push_back(im);
  }
  for (Image& im : out) im.raw = FilterRows(im, rng);
  return out;
}

Bytes Corrupt(Bytes b, size_t at, uint8_t x) {
  b[at] ^= x;
  return b;
}

}  // namespace

// Every PNG of the corpus, good and broken, both ways; the built-in decoder must have taken a
// good share of them.
TEST(PngBuiltinRows, CorpusDecodesAsLibpngDoes) {
  int builtin = 0, refused = 0, files = 0;
  for (const char* folder : {"png", "bad"})
    for (const auto& f : CorpusFiles(folder)) {
      const std::string name = f.filename().string();
      if (std::string(folder) == "bad" && name.rfind("png", 0) != 0) continue;
      std::ifstream in(f, std::ios::binary);
      const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++files;
      for (bool native : {false, true}) {
        const Outcome o = ExpectSameAsLibpng(data, name, native);
        builtin += o.path == TPngRowPath::Builtin;
        refused += o.aborted;
      }
    }
  EXPECT_GT(files, 250);
  EXPECT_GT(builtin, 150);
  EXPECT_GT(refused, 40);
}

// Each kind of image whole, with its image data split every way, and with the damage at the
// end of the data that libpng handles differently by where its input blocks end.
TEST(PngBuiltinRows, ImageDataLayoutsAndEndings) {
  std::mt19937 rng(11);
  for (const Image& im : Kinds(rng)) {
    const Bytes z = Zlib(im.raw, 6);
    const Bytes garbage = {1, 2, 3, 4, 5};
    Bytes zGarbage = z, zBadAdler = z;
    zGarbage.insert(zGarbage.end(), garbage.begin(), garbage.end());
    zBadAdler.back() ^= 1;
    const Bytes zShort(z.begin(), z.end() - 5);
    const Bytes rowShort = Zlib(Bytes(im.raw.begin(), im.raw.end() - 3), 6);
    Bytes extraRow = im.raw;
    extraRow.insert(extraRow.end(), im.raw.begin(), im.raw.begin() + ptrdiff_t(1 + im.width * im.bpp));
    Bytes badFilterFirst = im.raw, badFilterLast = im.raw;
    badFilterFirst[0] = 5;
    badFilterLast[size_t(im.height - 1) * size_t(1 + im.width * im.bpp)] = 7;
    const Bytes head(z.begin(), z.end() - 4), adler(z.end() - 4, z.end());
    const Bytes text = Chunk("tEXt", {'A', 0, 'b'}), iend = Chunk("IEND", {});
    auto then = [&](std::vector<Bytes> chunks) {
      Bytes t;
      for (const Bytes& c : chunks) t.insert(t.end(), c.begin(), c.end());
      return t;
    };
    const Bytes afterText = then({text, iend}), afterIdat = then({Chunk("IDAT", garbage), iend}),
                afterEmptyIdat = then({Chunk("IDAT", {}), iend}), lateIdat = then({text, Chunk("IDAT", {}), iend}),
                critical = then({Chunk("ZZZZ", {1}), iend}), ancillaryBadCrc = then({Chunk("zzZz", {1}, false), iend}),
                criticalBadCrc = then({Chunk("ZZZZ", {1}, false), iend}), afterEnd = then({iend, garbage}),
                noEnd = {};
    const struct {
      const char* what;
      Bytes file;
    } cases[] = {
        {"one chunk", Assemble(im, {z})},
        {"level 0", Assemble(im, {Zlib(im.raw, 0)})},
        {"chunks of 1", Assemble(im, Split(z, {1}))},
        {"chunks of 7", Assemble(im, Split(z, {7}))},
        {"chunks of 2 then 40", Assemble(im, Split(z, {2, 40}))},
        {"empty first chunk", Assemble(im, {{}, z})},
        {"empty chunks around", Assemble(im, {{}, head, {}, adler, {}})},
        {"check value alone", Assemble(im, {head, adler})},
        {"check value split", Assemble(im, {Bytes(z.begin(), z.end() - 2), Bytes(z.end() - 2, z.end())})},
        {"bad check value", Assemble(im, {zBadAdler})},
        {"bad check value alone", Assemble(im, Split(zBadAdler, {z.size() - 4, 4}))},
        {"bad check value half alone", Assemble(im, Split(zBadAdler, {z.size() - 2, 2}))},
        {"garbage after stream", Assemble(im, {zGarbage})},
        {"garbage in next chunk", Assemble(im, {z}, &afterIdat)},
        {"empty chunk after", Assemble(im, {z}, &afterEmptyIdat)},
        {"no check value", Assemble(im, {Bytes(z.begin(), z.end() - 4)})},
        {"half a check value", Assemble(im, {Bytes(z.begin(), z.end() - 2)})},
        {"stream cut", Assemble(im, {zShort})},
        {"last row short", Assemble(im, {rowShort})},
        {"extra row", Assemble(im, {Zlib(extraRow, 6)})},
        {"bad first filter", Assemble(im, {Zlib(badFilterFirst, 6)})},
        {"bad last filter", Assemble(im, {Zlib(badFilterLast, 6)})},
        {"text after data", Assemble(im, {z}, &afterText)},
        {"image data after text", Assemble(im, {z}, &lateIdat)},
        {"unknown critical chunk after", Assemble(im, {z}, &critical)},
        {"ancillary chunk with bad CRC after", Assemble(im, {z}, &ancillaryBadCrc)},
        {"critical chunk with bad CRC after", Assemble(im, {z}, &criticalBadCrc)},
        {"bytes after the end", Assemble(im, {z}, &afterEnd)},
        {"no end chunk", Assemble(im, {z}, &noEnd)},
        {"window size too large", Assemble(im, {Corrupt(z, 0, 0x80)})},
        {"bad zlib header", Assemble(im, {Corrupt(z, 1, 0x01)})},
    };
    for (const auto& c : cases) {
      const std::string name = im.name + ": " + c.what;
      const Outcome o = ExpectSameAsLibpng(c.file, name);
      EXPECT_EQ(o.path, TPngRowPath::Builtin) << name;
      if (&c == &cases[0]) {
        EXPECT_FALSE(o.aborted) << name << ": the well-formed file must be read";
      }
      if (im.type == 0 || im.type == 3) ExpectSameAsLibpng(c.file, name, true);
    }
    // Bytes changed under the CRC: a CRC of the first and of the last chunk, data of the last.
    const Bytes good = Assemble(im, Split(z, {z.size() / 3}));
    const size_t firstData = Header(im).size() + 8;
    const size_t ends[] = {firstData + z.size() / 3, good.size() - 16, good.size() - 12 - 12 - 1};
    for (size_t at : ends)
      ExpectSameAsLibpng(Corrupt(good, at, 0x40), im.name + ": changed byte " + std::to_string(at));
  }
}

// Every byte of the compressed data damaged in turn (CRCs kept right), and every length the
// file can be cut to, for a few kinds.
TEST(PngBuiltinRows, DamagedAndCutFiles) {
  std::mt19937 rng(5);
  const std::vector<Image> kinds = Kinds(rng);
  for (const char* which : {"rgb8", "ga16", "palette8+tRNS", "rgb16+key"}) {
    const Image& im = *std::find_if(kinds.begin(), kinds.end(), [&](const Image& k) { return k.name == which; });
    const Bytes z = Zlib(im.raw, 9);
    for (size_t i = 0; i < z.size(); ++i)
      for (uint8_t x : {uint8_t(0x01), uint8_t(0x10), uint8_t(0xFF)})
        ExpectSameAsLibpng(Assemble(im, Split(Corrupt(z, i, x), {z.size() / 2})),
                           im.name + ": byte " + std::to_string(i) + " ^ " + std::to_string(x));
    const Bytes whole = Assemble(im, Split(z, {z.size() / 2}));
    for (size_t n = 8; n < whole.size(); ++n)
      ExpectSameAsLibpng(Bytes(whole.begin(), whole.begin() + ptrdiff_t(n)), im.name + ": cut at " + std::to_string(n));
  }
}

// Image data longer than libpng's 8192-byte input blocks: stored (level 0) data lets the damage
// sit just before, at and after the block and chunk ends.
TEST(PngBuiltinRows, DamageAroundInputBlockEnds) {
  std::mt19937 rng(3);
  Image im = MakeImage("rgba8 large", 100, 70, 8, 6, rng);
  im.raw = FilterRows(im, rng);
  const Bytes z = Zlib(im.raw, 0);
  ASSERT_GT(z.size(), size_t(3 * 8192));
  for (size_t chunk : {size_t(8192), size_t(10000), size_t(20000), z.size()}) {
    const std::vector<Bytes> parts = Split(z, {chunk});
    const Bytes good = Assemble(im, parts);
    ExpectSameAsLibpng(good, "intact, chunks of " + std::to_string(chunk));
    Bytes badAdler = z;
    badAdler.back() ^= 4;
    ExpectSameAsLibpng(Assemble(im, Split(badAdler, {chunk})), "bad check value, chunks of " + std::to_string(chunk));
    for (size_t block = 8192; block < z.size() + 8192; block += 8192)
      for (size_t at : {block - 5, block - 1, block, block + 3})
        if (at < z.size())
          for (uint8_t x : {uint8_t(0x01), uint8_t(0x80)})
            ExpectSameAsLibpng(Assemble(im, Split(Corrupt(z, at, x), {chunk})),
                               "byte " + std::to_string(at) + " ^ " + std::to_string(x) + ", chunks of " +
                                   std::to_string(chunk));
    for (size_t n = good.size() - 40; n < good.size(); ++n)
      ExpectSameAsLibpng(Bytes(good.begin(), good.begin() + ptrdiff_t(n)), "cut at " + std::to_string(n));
  }
}

// A caller that stops the read from its progress callback stops both decoders at the same row.
TEST(PngBuiltinRows, StopFromProgress) {
  std::mt19937 rng(9);
  Image im = MakeImage("rgb8 tall", 9, 150, 8, 2, rng);
  im.raw = FilterRows(im, rng);
  const Bytes file = Assemble(im, {Zlib(im.raw, 6)});
  for (int stopAt : {0, 1, 37, 99, 100}) {
    const Outcome o = ExpectSameAsLibpng(file, "stop at " + std::to_string(stopAt), false, stopAt);
    EXPECT_TRUE(o.aborted);
  }
}

// Images the built-in decoder leaves to libpng: other layouts, and rows wider than the rest of
// the file could ever inflate to (its row buffers would be out of proportion to the file).
TEST(PngBuiltinRows, OtherImagesStayWithLibpng) {
  Image wide;
  wide.width = 1000000;
  wide.height = 1;
  wide.depth = 16;
  wide.type = 6;
  const Outcome o = ExpectSameAsLibpng(Assemble(wide, {Zlib(Bytes(100, 0), 9)}), "wide");
  EXPECT_EQ(o.path, TPngRowPath::Libpng);
  EXPECT_TRUE(o.aborted);

  for (const char* name : {"basi2c08.png", "basn0g04.png", "basn3p04.png", "basn0g01.png", "basi6a16.png"}) {
    std::ifstream in(CorpusDir() / "png" / name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Outcome o = Decode(data, TPngRowPath::Builtin);
    EXPECT_FALSE(o.aborted) << name;
    EXPECT_EQ(o.path, TPngRowPath::Libpng) << name;
  }
}

// A few bytes that claim a large image are refused before the bitmap is allocated; the same size
// backed by data that really inflates to it is read. Both row paths.
TEST(PngRead, SizeTheImageDataCannotFillIsRefusedBeforeAllocating) {
  Image im;
  im.width = im.height = 4800;  // 66 MiB of ie24RGB rows
  const size_t rowBytes = 1 + size_t(im.width) * 3;
  const Bytes oneRow = Zlib(Bytes(rowBytes, 0), 9);
  const Bytes allRows = Zlib(Bytes(rowBytes * size_t(im.height), 0), 9);
  for (TPngRowPath path : {TPngRowPath::Builtin, TPngRowPath::Libpng}) {
    for (const Bytes* data : {&oneRow, &allRows}) {
      const bool forged = data == &oneRow;
      SCOPED_TRACE(std::string(path == TPngRowPath::Builtin ? "built-in" : "libpng") + (forged ? " forged" : " real"));
      const Bytes file = Assemble(im, {*data});
      TIEMemoryStream ms(file.data(), int64_t(file.size()));
      TIEBitmap bmp;
      TIOParamsVals params;
      std::atomic<bool> aborting{false};
      TProgressRec prog;
      prog.Aborting = &aborting;
      ReadPngStream(ms, bmp, params, false, prog, path);
      EXPECT_EQ(aborting, forged);
      EXPECT_EQ(bmp.Width(), forged ? 0 : im.width);
    }
  }
}
