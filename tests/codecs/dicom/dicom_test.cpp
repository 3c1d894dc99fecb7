#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/codecs/dicom/coded_fixtures.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::string TagValue(const TIOParamsVals& p, uint16_t group, uint16_t element) {
  for (const TIEDicomTag& t : p.DicomTags)
    if (t.Group == group && t.Element == element) return t.Value;
  return "";
}

// A small explicit-VR little-endian file built element by element.
class DicomFile {
 public:
  explicit DicomFile(const std::string& syntax = "1.2.840.10008.1.2.1") {
    bytes_.assign(128, 0);
    for (char c : std::string("DICM")) bytes_.push_back(uint8_t(c));
    Add(0x0002, 0x0010, "UI", Text(syntax));
  }
  static std::vector<uint8_t> Text(std::string s) {
    if (s.size() % 2) s += '\0';
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  static std::vector<uint8_t> US(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> b;
    for (uint16_t x : v) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
    return b;
  }
  DicomFile& Add(uint16_t g, uint16_t e, const char* vr, std::vector<uint8_t> value) {
    if (value.size() % 2) value.push_back(0);
    Put16(g);
    Put16(e);
    bytes_.insert(bytes_.end(), {uint8_t(vr[0]), uint8_t(vr[1])});
    const bool longLength = !std::strcmp(vr, "OB") || !std::strcmp(vr, "OW") || !std::strcmp(vr, "SQ") ||
                            !std::strcmp(vr, "UN") || !std::strcmp(vr, "UT");
    if (longLength) {
      Put16(0);
      Put32(uint32_t(value.size()));
    } else {
      Put16(uint16_t(value.size()));
    }
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // Gray image module of a rows x cols frame.
  DicomFile& Gray(int rows, int cols, int allocated, int stored, int highBit, bool isSigned, const char* photometric) {
    Add(0x0028, 0x0002, "US", US({1}));
    Add(0x0028, 0x0004, "CS", Text(photometric));
    Add(0x0028, 0x0010, "US", US({uint16_t(rows)}));
    Add(0x0028, 0x0011, "US", US({uint16_t(cols)}));
    Add(0x0028, 0x0100, "US", US({uint16_t(allocated)}));
    Add(0x0028, 0x0101, "US", US({uint16_t(stored)}));
    Add(0x0028, 0x0102, "US", US({uint16_t(highBit)}));
    return Add(0x0028, 0x0103, "US", US({uint16_t(isSigned)}));
  }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  void Put16(uint16_t v) { bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void Put32(uint32_t v) {
    Put16(uint16_t(v));
    Put16(uint16_t(v >> 16));
  }

 private:
  std::vector<uint8_t> bytes_;
};

bool Load(TImageIO& io, const std::vector<uint8_t>& d) {
  return io.LoadFromBuffer(d.data(), int64_t(d.size()), ioDICOM);
}

// dcmtk's rendering of one frame, overlays off, with the file's first window or the frame's range
// (its JPEG-LS tool for JPEG-LS files).
bool Reference(const fs::path& f, int frame, bool window, const TempDir& tmp, RefImage& ref) {
  const std::string out = tmp.file("ref.pnm");
  for (const char* tool : {"dcmj2pnm", "dcml2pnm"}) {
    fs::remove(out);
    if (Run(std::string(tool) + " -O " + std::string(window ? "+Wi 1" : "+Wm") + " +F " + std::to_string(frame + 1) +
            " " + Shell(f.string()) + " " + Shell(out) + " >/dev/null 2>&1") == 0 &&
        DecodeWith("cat " + Shell(out), ref))
      return true;
  }
  return false;
}

}  // namespace

namespace {

// A JPEG 2000 file as dcmtk shows it once OpenJPEG's own tool has decoded its frame: the samples
// put back uncompressed (planar, colour transforms undone) and the file rendered by dcmj2pnm.
const char kJ2kTranscode[] =
    "import sys, subprocess, pydicom\n"
    "from pydicom.encaps import defragment_data\n"
    "src, work, dst = sys.argv[1:4]\n"
    "ds = pydicom.dcmread(src)\n"
    "data = defragment_data(ds.PixelData)\n"
    "ext = 'jp2' if data[:4] == bytes([0, 0, 0, 12]) else 'j2k'\n"
    "open(work + '/f.' + ext, 'wb').write(data)\n"
    "subprocess.run(['opj_decompress', '-i', work + '/f.' + ext, '-o', work + '/f.rawl'], check=True,\n"
    "               capture_output=True)\n"
    "ds.PixelData = open(work + '/f.rawl', 'rb').read()\n"
    "ds['PixelData'].VR = 'OB' if ds.BitsAllocated == 8 else 'OW'\n"
    "ds['PixelData'].is_undefined_length = False\n"
    "if ds.SamplesPerPixel == 3:\n"
    "    ds.PlanarConfiguration = 1\n"
    "    if ds.PhotometricInterpretation in ('YBR_RCT', 'YBR_ICT'): ds.PhotometricInterpretation = 'RGB'\n"
    "ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian\n"
    "ds.save_as(dst, write_like_original=False)\n";

bool IsJpeg2000(const fs::path& f) {
  TImageIO io;
  io.ReadFileParams(f.string());
  return TagValue(io.Params, 0x0002, 0x0010).rfind("1.2.840.10008.1.2.4.9", 0) == 0;
}

}  // namespace

// Every corpus file against dcmtk, frame by frame (JPEG 2000 after OpenJPEG's own decoding);
// damaged files are refused. Lossy frames may differ by the rounding of the inverse transform.
TEST(DicomRead, CorpusMatchesDcmtk) {
  ASSERT_TRUE(HaveTool("dcmj2pnm") && HaveTool("opj_decompress"));
  const std::set<std::string> refused = {
      "DICOM.dcm",    // its pixel data hold 9 of the frame's 131072 bytes
      "no_meta.dcm",  // no preamble and no "DICM"; the data set starts one byte into the file
  };
  const std::map<std::string, int> lossy = {{"JPEG-lossy.dcm", 2}};
  TempDir tmp;
  std::ofstream(tmp.file("j2k.py")) << kJ2kTranscode;
  int compared = 0, j2k = 0;
  for (const auto& f : CorpusFiles("dicom")) {
    const std::string name = f.filename().string();
    TImageIO io;
    const bool ok = io.LoadFile(f.string(), ioDICOM);
    if (refused.count(name)) {
      EXPECT_FALSE(ok) << name;
      continue;
    }
    ASSERT_TRUE(ok) << name;
    const std::string width = TagValue(io.Params, 0x0028, 0x1051);
    const bool window = !width.empty() && std::atof(width.c_str()) >= 1;
    fs::path source = f;
    if (IsJpeg2000(f)) {
      source = tmp.path() / ("plain_" + name);
      ASSERT_EQ(testutil::Run("/usr/bin/python3 " + Shell(tmp.file("j2k.py")) + " " + Shell(f.string()) + " " +
                    Shell(tmp.path().string()) + " " + Shell(source.string())),
                0)
          << name;
      ++j2k;
    }
    const int frames = io.Params.ImageCount;
    for (int i = 0; i < frames; ++i) {
      TImageIO fr;
      fr.Params.ImageIndex = i;
      ASSERT_TRUE(fr.LoadFile(f.string(), ioDICOM)) << name << " #" << i;
      RefImage ref;
      ASSERT_TRUE(Reference(source, i, window, tmp, ref)) << name;
      EXPECT_LE(MaxDiff(ToRGB(*fr.IEBitmap()), ref), lossy.count(name) ? lossy.at(name) : 1) << name << " #" << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 25);
  EXPECT_EQ(j2k, 4);
}

// Frames coded every way the tools offer read as their uncompressed originals: exactly when the
// coding is lossless, within the coding's error otherwise.
TEST(DicomRead, CodedFramesReadAsTheirOriginals) {
  TempDir tmp;
  const auto fixtures = coded::Make(tmp);
  if (fixtures.empty()) GTEST_SKIP() << "dcmtk, OpenJPEG's tools or pydicom missing";
  EXPECT_GE(fixtures.size(), 25u);
  for (const auto& [name, fx] : fixtures) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(name + (native ? " natively" : ""));
      TImageIO original, coded;
      original.Params.NativePixelFormat = coded.Params.NativePixelFormat = native;
      original.NativePixelFormat = coded.NativePixelFormat = native;
      ASSERT_TRUE(original.LoadFile(fx.original, ioDICOM));
      ASSERT_TRUE(coded.LoadFile(fx.coded, ioDICOM));
      TIEBitmap &a = *original.IEBitmap(), &b = *coded.IEBitmap();
      ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
      EXPECT_LE(MaxDiff(ToRGB(a), ToRGB(b)), fx.lossless ? 0 : 2);
      if (!fx.lossless || a.PixelFormat() != ie16g) continue;
      for (int y = 0; y < a.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 2)) << y;
    }
  }
  // Both frames of the 32-bit colour file.
  if (fixtures.count("rle_rgb32")) {
    TImageIO original, coded;
    original.Params.ImageIndex = coded.Params.ImageIndex = 1;
    ASSERT_TRUE(original.LoadFile(fixtures.at("rle_rgb32").original, ioDICOM));
    ASSERT_TRUE(coded.LoadFile(fixtures.at("rle_rgb32").coded, ioDICOM));
    EXPECT_EQ(MaxDiff(ToRGB(*original.IEBitmap()), ToRGB(*coded.IEBitmap())), 0);
  }
}

