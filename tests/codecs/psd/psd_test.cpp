#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

const char kPilToPam[] =
    "import sys\n"
    "from PIL import Image\n"
    "for f in sys.argv[2:]:\n"
    "    try:\n"
    "        im = Image.open(f).convert('RGBA')\n"
    "    except Exception:\n"
    "        continue\n"
    "    open(sys.argv[1] + '/' + f.split('/')[-1] + '.pam', 'wb').write(\n"
    "        b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size\n"
    "        + im.tobytes())\n";

// The merged images as PIL shows them (RGBA), by file name; files PIL cannot read are missing.
std::map<std::string, RefImage> PilDecodeAll(const std::vector<fs::path>& files) {
  std::map<std::string, RefImage> out;
  if (!HaveTool("/usr/bin/python3")) return out;
  TempDir tmp;
  const std::string script = tmp.file("pil.py");
  std::ofstream(script) << kPilToPam;
  std::string cmd = "/usr/bin/python3 " + Shell(script) + " " + Shell(tmp.path().string());
  for (const auto& f : files) cmd += " " + Shell(f.string());
  testutil::Run(cmd + " 2>/dev/null");
  for (const auto& f : files) {
    RefImage r;
    if (DecodeWith("cat " + Shell(tmp.file(f.filename().string() + ".pam")) + " 2>/dev/null", r))
      out[f.filename().string()] = r;
  }
  return out;
}

bool MagickDecode(const fs::path& f, RefImage& out) {
  return DecodeWith("/usr/bin/convert " + Shell(f.string() + "[0]") + " -colorspace sRGB -depth 8 pam:- 2>/dev/null",
                    out);
}

// Largest colour and alpha differences (colour only where the reference is visible).
std::pair<int, int> Compare(TIEBitmap& ours, const RefImage& ref) {
  if (ours.Width() != ref.width || ours.Height() != ref.height) return {999, 999};
  const RefImage rgb = ToRGB(ours);
  int colour = 0, alpha = 0;
  for (size_t i = 0; i < size_t(ref.width) * ref.height; ++i) {
    const int y = int(i / size_t(ref.width)), x = int(i % size_t(ref.width));
    const int a = ref.channels == 4 ? ref.pixels[i * 4 + 3] : 255;
    const int oa = ours.HasAlphaChannel() ? ours.AlphaChannel()->Scanline(y)[x] : 255;
    alpha = std::max(alpha, std::abs(a - oa));
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c)
      colour = std::max(colour, std::abs(int(rgb.pixels[i * 3 + c]) - int(ref.pixels[i * ref.channels + c])));
  }
  return {colour, alpha};
}

RefImage Decode(const fs::path& f, bool native = false) {
  TImageIO io;
  io.NativePixelFormat = native;
  EXPECT_TRUE(io.LoadFile(f.string(), ioPSD)) << f;
  return ToRGB(*io.IEBitmap());
}

}  // namespace

// Every corpus document's merged image against PIL or ImageMagick (16-bit: they round, we keep
// the high byte; Lab: their conversion to RGB differs from ours by a few levels).
TEST(PsdRead, CorpusMatchesReferenceDecoders) {
  const fs::path dir = CorpusDir() / "psd";
  // Linear-light documents: no reference encodes them; compared with their 16-bit twins below.
  // The GIMP PSB: only ImageMagick reads it, off by one where it undoes premultiplied alpha.
  const std::set<std::string> special = {"32bit5x5.psd", "32bit5x5.psb", "4x4_32bit_rgb.psd",
                                         "transparentbg-gimp.psb"};
  const auto files = CorpusFiles("psd");
  const auto pil = PilDecodeAll(files);
  int compared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    if (special.count(name)) continue;
    TImageIO io;
    ASSERT_TRUE(io.LoadFile(f.string(), ioPSD)) << name;
    const bool lab = name.find("_lab") != std::string::npos;
    const int tol = lab ? 6 : io.Params.BitsPerSample == 16 ? 1 : 0;
    RefImage ref;
    std::pair<int, int> best{999, 999};
    if (auto it = pil.find(name); !lab && it != pil.end()) best = Compare(*io.IEBitmap(), it->second);
    if ((best.first > tol || best.second > 0) && MagickDecode(f, ref)) {
      const auto m = Compare(*io.IEBitmap(), ref);
      if (m.first + m.second < best.first + best.second) best = m;
    }
    EXPECT_LE(best.first, tol) << name;
    EXPECT_EQ(best.second, 0) << name;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

TEST(PsdRead, FilesNoReferenceReads) {
  const fs::path dir = CorpusDir() / "psd";
  // 32-bit documents hold linear light, which ImageMagick hands out as it is: encoded here for
  // display they are what we show, and they match the 16-bit twin of one of them.
  for (const char* name : {"4x4_32bit_rgb.psd", "32bit5x5.psd", "32bit5x5.psb"}) {
    std::string pam;
    const std::string cmd = "/usr/bin/convert " + Shell((dir / name).string() + "[0]") + " -depth 16 -endian MSB rgb:-";
    ASSERT_EQ(testutil::Run(cmd, &pam), 0);
    const RefImage ours = Decode(dir / name);
    ASSERT_EQ(pam.size(), ours.pixels.size() * 2) << name;
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
      const double v = (uint8_t(pam[2 * i]) << 8 | uint8_t(pam[2 * i + 1])) / 65535.0;
      const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      worst = std::max(worst, std::abs(int(std::lround(e * 255)) - ours.pixels[i]));
    }
    EXPECT_LE(worst, 1) << name;
  }
  EXPECT_LE(MaxDiff(Decode(dir / "32bit5x5.psd"), Decode(dir / "16bit5x5.psd")), 1);
  // The large-document twin of a GIMP file that PIL reads as a PSD: the same pixels and alpha.
  TImageIO psb, psdFile;
  ASSERT_TRUE(psb.LoadFile((dir / "transparentbg-gimp.psb").string(), ioPSD));
  const auto pil = PilDecodeAll({dir / "transparentbg-gimp.psd"});
  ASSERT_EQ(pil.size(), 1u);
  EXPECT_EQ(Compare(*psb.IEBitmap(), pil.begin()->second), std::make_pair(0, 0));
}

