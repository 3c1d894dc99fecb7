// Every TIFF of the corpus against reference decoders, and the broken ones through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Decodes each file with the reference asked for ("auto": tiff2rgba, else PIL for 8-bit modes,
// else ImageMagick; PIL, which turns them upright, for pages with an orientation) into NAME.rgba ("w h\n" and RGBA bytes) and its frame count into NAME.frames;
// frames after the first of small multi-page files go to NAME.K.rgba.
const char kReference[] =
    "import sys, subprocess, os\n"
    "from PIL import Image\n"
    "out = sys.argv[1]\n"
    "def save(im, path):\n"
    "    im = im.convert('RGBA')\n"
    "    open(path, 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n"
    "def pil(f, k=0):\n"
    "    im = Image.open(f)\n"
    "    im.seek(k)\n"
    "    if im.mode == 'F':\n"
    "        g = Image.new('L', im.size)\n"
    "        g.putdata([int(min(max(v, 0.0), 1.0) * 255.0 + 0.5) for v in im.getdata()])\n"
    "        return g\n"
    "    if im.mode not in ('1', 'L', 'P', 'RGB', 'RGBA', 'LA', 'PA'):\n"
    "        raise ValueError(im.mode)\n"
    "    return im\n"
    "def t2r(f, tmp):\n"
    "    if subprocess.run(['tiff2rgba', '-c', 'none', f, tmp], capture_output=True).returncode:\n"
    "        raise ValueError('tiff2rgba')\n"
    "    return Image.open(tmp)\n"
    "def magick(f, tmp):\n"
    "    if subprocess.run(['/usr/bin/convert', f + '[0]', '-depth', '8', tmp], capture_output=True).returncode:\n"
    "        raise ValueError('convert')\n"
    "    return Image.open(tmp)\n"
    "for arg in sys.argv[2:]:\n"
    "    how, f = arg.split(':', 1)\n"
    "    name = os.path.basename(f)\n"
    "    tries = {'auto': ['t2r', 'pil', 'magick']}.get(how, [how])\n"
    "    try:\n"
    "        if Image.open(f).getexif().get(274, 1) != 1: tries = ['turned']\n"
    "    except Exception:\n"
    "        pass\n"
    "    for t in tries:\n"
    "        try:\n"
    "            if t == 't2r': im = t2r(f, out + '/t.tif')\n"
    "            elif t == 'pil': im = pil(f)\n"
    "            elif t == 'turned': im = pil(f); im.load()\n"
    "            else: im = magick(f, out + '/m.png')\n"
    "            save(im, '%s/%s.rgba' % (out, name))\n"
    "            break\n"
    "        except Exception:\n"
    "            pass\n"
    "    try:\n"
    "        im = Image.open(f)\n"
    "        n = getattr(im, 'n_frames', 1)\n"
    "        open('%s/%s.frames' % (out, name), 'w').write(str(n))\n"
    "        if 1 < n <= 8 and im.size[0] * im.size[1] <= 1 << 20:\n"
    "            for k in range(1, n):\n"
    "                save(pil(f, k), '%s/%s.%d.rgba' % (out, name, k))\n"
    "    except Exception:\n"
    "        pass\n";

struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

bool ReadRgba(const std::string& path, Rgba& out) {
  std::ifstream in(path, std::ios::binary);
  if (!(in >> out.w >> out.h)) return false;
  in.get();
  out.px.resize(size_t(out.w) * size_t(out.h) * 4);
  return bool(in.read(reinterpret_cast<char*>(out.px.data()), std::streamsize(out.px.size())));
}

Rgba FromBitmap(TIEBitmap& b) {
  Rgba r;
  r.w = b.Width();
  r.h = b.Height();
  r.px.resize(size_t(r.w) * size_t(r.h) * 4);
  TIEBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      uint8_t* p = &r.px[(size_t(y) * size_t(r.w) + size_t(x)) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      p[3] = 255;
    }
  if (a)
    for (int y = 0; y < r.h; ++y) {
      const uint8_t* s = a->Scanline(y);
      for (int x = 0; x < r.w; ++x) r.px[(size_t(y) * size_t(r.w) + size_t(x)) * 4 + 3] = s[x];
    }
  return r;
}