// Coded frames cut short or damaged: refused or read, never more, and quickly (CharLS would spend
// many seconds on a cut JPEG-LS stream); a frame whose code stream describes another size than
// the module's is refused.
TEST(DicomRead, DamagedCodedFrames) {
  TempDir tmp;
  const auto fixtures = coded::Make(tmp);
  if (fixtures.empty()) GTEST_SKIP() << "dcmtk, OpenJPEG's tools or pydicom missing";
  for (const char* name : {"lossless16_sv4", "progressive12", "jpegls_rgb_line", "j2k_rgb", "rle_rgb32"}) {
    if (!fixtures.count(name)) continue;
    std::ifstream in(fixtures.at(name).coded, std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut = good.size() * 3 / 4; cut < good.size(); cut += std::max<size_t>(1, good.size() / 40)) {
      std::vector<uint8_t> bad(good.begin(), good.begin() + long(cut));
      TImageIO io;
      Load(io, bad);
    }
    for (size_t at = good.size() / 2; at < good.size(); at += std::max<size_t>(1, good.size() / 60)) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= 0x5A;
      TImageIO io;
      Load(io, bad);
    }
  }
  if (fixtures.count("jpegls16")) {
    // The module says 30 rows: the code stream's 29 do not fit it.
    const std::string f = tmp.file("jpegls16.dcm");
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t rowsTag[8] = {0x28, 0x00, 0x10, 0x00, 'U', 'S', 2, 0};
    auto it = std::search(d.begin(), d.end(), rowsTag, rowsTag + 8);
    ASSERT_NE(it, d.end());
    it[8] = 30;
    TImageIO io;
    EXPECT_FALSE(Load(io, d));
  }
}