// Native pixel formats keep what the document stores.
TEST(PsdRead, NativeFormats) {
  const fs::path dir = CorpusDir() / "psd";
  struct Case {
    const char* file;
    TIEPixelFormat format;
    int bits, samples;
  };
  const Case cases[] = {
      {"4x4_16bit_grayscale.psd", ie16g, 16, 1}, {"4x4_16bit_rgb.psd", ieRGB48, 16, 3},
      {"long-layer-names.psd", ie8g, 8, 1},     {"4x4_8bit_index_color.psd", ie8p, 8, 1},
      {"4x4_1bit_bitmap.psd", ie1g, 1, 1},      {"4x4_8bit_lab.psd", ieCIELab, 8, 3},
      {"rgba.psd", ie24RGB, 8, 4},
  };
  for (const Case& c : cases) {
    TImageIO io;
    io.NativePixelFormat = true;
    ASSERT_TRUE(io.LoadFile((dir / c.file).string(), ioPSD)) << c.file;
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.PixelFormat(), c.format) << c.file;
    EXPECT_EQ(io.Params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples) << c.file;
    if (c.format != ieCIELab) {
      EXPECT_LE(MaxDiff(ToRGB(b), Decode(dir / c.file)), 1) << c.file;
    }
  }
  // 16-bit words as stored; the indexed palette in the params and the bitmap.
  TImageIO io;
  io.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFile((dir / "4x4_16bit_grayscale.psd").string(), ioPSD));
  RefImage gray;
  ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell((dir / "4x4_16bit_grayscale.psd").string() + "[0]") + " pgm:-",
                         gray));  // 16-bit reference keeps the high byte
  uint16_t w;
  std::memcpy(&w, io.IEBitmap()->Scanline(0), 2);
  EXPECT_EQ(w >> 8, gray.pixels[0]);
  ASSERT_TRUE(io.LoadFile((dir / "adobehq_ind.psd").string(), ioPSD));
  EXPECT_EQ(io.Params.ColorMapCount(), 64);  // the colour count resource cuts the table
  EXPECT_EQ(io.IEBitmap()->GetPaletteEntry(5), io.Params.ColorMap[5]);
}

