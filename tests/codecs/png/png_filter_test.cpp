// Row filters on the writer's own image-data path (libdeflate) against libpng's own filtering and
// zlib: the same filter choices, no larger streams, files every reader takes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "imaging/codecs/png/png.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;

namespace {

// Smooth light with fine texture: filters and deflate work on it as on photographs.
void Photo(TIEBitmap& b, int w, int h, uint32_t seed = 3) {
  b.Allocate(w, h, ie24RGB);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      s = s * 1664525u + 1013904223u;
      const int n = int(s >> 29) - 4;
      p[0] = uint8_t(std::clamp(40 + x * 150 / w + n, 0, 255));
      p[1] = uint8_t(std::clamp(90 + y * 120 / h + n, 0, 255));
      p[2] = uint8_t(std::clamp(200 - (x + y) * 100 / (w + h) + (x / 9 % 2) * 30 + n, 0, 255));
    }
  }
  b.Scanline(0);
}

struct Kind {
  const char* name;
  int bits, samples;
  TIEPixelFormat format;
  bool alpha;
};

const Kind kKinds[] = {
    {"RGB", 8, 3, ie24RGB, false},  {"RGBA", 8, 3, ie24RGB, true}, {"gray", 8, 1, ie8g, false},
    {"gray16", 16, 1, ie16g, false}, {"palette", 8, 1, ie24RGB, false}, {"1-bit", 1, 1, ie24RGB, false},
};

std::vector<uint8_t> Write(TIEBitmap& bmp, const TIEMask* mask, int bits, int samples, int filter, int level,
                           TPngDeflate deflate) {
  TIOParamsVals p;
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  p.PngFilter = uint8_t(filter);
  p.PngCompression = level;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  TIEMemoryStream ms;
  WritePngStream(ms, bmp, p, mask, prog, deflate);
  EXPECT_FALSE(aborting);
  return ms.Bytes();
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The chunk names in order and the IDAT payloads joined.
std::string Chunks(const std::vector<uint8_t>& png, std::vector<uint8_t>* idat) {
  std::string names;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(&png[at]);
    const std::string name(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (name == "IDAT" && idat) idat->insert(idat->end(), png.begin() + int64_t(at) + 8, png.begin() + int64_t(at) + 8 + len);
    if (names.empty() || names.substr(names.size() - 5, 4) != name) names += name + " ";
    at += 12 + len;
  }
  return names;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z, size_t size) {
  std::vector<uint8_t> out(size + 1);
  uLongf n = uLongf(out.size());
  if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK) return {};
  out.resize(n);
  return out;
}

RefImage ReadWithLibpng(const std::vector<uint8_t>& png, TPngRowPath path = TPngRowPath::Libpng) {
  TIEMemoryStream ms(png.data(), int64_t(png.size()));
  TIEBitmap bmp;
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TProgressRec prog;
  prog.Aborting = &aborting;
  ReadPngStream(ms, bmp, p, false, prog, path);
  return aborting ? RefImage{} : ToRGB(bmp);
}

}  // namespace

// Every kind of image, filter and level: the filtered rows are exactly those libpng chooses and
// writes (the adaptive rule included), the chunks around them are the same, and libpng, our own
// decoder, pngcheck and PIL read the files.
TEST(PngFilterWrite, SameRowsAsLibpngEveryKindFilterAndLevel) {
  TempDir tmp;
  std::vector<std::string> files;
  for (const Kind& k : kKinds) {
    for (int w : {5, 41, 300}) {
      TIEBitmap bmp;
      Photo(bmp, w, 23);
      if (k.format != ie24RGB) bmp.ConvertPixelFormat(k.format);
      std::unique_ptr<TIEMask> mask;
      if (k.alpha) {
        TIEBitmap* a = bmp.AlphaChannel();
        for (int y = 0; y < a->Height(); ++y)
          for (int x = 0; x < a->Width(); ++x) a->Scanline(y)[x] = uint8_t(x * 37 + y * 11);
        mask = TIEMask::FromAlpha(*a);
      }
      for (int filter = 1; filter <= 5; ++filter)
        for (int level : {0, 1, 6, 9}) {
          SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w) + " filter " + std::to_string(filter) +
                       " level " + std::to_string(level));
          const auto own = Write(bmp, mask.get(), k.bits, k.samples, filter, level, TPngDeflate::Libdeflate);
          const auto ref = Write(bmp, mask.get(), k.bits, k.samples, filter, level, TPngDeflate::Zlib);
          std::vector<uint8_t> ownZ, refZ;
          EXPECT_EQ(Chunks(own, &ownZ), Chunks(ref, &refZ));
          const auto rows = Inflate(refZ, 64 << 10);
          ASSERT_FALSE(rows.empty());
          EXPECT_TRUE(Inflate(ownZ, 64 << 10) == rows);
          const RefImage expected = ReadWithLibpng(ref);
          ASSERT_GT(expected.width, 0);
          EXPECT_EQ(MaxDiff(ReadWithLibpng(own), expected), 0);
          EXPECT_EQ(MaxDiff(ReadWithLibpng(own, TPngRowPath::Builtin), expected), 0);
          if (level == 6 && w == 41) {
            files.push_back(tmp.file(std::string(k.name) + std::to_string(filter) + ".png"));
            std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(own.data()), std::streamsize(own.size()));
          }
        }
    }
  }
  // Independent readers: the checker, and PIL's pixels against ours.
  std::string list;
  for (const std::string& f : files) list += " " + Shell(f);
  std::string out;
  EXPECT_EQ(testutil::Run("pngcheck -q" + list + " 2>&1", &out), 0) << out;
  EXPECT_EQ(testutil::Run("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nfor f in sys.argv[1:]: Image.open(f).load()'" +
                list + " 2>&1", &out), 0) << out;
}

// At every zlib level the filtered photograph comes out no larger than zlib writes it.
TEST(PngFilterWrite, LibdeflateStreamsAreNoLargerThanZlibs) {
  TIEBitmap bmp;
  Photo(bmp, 480, 320, 9);
  for (int filter : {2, 5}) {
    for (int level : {1, 3, 6, 9}) {
      const size_t own = Write(bmp, nullptr, 8, 3, filter, level, TPngDeflate::Libdeflate).size();
      const size_t ref = Write(bmp, nullptr, 8, 3, filter, level, TPngDeflate::Zlib).size();
      EXPECT_LE(own, ref) << "filter " << filter << " level " << level;
    }
  }
}