// The picture with the chroma of each n x n block replaced by the block's mean (full-range YCbCr).
Rgba BlockChroma(const Rgba& in, int n) {
  Rgba out = in;
  for (int by = 0; by < in.h; by += n)
    for (int bx = 0; bx < in.w; bx += n) {
      double cb = 0, cr = 0;
      int k = 0;
      for (int y = by; y < std::min(by + n, in.h); ++y)
        for (int x = bx; x < std::min(bx + n, in.w); ++x, ++k) {
          const uint8_t* p = &in.px[(size_t(y) * size_t(in.w) + size_t(x)) * 4];
          cb += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
          cr += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
        }
      cb /= k, cr /= k;
      for (int y = by; y < std::min(by + n, in.h); ++y)
        for (int x = bx; x < std::min(bx + n, in.w); ++x) {
          uint8_t* p = &out.px[(size_t(y) * size_t(in.w) + size_t(x)) * 4];
          const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
          const double rgb[3] = {l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr, l + 1.772 * cb};
          for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(std::lround(rgb[c]), 0L, 255L));
        }
    }
  return out;
}

struct Diff {
  int maxRgb = 0, maxAlpha = 0;
  double mean = 0;
};

// Colour is compared where the reference is opaque (references that premultiply differ elsewhere),
// on a grid of gx x gy pixels, ours `dropped` rows below the reference's.
Diff Compare(const Rgba& ours, const Rgba& ref, int gx = 1, int gy = 1, int dropped = 0) {
  Diff d;
  double sum = 0;
  size_t n = 0;
  for (size_t j = 0; j + size_t(dropped) * size_t(ref.w) * 4 < ref.px.size(); j += 4) {
    const size_t x = j / 4 % size_t(ref.w), y = j / 4 / size_t(ref.w);
    if (x % size_t(gx) || y % size_t(gy)) continue;
    const size_t i = j + size_t(dropped) * size_t(ref.w) * 4;
    d.maxAlpha = std::max(d.maxAlpha, std::abs(int(ours.px[i + 3]) - int(ref.px[j + 3])));
    if (ref.px[j + 3] != 255) continue;
    for (int c = 0; c < 3; ++c) {
      const int e = std::abs(int(ours.px[i + size_t(c)]) - int(ref.px[j + size_t(c)]));
      d.maxRgb = std::max(d.maxRgb, e);
      sum += e;
      ++n;
    }
  }
  d.mean = n ? sum / double(n) : 0;
  return d;
}

enum class Ref {
  Auto,       // tiff2rgba, PIL or ImageMagick, the first that reads the file
  Magick,     // ImageMagick only
  Inverted,   // ImageMagick, which shows white-is-zero gray of these depths as black-is-zero
  Twin,       // another corpus file holding the same picture
  Refused,    // a compression this reader does not decode: a clean failure
  Elsewhere,  // no reference reads the file whole; a test of its own checks it
};

struct Special {
  Ref ref;
  const char* twin;  // Twin: the file to match, or none for a pattern the file's name describes
  double meanTol;    // > 0: lossy, compared by mean difference
  const char* why;
  int gridX = 1, gridY = 1;  // only the pixels of this grid are compared
  int dropped = 0;           // rows the reference leaves out at the top
};