// Tag values as pydicom reads them, across the syntaxes: explicit and implicit VR, big endian, deflated.
TEST(DicomRead, TagsIntoTheParams) {
  ASSERT_TRUE(HaveTool("/usr/bin/python3"));
  const char* script =
      "import sys, pydicom\n"
      "ds = pydicom.dcmread(sys.argv[1])\n"
      "for e in ds:\n"
      "    if e.VR in ('CS','LO','SH','PN','DA','TM','UI','US','IS') and e.VM == 1 and e.value is not None:\n"
      "        print('%04X%04X|%s' % (e.tag.group, e.tag.element, str(e.value).strip()))\n";
  TempDir tmp;
  std::ofstream(tmp.file("tags.py")) << script;
  for (const char* name : {"CT_small.dcm", "rtdose_1frame.dcm", "MR_small_bigendian.dcm", "image_dfl.dcm"}) {
    const fs::path f = CorpusDir() / "dicom" / name;
    std::string out;
    const std::string cmd = "/usr/bin/python3 " + Shell(tmp.file("tags.py")) + " " + Shell(f.string());
    ASSERT_EQ(testutil::Run(cmd, &out), 0) << name;
    TImageIO io;
    io.ReadFileParamsFormat(f.string(), ioDICOM);
    ASSERT_EQ(io.Params.FileType, ioDICOM) << name;
    std::map<uint32_t, std::string> ours;
    for (const TIEDicomTag& t : io.Params.DicomTags) ours[uint32_t(t.Group) << 16 | t.Element] = t.Value;
    int checked = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const uint32_t tag = uint32_t(std::stoul(line.substr(0, 8), nullptr, 16));
      ASSERT_TRUE(ours.count(tag)) << name << " " << line;
      EXPECT_EQ(ours[tag], line.substr(9)) << name << " " << line;
      ++checked;
    }
    EXPECT_GT(checked, 5) << name;
    EXPECT_EQ(io.Params.Width, std::stoi(ours[0x00280011])) << name;
  }
}

