// Our own decoder of lossless and 12-bit JPEG: streams dcmtk codes from known samples, the corpus
// files against the decoders that read them, and damaged streams.
#include <random>

#include "imaging/codecs/jpeg/jpegx.h"
#include "tests/codecs/dicom/coded_fixtures.h"
#include "tests/codecs/jpeg/jpeg_testutil.h"

namespace fs = std::filesystem;
using namespace jpegtest;

namespace {

// The samples of a binary PGM or PPM (up to 16 bits, big-endian words).
std::vector<uint16_t> PnmSamples(const std::string& path, int& maxval) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  const size_t n = size_t(w) * size_t(h) * (magic == "P6" ? 3 : 1);
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = in.get();
    v[i] = uint16_t(maxval > 255 ? (hi << 8 | in.get()) : hi);
  }
  return v;
}

// dcmtk's decoding of a coded file: the raw little-endian samples that end its uncompressed copy.
std::vector<uint16_t> DcmtkSamples(const testutil::TempDir& tmp, const std::string& coded, size_t n) {
  const std::string plain = tmp.file("dcmtk_plain.dcm");
  if (testutil::Run("dcmdjpeg " + testutil::Shell(coded) + " " + testutil::Shell(plain)) != 0) return {};
  const std::vector<uint8_t> d = IEReadWholeFile(plain);
  if (d.size() < 2 * n) return {};
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint16_t(d[d.size() - 2 * n + 2 * i] | d[d.size() - 2 * n + 2 * i + 1] << 8);
  return v;
}

}  // namespace

// Gray streams of every predictor and depth decode to the coded samples exactly (the point
// transform drops its low bits); 12-bit DCT streams, sequential and progressive, to within one
// step of libjpeg's own 12-bit decoder.
TEST(Jpegx, StreamsDecodeToTheirSamples) {
  testutil::TempDir tmp;
  const auto fixtures = coded::Make(tmp);
  if (fixtures.empty()) GTEST_SKIP() << "dcmtk, OpenJPEG's tools or pydicom missing";
  int checked = 0;
  for (const auto& [name, fx] : fixtures) {
    const bool lossless = name.rfind("lossless", 0) == 0, dct = name.find("12") != std::string::npos && !lossless;
    if ((!lossless && !dct) || name == "lossless_signed" || name == "lossless_rgb") continue;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = coded::FirstStream(fx.coded);
    ASSERT_TRUE(JpegxFrameKind(stream.data(), stream.size()).NeedsOwnDecoder());
    TImageIO io;
    io.NativePixelFormat = io.Params.NativePixelFormat = true;
    ASSERT_TRUE(io.LoadFromBuffer(stream.data(), int64_t(stream.size()), ioJPEG));
    TIEBitmap& b = *io.IEBitmap();
    const bool eight = name == "lossless8";
    ASSERT_EQ(b.PixelFormat(), eight ? ie8g : ie16g);
    int maxval = 0;
    const std::string src = fx.original.substr(0, fx.original.size() - 4) + ".pgm";
    const std::vector<uint16_t> samples = PnmSamples(src, maxval);
    // dcmtk codes 12-bit samples losslessly at 16 bits.
    const int bits = io.Params.BitsPerSample, pt = name == "lossless16_pt3" ? 3 : 0;
    EXPECT_EQ(bits, eight ? 8 : dct ? 12 : 16);
    EXPECT_LE(maxval, (1 << bits) - 1);
    const std::vector<uint16_t> want =
        dct ? DcmtkSamples(tmp, fx.coded, samples.size()) : samples;
    ASSERT_EQ(want.size(), size_t(b.Width()) * size_t(b.Height()));
    int worst = 0;
    for (int y = 0; y < b.Height(); ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(b.Scanline(y));
      for (int x = 0; x < b.Width(); ++x) {
        const int got = eight ? b.Scanline(y)[x] : row[x] >> (16 - bits), expect = want[size_t(y) * size_t(b.Width()) + size_t(x)] >> pt << pt;
        worst = std::max(worst, std::abs(got - expect));
      }
    }
    EXPECT_LE(worst, dct ? 1 : 0);
    ++checked;
  }
  EXPECT_GE(checked, 19);
}