// Files that do not go to the first reference that reads them, and why.
const std::map<std::string, Special>& Specials() {
  static const std::map<std::string, Special> m = {
      {"jpeg-lossless-8bit-gray.tif", {Ref::Elsewhere, nullptr, 0, "lossless JPEG, which libtiff's JPEG library lacks"}},
      // tiff2rgba leaves out the alpha of CMYK pages.
      {"cmyk-4c-8b.tiff", {Ref::Magick, nullptr, 0, "CMYK and alpha"}},
      // The CIELab conversion of tiff2rgba uses another white point.
      {"hopper.Lab.tif", {Ref::Magick, nullptr, 0, "Lab"}},
      {"lab.tif", {Ref::Magick, nullptr, 0, "Lab"}},
      {"lab-green.tif", {Ref::Magick, nullptr, 0, "Lab"}},
      // 24-bit samples: no reference reads them right; their 8-bit twins hold the same picture.
      {"flower-rgb-contig-24.tif", {Ref::Twin, "flower-rgb-contig-08.tif", 0, "24-bit"}},
      {"flower-rgb-planar-24.tif", {Ref::Twin, "flower-rgb-contig-08.tif", 0, "24-bit"}},
      {"seq-1c-24b-072a9dc9.tiff", {Ref::Twin, "seq-1c-8b-multistrip-20f3db0c.tiff", 0, "24-bit"}},
      {"seq-3c-24b-planar-6296c0c9.tiff", {Ref::Twin, nullptr, 0, "24-bit: pixel i is (i, i + 100, i + 200)"}},
      {"gradient-3c-64b.tiff", {Ref::Twin, nullptr, 0, "64-bit samples whose values stay below 2^32: black"}},
      {"miniswhite-1c-6b.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"miniswhite-1c-12b.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"seq-1c-3b-miniswhite-ef237c07.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"seq-1c-5b-miniswhite-73098d17.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"seq-1c-6b-miniswhite-79cafbb6.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"seq-1c-10b-miniswhite-6d739fa2.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      {"seq-1c-12b-miniswhite-47c39b31.tiff", {Ref::Inverted, nullptr, 0, "white-is-zero"}},
      // Subsampled planar YCbCr: no reference reads it; the 4:4:4 file holds the same picture.
      // Subsampled planar YCbCr: no reference reads it. The 4:4:4 file holds the same picture, whose
      // colour changes at every pixel: the two agree where the chroma was sampled.
      // This one's chroma is the mean of each 4 x 4 block.
      {"planar-yuv410-jpeg-lzw.tif", {Ref::Twin, "planar-yuv444-jpeg-lzw.tif", 2, "planar YCbCr 4:1:0"}},
      {"planar-yuv420-jpeg-lzw.tif", {Ref::Twin, "planar-yuv444-jpeg-lzw.tif", 0, "planar YCbCr 4:2:0", 2, 2}},
      {"planar-yuv422-jpeg-uncompressed.tif", {Ref::Twin, "planar-yuv444-jpeg-lzw.tif", 0, "planar YCbCr 4:2:2", 2, 1}},
      // The first row has no EOL in front: the reference drops it and shows the others one higher.
      {"g3aoe.tif", {Ref::Auto, nullptr, 0, "", 1, 1, 1}},
      // Runs of one pixel, which the reference refuses.
      {"testfax3_bug_513.tiff", {Ref::Twin, nullptr, 0, "a checkerboard"}},
      // Modified Huffman data labelled Group 3: the reference shows a blank page, this reader what
      // the Group 3 decoder makes of it. Checked only for reading without failure.
      {"incorrect-compression-rle-as-g3.tif", {Ref::Twin, nullptr, 0, "mislabelled"}},
  };
  return m;
}

// Unspecified extra samples that the reader takes as alpha, where the references show them opaque.
const std::set<std::string> kExtraAsAlpha = {"geo-5b.tif", "indexed-unspecified-extrasamples.tif",
                                             "extra_bits_gray_8b.tiff"};

struct Ours {
  bool ok = false;
  Rgba img;
  int count = 0, bits = 0, compression = 0, photometric = 0;
};

Ours ReadOurs(const fs::path& f, int index = 0) {
  TImageIO io;
  io.Params.SetImageIndex(index);
  io.Params.AdjustOrientation = true;
  Ours o;
  o.ok = io.LoadFile(f.string());
  o.count = io.Params.ImageCount;
  o.bits = io.Params.BitsPerSample;
  o.compression = io.Params.TiffCompression;
  o.photometric = io.Params.TiffPhotometric;
  if (o.ok) o.img = FromBitmap(*io.IEBitmap());
  return o;
}

// Restores the library's CMYK conversion: the references use the plain formula.
struct PlainCmyk {
  bool was = IEGlobalSettings().CmykColorManagement;
  PlainCmyk() { IEGlobalSettings().CmykColorManagement = false; }
  ~PlainCmyk() { IEGlobalSettings().CmykColorManagement = was; }
};

}  // namespace