// The presentation pipeline on a hand-made frame: stored bits, sign, rescale, window, MONOCHROME1.
TEST(DicomRead, GrayPipeline) {
  // 12 bits stored in the high bits of 16 (high bit 15), signed; rescale 2x - 100.
  const int16_t stored[4] = {-50, 75, 100, 2047};
  std::vector<uint8_t> px;
  for (int16_t v : stored) {
    const uint16_t word = uint16_t(uint16_t(v) << 4);
    px.insert(px.end(), {uint8_t(word), uint8_t(word >> 8)});
  }
  DicomFile d;
  d.Gray(2, 2, 16, 12, 15, true, "MONOCHROME2");
  d.Add(0x0028, 0x1050, "DS", DicomFile::Text("100\\20")).Add(0x0028, 0x1051, "DS", DicomFile::Text("101\\5"));
  d.Add(0x0028, 0x1052, "DS", DicomFile::Text("-100")).Add(0x0028, 0x1053, "DS", DicomFile::Text("2"));
  d.Add(0x7FE0, 0x0010, "OW", px);
  TImageIO io;
  ASSERT_TRUE(Load(io, d.Bytes()));
  TIEBitmap& b = *io.IEBitmap();
  // Modality values -200, 50, 100, 3994 through the window centred on 100, 101 wide.
  EXPECT_EQ(b.GetPixelRGB(0, 0).r, 0);
  EXPECT_EQ(b.GetPixelRGB(1, 0).r, 1);    // ((50 - 99.5) / 100 + 0.5) * 255 = 1.275
  EXPECT_EQ(b.GetPixelRGB(0, 1).r, 129);  // ((100 - 99.5) / 100 + 0.5) * 255 = 128.775
  EXPECT_EQ(b.GetPixelRGB(1, 1).r, 255);
  EXPECT_EQ(io.Params.BitsPerSample, 16);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  EXPECT_EQ(TagValue(io.Params, 0x0028, 0x1050), "100\\20");

  // Without a window the frame's own range is used; MONOCHROME1 shows low values bright.
  DicomFile m1;
  m1.Gray(1, 3, 8, 8, 7, false, "MONOCHROME1").Add(0x7FE0, 0x0010, "OB", {10, 20, 30});
  ASSERT_TRUE(Load(io, m1.Bytes()));
  EXPECT_EQ(b.GetPixelRGB(0, 0).r, 255);
  EXPECT_EQ(b.GetPixelRGB(2, 0).r, 0);
  // Natively a gray frame of up to 8 bits stays ie8g; more bits keep 16-bit precision.
  io.NativePixelFormat = true;
  ASSERT_TRUE(Load(io, m1.Bytes()));
  EXPECT_EQ(b.PixelFormat(), ie8g);
  ASSERT_TRUE(Load(io, d.Bytes()));
  ASSERT_EQ(b.PixelFormat(), ie16g);
  uint16_t w;
  std::memcpy(&w, b.Scanline(0) + 2, 2);
  EXPECT_EQ(w, 328);  // 1.275 / 255 * 65535 = 327.675
}