// Colour: lossless RGB exactly, 12-bit YCbCr 4:2:0 as libjpeg's own 12-bit decoder shows it (the
// file wrapped as DICOM for dcmtk), lossless gray with a point transform as ffmpeg shows it.
TEST(Jpegx, CorpusFilesMatchTheDecodersThatReadThem) {
  testutil::TempDir tmp;
  const fs::path dir = testutil::CorpusDir() / "jpeg";
  struct Case {
    const char* file;
    std::string reference;
    int tolerance, bits;
  } cases[] = {
      {"monkey12.jpg",
       "img2dcm " + testutil::Shell((dir / "monkey12.jpg").string()) + " " + testutil::Shell(tmp.file("m.dcm")) +
           " && dcmj2pnm -O " + testutil::Shell(tmp.file("m.dcm")) + " /dev/stdout",
       1, 12},
      {"testimg_rgb.jpg", "ffmpeg -v error -i " + testutil::Shell((dir / "testimg_rgb.jpg").string()) +
                              " -frames:v 1 -pix_fmt rgb24 -f image2pipe -c:v ppm -", 0, 8},
      {"gradient_ls_pt.jpg", "ffmpeg -v error -i " + testutil::Shell((dir / "gradient_ls_pt.jpg").string()) +
                                 " -frames:v 1 -pix_fmt gray -f image2pipe -c:v pgm -", 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImageIO io;
    ASSERT_TRUE(io.LoadFile((dir / c.file).string()));
    EXPECT_EQ(io.Params.BitsPerSample, c.bits);
    testutil::RefImage ref;
    ASSERT_TRUE(testutil::DecodeWith(c.reference + " 2>/dev/null", ref));
    EXPECT_LE(testutil::MaxDiff(testutil::ToRGB(*io.IEBitmap()), ref), c.tolerance);
    // The header alone gives the same parameters.
    TImageIO params;
    params.ReadFileParams((dir / c.file).string());
    EXPECT_EQ(params.Params.FileType, ioJPEG);
    EXPECT_EQ(params.Params.Width, io.Params.Width);
    EXPECT_EQ(params.Params.BitsPerSample, c.bits);
  }
}

// Cut short, overwritten or forged: refused or read, never more.
TEST(Jpegx, DamagedStreamsNeverEscape) {
  const fs::path dir = testutil::CorpusDir() / "jpeg";
  std::mt19937 rng(12);
  int ok = 0, refused = 0;
  for (const char* name : {"monkey12.jpg", "testimg_rgb.jpg", "gradient_ls_pt.jpg"}) {
    const std::vector<uint8_t> good = IEReadWholeFile((dir / name).string());
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> bad = good;
      if (i % 3 == 0) {
        bad.resize(rng() % bad.size());
      } else {
        for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k) bad[rng() % bad.size()] = uint8_t(rng());
      }
      TImageIO io;
      (io.LoadFromBuffer(bad.data(), int64_t(bad.size()), ioJPEG) ? ok : refused)++;
    }
  }
  EXPECT_GT(ok, 0);
  EXPECT_GT(refused, 0);
  // A lossless frame header claiming 65535 x 65535 samples in a few bytes: refused unallocated.
  std::vector<uint8_t> forged = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0,
                                 0xFF, 0xC4, 0, 20, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0, 0, 0, 0xFF, 0xD9};
  TImageIO io;
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  EXPECT_FALSE(io.LoadFromBuffer(forged.data(), int64_t(forged.size()), ioJPEG));
  EXPECT_EQ(io.IEBitmap()->Width(), 3);

  // Beyond a small allowance a lossless frame must bring a byte per 8 samples (every sample takes a
  // bit): the intact file reads, its header grown to 2000 x 2000 over the same data does not.
  std::vector<uint8_t> lossless = IEReadWholeFile((dir / "gradient_ls_pt.jpg").string());
  TIEGlobalSettings& gs = IEGlobalSettings();
  const int64_t allowance = gs.FreeAllocation;
  gs.FreeAllocation = int64_t(64) << 10;
  EXPECT_TRUE(io.LoadFromBuffer(lossless.data(), int64_t(lossless.size()), ioJPEG));
  for (size_t i = 2; i + 9 < lossless.size(); ++i)
    if (lossless[i] == 0xFF && lossless[i + 1] == 0xC3) {
      lossless[i + 5] = lossless[i + 7] = 2000 >> 8;
      lossless[i + 6] = lossless[i + 8] = 2000 & 255;
      break;
    }
  EXPECT_FALSE(io.LoadFromBuffer(lossless.data(), int64_t(lossless.size()), ioJPEG));
  gs.FreeAllocation = allowance;
}

// An abbreviated lossless stream (as TIFF strips hold them) with its Huffman tables in a stream of
// their own reads as the whole stream does.
TEST(Jpegx, TablesFromASeparateStream) {
  testutil::TempDir tmp;
  const auto fixtures = coded::Make(tmp);
  if (!fixtures.count("lossless16_sv1")) GTEST_SKIP() << "dcmtk or pydicom missing";
  const std::vector<uint8_t> whole = coded::FirstStream(fixtures.at("lossless16_sv1").coded);
  // Move every DHT segment into the tables stream.
  std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= whole.size() && whole[at] == 0xFF && whole[at + 1] != 0xDA) {
    const size_t len = size_t(whole[at + 2] << 8 | whole[at + 3]) + 2;
    std::vector<uint8_t>& to = whole[at + 1] == 0xC4 ? tables : image;
    to.insert(to.end(), whole.begin() + long(at), whole.begin() + long(at + len));
    at += len;
  }
  image.insert(image.end(), whole.begin() + long(at), whole.end());
  tables.insert(tables.end(), {0xFF, 0xD9});
  ASSERT_GT(tables.size(), 4u);

  auto read = [](const std::vector<uint8_t>& data, const std::vector<uint8_t>* tablesData, TIEBitmap& bmp) {
    TIEMemoryStream s(data.data(), int64_t(data.size()));
    TIEMemoryStream t(tablesData ? tablesData->data() : nullptr, tablesData ? int64_t(tablesData->size()) : 0);
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIEJpegReadOptions opt;
    opt.Tables = tablesData ? &t : nullptr;
    IEReadJpegStream(s, bmp, params, progress, opt);
    return !aborting;
  };
  TIEBitmap a, b, c;
  ASSERT_TRUE(read(whole, nullptr, a));
  ASSERT_TRUE(read(image, &tables, b));
  EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(a), testutil::ToRGB(b)), 0);
  EXPECT_FALSE(read(image, nullptr, c));  // without its tables the stream cannot be read
}