TEST(TiffReadCorpus, PagesMatchReferenceDecoders) {
  const auto files = CorpusFiles("tiff");
  ASSERT_FALSE(files.empty());
  ASSERT_TRUE(HaveTool("/usr/bin/python3") && HaveTool("tiff2rgba") && HaveTool("/usr/bin/convert"));
  TempDir tmp;
  std::ofstream(tmp.file("ref.py")) << kReference;
  std::string cmd = "/usr/bin/python3 " + Shell(tmp.file("ref.py")) + " " + Shell(tmp.path().string());
  for (const auto& f : files) {
    auto it = Specials().find(f.filename().string());
    const Ref r = it == Specials().end() ? Ref::Auto : it->second.ref;
    const char* how = r == Ref::Magick || r == Ref::Inverted ? "magick" : "auto";
    cmd += " " + Shell(std::string(how) + ":" + f.string());
  }
  ASSERT_EQ(testutil::Run(cmd + " 2>/dev/null"), 0);

  PlainCmyk plain;
  int compared = 0;
  auto check = [&](const fs::path& f) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    auto it = Specials().find(name);
    const Special sp = it == Specials().end() ? Special{Ref::Auto, nullptr, 0, ""} : it->second;
    const Ours ours = ReadOurs(f);

    std::ifstream frames(tmp.file(name + ".frames"));
    int pilFrames = 0;
    if (frames >> pilFrames) {
      EXPECT_EQ(ours.count, pilFrames) << "page count";
    }

    if (sp.ref == Ref::Elsewhere) return;
    if (sp.ref == Ref::Refused) {
      EXPECT_FALSE(ours.ok) << sp.why;
      EXPECT_GT(ours.count, 0);
      EXPECT_EQ(ours.compression, 11);
      return;
    }
    ASSERT_TRUE(ours.ok);

    Rgba ref;
    if (sp.ref == Ref::Twin && sp.twin) {
      const Ours twin = ReadOurs(fs::path(f).replace_filename(sp.twin));
      ASSERT_TRUE(twin.ok);
      ref = name.rfind("planar-yuv410", 0) == 0 ? BlockChroma(twin.img, 4) : twin.img;
    } else if (sp.ref == Ref::Twin) {
      ref = ours.img;  // patterns the file's name describes
      for (size_t i = 0; i < ref.px.size() / 4; ++i) {
        uint8_t* p = &ref.px[i * 4];
        const size_t x = i % size_t(ref.w), y = i / size_t(ref.w);
        if (name.rfind("seq-3c", 0) == 0) p[0] = uint8_t(i), p[1] = uint8_t(i + 100), p[2] = uint8_t(i + 200);
        else if (name.rfind("testfax3", 0) == 0) p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
        else if (name.rfind("gradient", 0) == 0) p[0] = p[1] = p[2] = 0;
      }
    } else {
      ASSERT_TRUE(ReadRgba(tmp.file(name + ".rgba"), ref)) << "no reference reads this file";
      if (sp.ref == Ref::Inverted)
        for (size_t i = 0; i < ref.px.size(); i += 4)
          for (int c = 0; c < 3; ++c) ref.px[i + size_t(c)] = uint8_t(255 - ref.px[i + size_t(c)]);
    }
    ASSERT_EQ(ours.img.w, ref.w);
    ASSERT_EQ(ours.img.h, ref.h);
    if (name.rfind("incorrect-compression", 0) == 0) return;
    const Diff d = Compare(ours.img, ref, sp.gridX, sp.gridY, sp.dropped);
    const bool jpeg = ours.compression == 6 || ours.compression == 7;
    if (jpeg || sp.meanTol > 0) {
      EXPECT_LE(d.mean, sp.meanTol > 0 ? sp.meanTol : 2.0) << "mean difference";
      EXPECT_LE(d.maxRgb, 64);
    } else {
      // Samples of other depths than 1 and 8 bits are scaled: references round or truncate.
      const int tol = ours.photometric == 7 ? 4 : ours.bits != 8 && ours.bits != 1 ? 1 : 0;
      EXPECT_LE(d.maxRgb, tol);
    }
    if (!kExtraAsAlpha.count(name)) {
      EXPECT_LE(d.maxAlpha, ours.bits != 8 ? 1 : 0) << "alpha";
    }
    ++compared;

    // The other pages of small multi-page files.
    for (int k = 1; k < ours.count; ++k) {
      Rgba page;
      if (!ReadRgba(tmp.file(name + "." + std::to_string(k) + ".rgba"), page)) break;
      const Ours o = ReadOurs(f, k);
      ASSERT_TRUE(o.ok) << "page " << k;
      ASSERT_EQ(o.img.w, page.w);
      EXPECT_LE(Compare(o.img, page).maxRgb, o.bits != 8 && o.bits != 1 ? 1 : 0) << "page " << k;
    }
  };
  for (const auto& f : files) check(f);
  EXPECT_GT(compared, 200);
}

