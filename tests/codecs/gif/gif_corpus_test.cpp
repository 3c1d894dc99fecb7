// Real GIF files against reference decoders, and broken ones through every entry point.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Every frame of every file as PIL composes it (RGBA on the logical screen), and the frame count.
const char kPilFrames[] =
    "import sys\n"
    "from PIL import Image\n"
    "out = sys.argv[1]\n"
    "for f in sys.argv[2:]:\n"
    "    name = f.split('/')[-1]\n"
    "    try:\n"
    "        im = Image.open(f)\n"
    "        n = im.n_frames\n"
    "        for k in range(n):\n"
    "            im.seek(k)\n"
    "            c = im.convert('RGBA')\n"
    "            open('%s/%s.%d.pam' % (out, name, k), 'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\n"
    "MAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % c.size + c.tobytes())\n"
    "        open('%s/%s.count' % (out, name), 'w').write(str(n))\n"
    "    except Exception:\n"
    "        pass\n";

struct PilFile {
  int frames = 0;
  std::vector<RefImage> composed;
};

std::map<std::string, PilFile> PilDecodeAll(const std::vector<fs::path>& files, const TempDir& tmp) {
  std::map<std::string, PilFile> out;
  if (!HaveTool("/usr/bin/python3")) return out;
  const std::string script = tmp.file("pil.py");
  std::ofstream(script) << kPilFrames;
  std::string cmd = "/usr/bin/python3 " + Shell(script) + " " + Shell(tmp.path().string());
  for (const auto& f : files) cmd += " " + Shell(f.string());
  Run(cmd + " 2>/dev/null");
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    std::ifstream count(tmp.file(name + ".count"));
    PilFile pf;
    if (!(count >> pf.frames)) continue;
    for (int k = 0; k < pf.frames; ++k) {
      std::ifstream in(tmp.file(name + "." + std::to_string(k) + ".pam"), std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RefImage r;
      ParsePNM(data, r);
      pf.composed.push_back(r);
    }
    out[name] = pf;
  }
  return out;
}

struct Frame {
  bool ok = false;
  RefImage rgb;
  std::vector<uint8_t> alpha;  // empty: opaque
  int count = 0, left = 0, top = 0;
};

Frame ReadFrame(const fs::path& f, int index) {
  TImageIO io;
  io.Params.SetImageIndex(index);
  Frame fr;
  fr.ok = io.LoadFile(f.string());
  fr.count = io.Params.ImageCount;
  fr.left = io.Params.GifLeft;
  fr.top = io.Params.GifTop;
  if (!fr.ok) return fr;
  TIEBitmap& b = *io.IEBitmap();
  fr.rgb = ToRGB(b);
  if (b.HasAlphaChannel())
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* a = b.AlphaChannel()->Scanline(y);
      fr.alpha.insert(fr.alpha.end(), a, a + b.Width());
    }
  return fr;
}

uint8_t AlphaAt(const Frame& fr, size_t i) { return fr.alpha.empty() ? 255 : fr.alpha[i]; }

// Pixels of the frame that PIL shows on its screen: every opaque one must match; for the first
// frame the transparency must match too.
int CompareWithComposed(const Frame& fr, const RefImage& screen, bool firstFrame) {
  int worst = 0;
  for (int y = 0; y < fr.rgb.height; ++y)
    for (int x = 0; x < fr.rgb.width; ++x) {
      const int sx = fr.left + x, sy = fr.top + y;
      if (sx >= screen.width || sy >= screen.height) continue;
      const size_t i = size_t(y) * fr.rgb.width + x;
      const uint8_t* s = &screen.pixels[(size_t(sy) * screen.width + sx) * 4];
      const uint8_t a = AlphaAt(fr, i);
      if (firstFrame && (a == 0) != (s[3] == 0)) return 1000;
      if (a != 255) continue;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(fr.rgb.pixels[i * 3 + c]) - int(s[c])));
    }
  return worst;
}

}  // namespace

// Every frame of every corpus file: its raw pixels and transparency as giftopnm gives them, its
// visible pixels as PIL composes them, and the frame count PIL finds.
TEST(GifCorpus, FramesMatchReferenceDecoders) {
  const auto files = CorpusFiles("gif");
  ASSERT_FALSE(files.empty());
  TempDir tmp;
  const auto pil = PilDecodeAll(files, tmp);
  int rawCompared = 0, composedCompared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    const Frame first = ReadFrame(f, 0);
    ASSERT_TRUE(first.ok) << name;
    const auto p = pil.find(name);
    if (p != pil.end()) {
      EXPECT_EQ(first.count, p->second.frames) << name;
    }
    for (int k = 0; k < first.count; ++k) {
      const Frame fr = k == 0 ? first : ReadFrame(f, k);
      ASSERT_TRUE(fr.ok) << name << " frame " << k;
      const std::string g = "giftopnm --image=" + std::to_string(k + 1) + " ";
      RefImage raw, alpha;
      if (DecodeWith(g + Shell(f.string()) + " 2>/dev/null", raw)) {
        EXPECT_EQ(MaxDiff(fr.rgb, raw), 0) << name << " frame " << k;
        ++rawCompared;
        const std::string alphaFile = tmp.file("alpha.pbm");
        if (DecodeWith(g + "-alphaout=" + Shell(alphaFile) + " " + Shell(f.string()) + " >/dev/null 2>&1 && cat " +
                           Shell(alphaFile),
                       alpha)) {
          for (size_t i = 0; i < size_t(alpha.width) * alpha.height; ++i)
            if (AlphaAt(fr, i) != alpha.pixels[i * 3]) {
              ADD_FAILURE() << name << " frame " << k << " alpha at " << i;
              break;
            }
        }
      }
      if (p != pil.end() && k < int(p->second.composed.size())) {
        EXPECT_EQ(CompareWithComposed(fr, p->second.composed[size_t(k)], k == 0), 0) << name << " frame " << k;
        ++composedCompared;
      }
    }
  }
  EXPECT_GT(rawCompared, 100);
  EXPECT_GT(composedCompared, 100);
}

// Broken files: refused, or read as the reference reads them; never a crash, a hang or an
// allocation the file cannot back (the sanitizer run and fuzz_replay cover the same files).
TEST(GifCorpus, BrokenFilesRefusedOrReadAsReference) {
  // Frames of 65535 x 65535 pixels behind a few kilobytes of data; a screen with no image.
  const std::set<std::string> refused = {"gif_bug00005_2.gif", "gif_max-size.gif"};
  int files = 0;
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("gif_", 0) != 0) continue;
    ++files;
    const Frame fr = ReadFrame(f, 0);
    if (refused.count(name)) {
      EXPECT_FALSE(fr.ok) << name;
    }
    RefImage raw;
    if (fr.ok && DecodeWith("giftopnm " + Shell(f.string()) + " 2>/dev/null", raw)) {
      EXPECT_EQ(MaxDiff(fr.rgb, raw), 0) << name;
    }
  }
  EXPECT_GT(files, 10);
}