TEST(DicomRead, DamagedAndUnsupportedFiles) {
  auto gray = [](int rows, int cols, std::vector<uint8_t> px, const char* syntax = "1.2.840.10008.1.2.1") {
    DicomFile d(syntax);
    d.Gray(rows, cols, 8, 8, 7, false, "MONOCHROME2").Add(0x7FE0, 0x0010, "OB", std::move(px));
    return d.Bytes();
  };
  // A frame the pixel data cannot hold is refused before anything is reserved for it.
  TImageIO io;
  io.IEBitmap()->Allocate(3, 3, ie24RGB);
  EXPECT_FALSE(Load(io, gray(60000, 60000, {1, 2, 3, 4})));
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
  EXPECT_FALSE(Load(io, gray(2, 2, {1, 2})));

  auto noMagic = gray(1, 2, {1, 2});
  noMagic[128] = 'X';
  auto badDepth = DicomFile().Gray(1, 1, 12, 12, 11, false, "MONOCHROME2").Add(0x7FE0, 0x0010, "OW", {0, 0}).Bytes();
  auto cmyk = DicomFile().Gray(1, 1, 8, 8, 7, false, "CMYK").Add(0x7FE0, 0x0010, "OB", {0, 0}).Bytes();
  auto noLut = DicomFile().Gray(1, 2, 8, 8, 7, false, "PALETTE COLOR").Add(0x7FE0, 0x0010, "OB", {0, 1}).Bytes();
  auto noPixels = DicomFile().Gray(1, 2, 8, 8, 7, false, "MONOCHROME2").Bytes();
  auto jpegLs = DicomFile("1.2.840.10008.1.2.4.80").Gray(1, 2, 8, 8, 7, false, "MONOCHROME2").Bytes();
  // Encapsulated data: an empty offset table and one fragment that is no JPEG-LS we could read.
  jpegLs.insert(jpegLs.end(), {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // pixel data
                               0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0,                             // offset table
                               0xFE, 0xFF, 0x00, 0xE0, 2, 0, 0, 0, 1, 2,                       // fragment
                               0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
  // Sequences nested far deeper than any real file, and one that never ends.
  auto nested = DicomFile().Bytes();
  for (int i = 0; i < 100; ++i)
    nested.insert(nested.end(), {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00,
                                 0xE0, 0xFF, 0xFF, 0xFF, 0xFF});
  auto endless = DicomFile().Bytes();
  endless.insert(endless.end(), {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::vector<std::vector<uint8_t>> refused = {noMagic, badDepth, cmyk, noLut, noPixels, jpegLs, nested, endless,
                                                     std::vector<uint8_t>(100, 0)};
  for (size_t i = 0; i < refused.size(); ++i) {
    TImageIO bad;
    EXPECT_FALSE(Load(bad, refused[i])) << i;
  }
  // A frame index outside the file reads nothing, and says so.
  io.Params.ImageIndex = 1;
  EXPECT_FALSE(Load(io, gray(1, 2, {1, 2})));
  io.Params.ImageIndex = 0;
  EXPECT_TRUE(Load(io, gray(1, 2, {1, 2})));

  const std::set<std::string> mustFail = {"dicom_ExplVR_BigEndNoMeta.dcm", "dicom_MR_truncated.dcm",
                                          "dicom_meta_missing_tsyntax.dcm",
                                          "dicom_JPEG2000-embedded-sequence-delimiter.dcm"};
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("dicom_", 0) != 0) continue;
    TImageIO any;
    const bool ok = any.LoadFile(f.string(), ioDICOM);
    if (mustFail.count(name)) {
      EXPECT_FALSE(ok) << name;
    }
  }
}

// Implicit VR little endian, palette colour natively, and the parameters alone.
TEST(DicomRead, ImplicitVRPaletteAndParamsOnly) {
  // (0028,0010) rows 1, (0028,0011) cols 2, 8 bits, palette of 2 entries of 16 bits, pixels 0 and 1.
  std::vector<uint8_t> d(128, 0);
  for (char c : std::string("DICM")) d.push_back(uint8_t(c));
  auto put = [&](std::initializer_list<uint8_t> b) { d.insert(d.end(), b); };
  put({0x02, 0x00, 0x10, 0x00, 'U', 'I', 18, 0});
  for (char c : std::string("1.2.840.10008.1.2")) d.push_back(uint8_t(c));
  d.push_back(0);
  auto implicit = [&](uint16_t g, uint16_t e, std::vector<uint8_t> v) {
    put({uint8_t(g), uint8_t(g >> 8), uint8_t(e), uint8_t(e >> 8), uint8_t(v.size()), 0, 0, 0});
    d.insert(d.end(), v.begin(), v.end());
  };
  implicit(0x0028, 0x0002, {1, 0});
  implicit(0x0028, 0x0004, {'P', 'A', 'L', 'E', 'T', 'T', 'E', ' ', 'C', 'O', 'L', 'O', 'R', ' '});
  implicit(0x0028, 0x0010, {1, 0});
  implicit(0x0028, 0x0011, {2, 0});
  implicit(0x0028, 0x0100, {8, 0});
  implicit(0x0028, 0x0101, {8, 0});
  implicit(0x0028, 0x0103, {0, 0});
  for (uint16_t c = 0; c < 3; ++c) implicit(0x0028, uint16_t(0x1101 + c), {2, 0, 0, 0, 16, 0});
  implicit(0x0028, 0x1201, {0x00, 0xFF, 0x00, 0x10});  // red 255, 16
  implicit(0x0028, 0x1202, {0x00, 0x00, 0x00, 0x20});  // green 0, 32
  implicit(0x0028, 0x1203, {0x00, 0x00, 0x00, 0x30});  // blue 0, 48
  implicit(0x7FE0, 0x0010, {1, 0});
  TImageIO io;
  ASSERT_TRUE(Load(io, d));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), (TRGB{0x30, 0x20, 0x10}));
  EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), (TRGB{0, 0, 255}));
  io.NativePixelFormat = true;
  ASSERT_TRUE(Load(io, d));
  ASSERT_EQ(io.IEBitmap()->PixelFormat(), ie8p);
  EXPECT_EQ(io.IEBitmap()->Scanline(0)[0], 1);
  EXPECT_EQ(io.IEBitmap()->GetPaletteEntry(0), (TRGB{0, 0, 255}));
  EXPECT_EQ(TagValue(io.Params, 0x0028, 0x0004), "PALETTE COLOR");

  TempDir tmp;
  const std::string file = tmp.file("p.dcm");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  TImageIO p;
  p.IEBitmap()->Allocate(5, 5, ie24RGB);
  p.ReadFileParams(file);
  EXPECT_EQ(p.Params.FileType, ioDICOM);
  EXPECT_EQ(p.Params.Width, 2);
  EXPECT_EQ(p.Params.Height, 1);
  EXPECT_EQ(p.Params.BitsPerSample, 8);
  EXPECT_EQ(p.IEBitmap()->Width(), 5);
}