// A CMYK document written by ImageMagick: inks as stored natively, the plain formula otherwise.
TEST(PsdRead, CmykDocument) {
  TempDir tmp;
  const std::string file = tmp.file("cmyk.psd");
  const std::string make = "/usr/bin/convert -size 24x10 gradient:red-blue -colorspace CMYK -depth 8 " + Shell(file);
  ASSERT_EQ(testutil::Run(make), 0);
  RefImage inks, rgb;
  ASSERT_TRUE(DecodeWith("/usr/bin/convert " + Shell(file + "[0]") + " -depth 8 -colorspace sRGB pam:-", rgb));
  std::string raw;
  ASSERT_EQ(testutil::Run("/usr/bin/convert " + Shell(file + "[0]") + " -depth 8 cmyk:-", &raw), 0);
  ASSERT_EQ(raw.size(), 24u * 10 * 4);

  TImageIO io;
  io.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFile(file, ioPSD));
  ASSERT_EQ(io.IEBitmap()->PixelFormat(), ieCMYK);
  for (int y = 0; y < 10; ++y)
    for (int i = 0; i < 24 * 4; ++i)
      ASSERT_EQ(io.IEBitmap()->Scanline(y)[i], 255 - uint8_t(raw[size_t(y) * 96 + size_t(i)])) << y << " " << i;

  TIEGlobalSettings& gs = IEGlobalSettings();
  const bool managed = gs.CmykColorManagement;
  gs.CmykColorManagement = false;
  TImageIO plain;
  ASSERT_TRUE(plain.LoadFile(file, ioPSD));
  gs.CmykColorManagement = managed;
  EXPECT_EQ(plain.IEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_LE(MaxDiff(ToRGB(*plain.IEBitmap()), rgb), 1);
  EXPECT_EQ(plain.Params.SamplesPerPixel, 4);
}

TEST(PsdRead, HeaderFields) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFile((CorpusDir() / "psd" / "hopper.psd").string(), ioPSD));
  EXPECT_EQ(io.Params.Width, 128);
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, 3);
  EXPECT_EQ(io.Params.DpiX, 96);
  EXPECT_TRUE(io.Params.ColorMap.empty());
  // Parameters alone: nothing decoded.
  TImageIO p;
  p.IEBitmap()->Allocate(2, 2, ie24RGB);
  p.ReadFileParamsFormat((CorpusDir() / "psd" / "1layer.psb").string(), ioPSD);
  EXPECT_EQ(p.Params.FileType, ioPSD);
  EXPECT_EQ(p.Params.Width, 101);
  EXPECT_EQ(p.Params.Height, 55);
  EXPECT_EQ(p.IEBitmap()->Width(), 2);
}

TEST(PsdRead, DamagedDocuments) {
  const auto good = [] {
    std::ifstream in(CorpusDir() / "psd" / "hopper_merged.psd", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  auto load = [](TImageIO& io, const std::vector<uint8_t>& d) {
    return io.LoadFromBuffer(d.data(), int64_t(d.size()), ioPSD);
  };
  // Cut inside the last channel: the rows read so far stay, the load fails.
  TImageIO io;
  std::vector<uint8_t> cut(good.begin(), good.end() - 2000);
  EXPECT_FALSE(load(io, cut));
  EXPECT_EQ(io.IEBitmap()->Width(), 128);
  EXPECT_EQ(ToRGB(*io.IEBitmap()).pixels[0], Decode(CorpusDir() / "psd" / "hopper_merged.psd").pixels[0]);
  // Header damage of every kind is refused before anything is allocated.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto d = good;
    std::copy(bytes.begin(), bytes.end(), d.begin() + long(at));
    return d;
  };
  const std::vector<std::vector<uint8_t>> refused = {
      with(0, {'8', 'B', 'P', 'X'}),      with(4, {0, 3}),          with(12, {0, 0}),
      with(14, {0, 0, 0x75, 0x31}),       with(22, {0, 12}),        with(24, {0, 5}),
      with(26, {0x7F, 0, 0, 0}),          std::vector<uint8_t>(good.begin(), good.begin() + 30),
      with(22, {0, 1}),
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    TImageIO bad;
    bad.IEBitmap()->Allocate(3, 3, ie24RGB);
    EXPECT_FALSE(load(bad, refused[i])) << i;
    EXPECT_EQ(bad.IEBitmap()->Width(), 3) << i;
  }
  // Corpus files broken on purpose: refused or read, never more.
  for (const auto& f : CorpusFiles("bad")) {
    if (f.filename().string().rfind("psd_", 0) != 0) continue;
    TImageIO any;
    any.LoadFile(f.string(), ioPSD);
  }
}

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The document with its version-info resource saying that the merged image is a placeholder.
std::vector<uint8_t> WithoutRealMergedData(std::vector<uint8_t> d) {
  auto be32 = [&](size_t at) { return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3]; };
  size_t at = 26;
  at += 4 + be32(at);  // colour mode data
  const size_t end = at + 4 + be32(at);
  at += 4;
  while (at + 12 <= end) {
    const int id = d[at + 4] << 8 | d[at + 5];
    const size_t name = (size_t(d[at + 6]) + 2) & ~size_t(1), sizeAt = at + 6 + name, size = be32(sizeAt);
    if (id == 1057) d[sizeAt + 4 + 4] = 0;
    at = sizeAt + 4 + size + (size & 1);
  }
  return d;
}

}  // namespace