// Broken files are refused or read as far as they go, without crashing or hanging, through every
// way in: a load, a params-only read, and each page and sub-IFD they claim.
TEST(TiffReadCorpus, BrokenFilesFailCleanly) {
  int files = 0;
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("tiff_", 0) != 0 && name.rfind("imagetiff_", 0) != 0 && name.rfind("go_", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++files;
    TImageIO io;
    const bool ok = io.LoadFile(f.string(), ioTIFF);
    if (ok) {
      EXPECT_FALSE(io.IEBitmap()->IsEmpty());
    }
    io.ReadFileParamsFormat(f.string(), ioTIFF);
    const int pages = std::min(io.Params.ImageCount, 16);
    for (int k = 1; k < pages; ++k) {
      TImageIO each;
      each.Params.SetImageIndex(k);
      each.LoadFile(f.string(), ioTIFF);
    }
    for (int sub = 0; sub < 3; ++sub) {
      TImageIO each;
      each.Params.TiffSubIndex = sub;
      each.LoadFile(f.string(), ioTIFF);
    }
  }
  EXPECT_GT(files, 40);
  // The zero-sized pages are refused outright.
  for (const char* name : {"go_0x0.tiff", "go_1x0.tiff"}) {
    TImageIO io;
    EXPECT_FALSE(io.LoadFile((CorpusDir() / "bad" / name).string(), ioTIFF)) << name;
  }
}

// A tile holding a whole lossless JPEG stream: the stream decoded by ffmpeg, which reads lossless
// JPEG, against the page as we read it.
TEST(TiffReadCorpus, LosslessJpegTileMatchesFfmpeg) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const fs::path f = CorpusDir() / "tiff" / "jpeg-lossless-8bit-gray.tif";
  TempDir tmp;
  std::ofstream(tmp.file("tile.py")) << "import sys\n"
                                        "from PIL import Image\n"
                                        "im = Image.open(sys.argv[1])\n"
                                        "data = open(sys.argv[1], 'rb').read()\n"
                                        "at, n = im.tag_v2[324][0], im.tag_v2[325][0]\n"
                                        "open(sys.argv[2], 'wb').write(data[at:at + n])\n";
  ASSERT_EQ(testutil::Run("/usr/bin/python3 " + Shell(tmp.file("tile.py")) + " " + Shell(f.string()) + " " +
                          Shell(tmp.file("tile.jpg"))),
            0);
  RefImage ref;
  ASSERT_TRUE(DecodeWith("ffmpeg -v error -i " + Shell(tmp.file("tile.jpg")) +
                             " -frames:v 1 -pix_fmt gray -f image2pipe -c:v pgm - 2>/dev/null",
                         ref));
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(f.string()));
  EXPECT_EQ(io.Params.TiffCompression, 7);
  EXPECT_EQ(MaxDiff(ToRGB(*io.IEBitmap()), ref), 0);
}