// A document saved without its merged image shows its layers, as ImageMagick composites them,
// never the placeholder picture stored in the merged image's place.
TEST(PsdRead, PlaceholderMergedImageGivesWayToTheLayers) {
  const fs::path dir = CorpusDir() / "psd";
  for (const char* name : {"pixel-layer.psd", "type-layer.psd", "layer-name-emoji.psd"}) {
    SCOPED_TRACE(name);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile((dir / name).string(), ioPSD));
    RefImage magick;
    ASSERT_TRUE(MagickDecode(dir / name, magick));
    EXPECT_EQ(Compare(*io.IEBitmap(), magick), std::make_pair(0, 0));
    const auto pil = PilDecodeAll({dir / name});  // the placeholder, as PIL shows it
    ASSERT_EQ(pil.size(), 1u);
    EXPECT_GT(Compare(*io.IEBitmap(), pil.begin()->second).first, 100);
  }
}

// The layers composited come out as Photoshop's own merged image of the same documents (groups,
// masks switched off, clipping, opacity and fill, hidden layers, 8 and 16 bits, gray and RGB,
// PSB); layer effects are left out, so a document with effects is not among them.
TEST(PsdRead, CompositedLayersMatchTheMergedImage) {
  const fs::path dir = CorpusDir() / "psd";
  for (const char* name : {"1layer.psb", "2layers.psb", "4x4_8bit_rgba.psd", "clipping-mask3.psd", "empty-layer.psd",
                           "group.psd", "hopper.psd", "long-layer-names.psd", "mask-disabled.psd", "metadata.psd",
                           "opacity-fill.psd", "test_grayscale_boxes.psd", "transparentbg-gimp.psb"}) {
    SCOPED_TRACE(name);
    TImageIO merged, composited;
    ASSERT_TRUE(merged.LoadFile((dir / name).string(), ioPSD));
    const auto placeholder = WithoutRealMergedData(ReadBytes(dir / name));
    ASSERT_TRUE(composited.LoadFromBuffer(placeholder.data(), int64_t(placeholder.size()), ioPSD));
    TIEBitmap &a = *merged.IEBitmap(), &b = *composited.IEBitmap();
    ASSERT_TRUE(b.HasAlphaChannel());
    ASSERT_EQ(a.Width(), b.Width());
    int colour = 0;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x) {
        const int alpha = a.HasAlphaChannel() ? a.AlphaChannel()->Scanline(y)[x] : 255;
        ASSERT_EQ(alpha, b.AlphaChannel()->Scanline(y)[x]) << x << "," << y;
        if (alpha == 0) continue;  // no colour to compare
        const TRGB p = a.GetPixelRGB(x, y), q = b.GetPixelRGB(x, y);
        colour = std::max({colour, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      }
    EXPECT_LE(colour, 1);
  }
  // Modes the compositor leaves alone (Lab, duotone) are refused rather than shown as placeholders.
  for (const char* name : {"4x4_8bit_lab.psd", "4x4_8bit_duotone.psd"}) {
    const auto placeholder = WithoutRealMergedData(ReadBytes(dir / name));
    TImageIO io;
    EXPECT_FALSE(io.LoadFromBuffer(placeholder.data(), int64_t(placeholder.size()), ioPSD)) << name;
  }
}

// Transparency in the merged image: the white Photoshop flattens it over is taken out again, as
// ImageMagick does.
TEST(PsdRead, MergedTransparencyLosesItsWhiteMatte) {
  const fs::path f = CorpusDir() / "psd" / "opacity-fill.psd";
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(f.string(), ioPSD));
  RefImage magick;
  ASSERT_TRUE(MagickDecode(f, magick));
  EXPECT_EQ(Compare(*io.IEBitmap(), magick), std::make_pair(0, 0));
  // Every pixel of the document is partly covered: the matte was everywhere.
  int partial = 0;
  for (int y = 0; y < io.IEBitmap()->Height(); ++y)
    for (int x = 0; x < io.IEBitmap()->Width(); ++x) {
      const int a = io.IEBitmap()->AlphaChannel()->Scanline(y)[x];
      partial += a > 0 && a < 255;
    }
  EXPECT_GT(partial, 100);
}

// Damaged layer sections of a document without merged data: refused or read, never more.
TEST(PsdRead, DamagedLayerSections) {
  const auto good = ReadBytes(CorpusDir() / "psd" / "pixel-layer.psd");
  for (size_t at = 26; at < good.size(); at += std::max<size_t>(1, good.size() / 200)) {
    auto bad = good;
    bad[at] ^= 0xA5;
    TImageIO io;
    io.LoadFromBuffer(bad.data(), int64_t(bad.size()), ioPSD);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(at));
    io.LoadFromBuffer(cut.data(), int64_t(cut.size()), ioPSD);
  }
}
