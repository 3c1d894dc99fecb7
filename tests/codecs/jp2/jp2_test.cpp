/*
 * Tests for the JPEG 2000 reader, run on corpus files and on exact fixtures built in memory. Plane
 * fills one component through a callback, and Encode passes the components to OpenJPEG's encoder,
 * which writes a single-resolution J2K or JP2 stream into a MemOut through the three stream
 * callbacks. Reference runs opj_decompress and brings its output to 8 bits with netpbm, and the
 * corpus tests compare against that or skip when the tools are absent. IccOn switches global ICC
 * profile application on for its scope and restores the previous value afterwards.
 */
#include <gtest/gtest.h>
#include <openjpeg.h>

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

// ---- a small lossless encoder for exact fixtures

struct Comp {
  // Subsampling factors, bits per sample and signedness, copied unchanged into the encoder's
  // component parameters.
  int dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
  // Encode copies data.size() * 4 bytes into a buffer allocated for exactly this count, so the
  // size must follow the ceiling formula.
  std::vector<int32_t> data;  // ceil(w / dx) x ceil(h / dy), rows first
};

// Growable output buffer with a write position. Skips and seeks may move the position past the
// end.
struct MemOut {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// Grows the buffer only when the write reaches past its end, so a write after a backward seek
// overwrites bytes in place. It always reports all n bytes written.
OPJ_SIZE_T OutWrite(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemOut*>(user);
  if (m->bytes.size() < m->pos + n) m->bytes.resize(m->pos + n);
  std::memcpy(m->bytes.data() + m->pos, buf, n);
  m->pos += n;
  return n;
}
// Advances the position, and resize zero-fills any gap left behind the old end.
OPJ_OFF_T OutSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemOut*>(user);
  m->pos += size_t(n);
  if (m->bytes.size() < m->pos) m->bytes.resize(m->pos);
  return n;
}
// Sets an absolute position without growing the buffer; the next write or skip grows it as needed.
// It always reports success.
OPJ_BOOL OutSeek(OPJ_OFF_T n, void* user) {
  static_cast<MemOut*>(user)->pos = size_t(n);
  return OPJ_TRUE;
}

// Component sizes round up: a 5 x 3 image with dx = dy = 2 gives 3 x 2 chroma samples. A failed
// stage marks the test failed through EXPECT_TRUE, but whatever bytes were written are still
// returned.
std::vector<uint8_t> Encode(int w, int h, std::vector<Comp> comps, bool jp2, OPJ_COLOR_SPACE space) {
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (size_t i = 0; i < comps.size(); ++i) {
    std::memset(&parms[i], 0, sizeof(parms[i]));
    parms[i].dx = OPJ_UINT32(comps[i].dx);
    parms[i].dy = OPJ_UINT32(comps[i].dy);
    parms[i].w = OPJ_UINT32((w + comps[i].dx - 1) / comps[i].dx);
    parms[i].h = OPJ_UINT32((h + comps[i].dy - 1) / comps[i].dy);
    parms[i].prec = OPJ_UINT32(comps[i].prec);
    parms[i].sgnd = comps[i].sgnd;
  }
  // The image spans from origin 0 to the full w x h, and each component's sample buffer is sized
  // from parms w and h.
  opj_image_t* img = opj_image_create(OPJ_UINT32(comps.size()), parms.data(), space);
  img->x1 = OPJ_UINT32(w);
  img->y1 = OPJ_UINT32(h);
  for (size_t i = 0; i < comps.size(); ++i)
    std::memcpy(img->comps[i].data, comps[i].data.data(), comps[i].data.size() * 4);
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  // One resolution means no wavelet decomposition levels, so the stream cannot be read at reduced
  // size.
  cp.numresolution = 1;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  MemOut out;
  // OPJ_FALSE makes this an output stream with a 4096-byte internal buffer.
  opj_stream_t* s = opj_stream_create(4096, OPJ_FALSE);
  opj_stream_set_user_data(s, &out, nullptr);
  opj_stream_set_write_function(s, OutWrite);
  opj_stream_set_skip_function(s, OutSkip);
  opj_stream_set_seek_function(s, OutSeek);
  // Short-circuit evaluation skips later stages once one fails.
  bool ok = opj_setup_encoder(codec, &cp, img) && opj_start_compress(codec, img, s) && opj_encode(codec, s) &&
            opj_end_compress(codec, s);
  // The stream, codec and image are freed whether encoding succeeded or not.
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
  EXPECT_TRUE(ok);
  return out.bytes;
}

// The callback gets component coordinates, not image coordinates: with w = 5 and dx = 2, x runs
// from 0 to 2.
Comp Plane(int w, int h, int prec, int dx, int dy, int32_t (*f)(int x, int y), bool sgnd = false) {
  Comp c;
  c.dx = dx;
  c.dy = dy;
  c.prec = prec;
  c.sgnd = sgnd;
  for (int y = 0; y < (h + dy - 1) / dy; ++y)
    for (int x = 0; x < (w + dx - 1) / dx; ++x) c.data.push_back(f(x, y));
  return c;
}

struct Loaded {
  bool ok = false;
  TImageIO io;
};

// Reports the load result through ok. code is passed straight to LoadFromBuffer.
void LoadBytes(TImageIO& io, const std::vector<uint8_t>& bytes, bool& ok, int32_t code = -1) {
  ok = io.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), code);
}

// Reference pixels: opj_decompress to PNM/PAM (no file for mixed sampling), brought to 8 bits by
// netpbm with rounding. Its PNM writer ignores the sign of signed samples; PNG (slow on large
// images) does not.
bool Reference(const fs::path& f, const TempDir& tmp, RefImage& ref, bool viaPng = false, const std::string& flags = "") {
  // The output is named after the input, so files from different corpus entries do not collide in
  // one TempDir.
  const std::string out = tmp.file(f.filename().string() + (viaPng ? ".png" : ".pnm"));
  // flags go to opj_decompress unchanged (for example "-r 2"). A nonzero exit or a missing output
  // file means no reference.
  if (Run("opj_decompress -i " + Shell(f.string()) + " -o " + Shell(out) + " " + flags + " >/dev/null 2>&1") != 0 ||
      !fs::exists(out))
    return false;
  // pamdepth 255 rescales any maxval to 8 bits.
  return DecodeWith((viaPng ? "pngtopam " + Shell(out) + " | pamdepth 255" : "pamdepth 255 " + Shell(out)), ref);
}

// The member initializer captures the old setting before the constructor body overwrites it, and
// the destructor puts it back.
struct IccOn {
  bool old = IEGlobalSettings().ApplyIccProfiles;
  IccOn() { IEGlobalSettings().ApplyIccProfiles = true; }
  ~IccOn() { IEGlobalSettings().ApplyIccProfiles = old; }
};

}  // namespace

// Every corpus file decodes, and matches OpenJPEG's own command-line decoder where that one can
// write the image out.
TEST(Jp2Read, CorpusMatchesOpenJpegDecoder) {
  if (!HaveTool("opj_decompress") || !HaveTool("pamdepth")) GTEST_SKIP() << "opj_decompress or netpbm missing";
  const auto files = CorpusFiles("jp2");
  ASSERT_FALSE(files.empty());
  TempDir tmp;
  // Files whose embedded profile the reference applies.
  const std::set<std::string> icc = {"file5.jp2", "file7.jp2"};
  int compared = 0;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    // Only the listed files get an IccOn, and it is destroyed at the end of the iteration, so
    // other files load with the setting unchanged.
    std::unique_ptr<IccOn> iccOn(icc.count(name) ? new IccOn : nullptr);
    TImageIO io;
    ASSERT_TRUE(io.LoadFileByContent(f.string())) << name;
    TIEBitmap& bmp = *io.IEBitmap();
    EXPECT_EQ(io.Params.Width, bmp.Width()) << name;
    EXPECT_EQ(io.Params.Height, bmp.Height()) << name;
    RefImage ref;
    // Files the reference cannot write out are skipped and not counted.
    if (!Reference(f, tmp, ref, name == "j2k32.j2k")) continue;  // components of mixed sampling: no PNG from the reference
    RefImage got = ToRGB(bmp);
    // Profiles: two colour engines.
    const int tolerance = icc.count(name) ? 3 : 1;
    EXPECT_LE(MaxDiff(got, ref), tolerance) << name << " " << got.width << "x" << got.height << " vs " << ref.width
                                           << "x" << ref.height;
    ++compared;
  }
  // The floor keeps the test from passing when most comparisons were silently skipped.
  EXPECT_GE(compared, 55);
}

// Shrink on load leaves out resolution levels while the image still covers the wanted size; the
// pixels are those of OpenJPEG's decoder told to reduce as much.
TEST(Jp2Read, ShrinkOnLoadDecodesFewerResolutionLevels) {
  if (!HaveTool("opj_decompress") || !HaveTool("opj_compress") || !HaveTool("pamdepth")) GTEST_SKIP() << "OpenJPEG tools missing";
  TempDir tmp;
  {
    // A 1024 x 768 synthetic picture. Channel values wrap through char, which adds detail that no
    // resolution level reproduces trivially.
    std::ofstream ppm(tmp.file("photo.ppm"), std::ios::binary);
    ppm << "P6\n1024 768\n255\n";
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x)
        ppm << char(x / 4 + (x * y) % 7) << char(y / 3) << char((x + y) / 8 + (x ^ y) % 5);
  }
  // -n 6 gives six resolution levels, so up to five halvings can be dropped.
  ASSERT_EQ(testutil::Run("opj_compress -i " + Shell(tmp.file("photo.ppm")) + " -o " + Shell(tmp.file("photo.jp2")) +
                " -n 6 >/dev/null 2>&1"), 0);
  struct Case {
    int wantW, wantH, levels, w, h;
  };
  // The reader drops as many levels as keep both sides at least as large as wanted. For 200 x 150,
  // two levels give 256 x 192, and a third would give 128 < 200. For 600 x 100, one level already
  // gives 512 < 600, so nothing is dropped. 0 x 0 asks for no shrink.
  for (const Case& c : {Case{200, 150, 2, 256, 192}, Case{30, 20, 5, 32, 24}, Case{600, 100, 0, 1024, 768},
                        Case{0, 0, 0, 1024, 768}}) {
    SCOPED_TRACE(std::to_string(c.wantW) + "x" + std::to_string(c.wantH));
    TImageIO io;
    io.Params.ShrinkToWidth = c.wantW;
    io.Params.ShrinkToHeight = c.wantH;
    ASSERT_TRUE(io.LoadFile(tmp.file("photo.jp2")));
    EXPECT_EQ(io.IEBitmap()->Width(), c.w);
    EXPECT_EQ(io.IEBitmap()->Height(), c.h);
    // ShrunkFrom stays 0 when no level was dropped.
    EXPECT_EQ(io.Params.ShrunkFromWidth, c.levels ? 1024 : 0);
    EXPECT_EQ(io.Params.ShrunkFromHeight, c.levels ? 768 : 0);
    RefImage ref;
    // The reference is told to drop the same number of levels with -r, and the match must be
    // exact.
    ASSERT_TRUE(Reference(fs::path(tmp.file("photo.jp2")), tmp, ref, false, "-r " + std::to_string(c.levels)));
    EXPECT_EQ(MaxDiff(ToRGB(*io.IEBitmap()), ref), 0);
  }
  // Corpus files halved: subsampled components, tiles, odd origins (not the two whose profile
  // only the reference applies).
  int compared = 0;
  for (const auto& f : CorpusFiles("jp2")) {
    const std::string name = f.filename().string();
    if (name == "file5.jp2" || name == "file7.jp2") continue;
    TImageIO header;
    header.ReadFileParams(f.string());
    if (header.Params.Width < 2 || header.Params.Height < 2) continue;
    TImageIO io;
    // Rounding up keeps odd sizes covered: 513 wide asks for 257.
    io.Params.ShrinkToWidth = (header.Params.Width + 1) / 2;
    io.Params.ShrinkToHeight = (header.Params.Height + 1) / 2;
    // Files the reader would not shrink are skipped.
    if (!io.LoadFileByContent(f.string()) || io.Params.ShrunkFromWidth == 0) continue;
    RefImage ref;
    if (!Reference(f, tmp, ref, name == "j2k32.j2k", "-r 1")) continue;
    EXPECT_LE(MaxDiff(ToRGB(*io.IEBitmap()), ref), 1) << name;
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

// What lands in the params and which buffer format each kind of file gives.
TEST(Jp2Read, ParamsAndPixelFormats) {
  // colorSpace 0 is gray, 1 RGB and 2 YCbCr, matching the description check below.
  struct Case {
    const char* file;
    bool native;
    TIEPixelFormat format;
    int bits, samples, colorSpace, dpiX, dpiY;
    bool alpha;
  };
  const Case cases[] = {
      {"00r0_gray_l.jp2", true, ie8g, 8, 1, 0, 149, 149, false},
      {"00r0_gray_l.jp2", false, ie24RGB, 8, 1, 0, 149, 149, false},
      {"16bit.cropped.jp2", true, ie16g, 16, 1, 0, 300, 300, false},
      {"9bit.j2k", false, ie24RGB, 9, 1, 0, 300, 300, false},
      {"basn6a08.jp2", false, ie24RGB, 8, 4, 1, 300, 300, true},
      {"basn4a08.jp2", true, ie8g, 8, 2, 0, 300, 300, true},
      {"issue411-ycc420.jp2", false, ie24RGB, 8, 3, 2, 300, 300, false},
      {"test-card-lossless.jp2", false, ie24RGB, 8, 3, 1, 72, 72, false},
      {"zero_dpi.jp2", false, ie24RGB, 8, 3, 1, 300, 300, false},
  };
  for (const Case& c : cases) {
    TImageIO io;
    // With native formats on, gray stays ie8g or ie16g. Otherwise every case expects ie24RGB, and
    // alpha stays a separate channel in both modes.
    io.NativePixelFormat = c.native;
    ASSERT_TRUE(io.LoadFileByContent((CorpusDir() / "jp2" / c.file).string())) << c.file;
    const TIOParamsVals& p = io.Params;
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), c.format) << c.file;
    EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.alpha) << c.file;
    EXPECT_EQ(p.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(p.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(p.Jpeg2000ColorSpace, c.colorSpace) << c.file;
    EXPECT_EQ(p.DpiX, c.dpiX) << c.file;
    EXPECT_EQ(p.DpiY, c.dpiY) << c.file;
    const std::string desc = p.FileTypeDescription();
    EXPECT_NE(desc.find(c.colorSpace == 0 ? " Gray level" : c.colorSpace == 1 ? " RGB" : " YCbCr"), std::string::npos)
        << desc;

    // A params read agrees with the full read and leaves the buffer alone.
    TImageIO params;
    // A params-only read fills the header fields without decoding pixels.
    params.ReadFileParams((CorpusDir() / "jp2" / c.file).string());
    EXPECT_EQ(params.Params.FileType == ioJ2K || params.Params.FileType == ioJP2, true) << c.file;
    EXPECT_EQ(params.Params.Width, p.Width) << c.file;
    EXPECT_EQ(params.Params.Height, p.Height) << c.file;
    EXPECT_EQ(params.Params.DpiX, p.DpiX) << c.file;
    EXPECT_TRUE(params.IEBitmap()->IsEmpty()) << c.file;
  }
}

// The reference decoder cannot write these out; their alpha and image sizes are checked here.
TEST(Jp2Read, AlphaAndMixedSampling) {
  TempDir tmp;
  TImageIO io;
  ASSERT_TRUE(io.LoadFileByContent((CorpusDir() / "jp2" / "basn6a08.jp2").string()));
  RefImage ref;
  // Alpha is compared exactly, and only when the reference could be produced. The reference must
  // then carry four channels.
  if (HaveTool("opj_decompress") && Reference(CorpusDir() / "jp2" / "basn6a08.jp2", tmp, ref)) {
    ASSERT_EQ(ref.channels, 4);
    TIEBitmap* a = io.IEBitmap()->AlphaChannel();
    int worst = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x)
        worst = std::max(worst, std::abs(a->Scanline(y)[x] - ref.pixels[size_t((y * ref.width + x) * 4 + 3)]));
    EXPECT_EQ(worst, 0);
  }
  const std::map<std::string, std::pair<int, int>> sizes = {
      {"00r1_graya_la.jp2", {32, 32}}, {"p0_06.j2k", {513, 129}}, {"p1_07.j2k", {8, 12}}};
  for (const auto& [file, size] : sizes) {
    TImageIO each;
    ASSERT_TRUE(each.LoadFileByContent((CorpusDir() / "jp2" / file).string())) << file;
    EXPECT_EQ(each.IEBitmap()->Width(), size.first) << file;
    EXPECT_EQ(each.IEBitmap()->Height(), size.second) << file;
  }
}

// Exact fixtures: one-bit gray, signed samples, halved chroma of a bare code stream.
TEST(Jp2Read, SamplesMappedExactly) {
  {
    // 1-bit gray is ie1g with 1 = white.
    auto bytes = Encode(10, 3, {Plane(10, 3, 1, 1, 1, [](int x, int y) { return int32_t((x + y) & 1); })}, true,
                        OPJ_CLRSPC_GRAY);
    TImageIO io;
    bool ok = false;
    LoadBytes(io, bytes, ok);
    ASSERT_TRUE(ok);
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie1g);
    // 1-bit rows are packed most significant bit first: pixel x sits in byte x >> 3 at bit 7 - (x
    // & 7).
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x)
        EXPECT_EQ((b.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1, (x + y) & 1) << x << "," << y;
  }
  {
    // Signed 12-bit: -2048 is black, 2047 white; natively the 16-bit range.
    auto bytes = Encode(4, 1, {Plane(4, 1, 12, 1, 1, [](int x, int) { return int32_t(x == 0 ? -2048 : x == 1 ? 0 : 2047); }, true)},
                        false, OPJ_CLRSPC_GRAY);
    for (bool native : {false, true}) {
      TImageIO io;
      io.NativePixelFormat = native;
      bool ok = false;
      LoadBytes(io, bytes, ok);
      ASSERT_TRUE(ok);
      TIEBitmap& b = *io.IEBitmap();
      if (native) {
        ASSERT_EQ(b.PixelFormat(), ie16g);
        // Signed samples are shifted by 2048 into 0..4095 and scaled to 0..65535 with rounding:
        // 2048 * 65535 / 4095 is about 32775.5, which rounds to 32776.
        const auto* r = reinterpret_cast<const uint16_t*>(b.Scanline(0));
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 32776);  // 2048 of 4095
        EXPECT_EQ(r[2], 65535);
      } else {
        EXPECT_EQ(b.GetPixelRGB(0, 0).g, 0);
        // The same shift in 8 bits: 2048 * 255 / 4095 is about 127.5, which rounds to 128.
        EXPECT_EQ(b.GetPixelRGB(1, 0).g, 128);
        EXPECT_EQ(b.GetPixelRGB(2, 0).g, 255);
      }
    }
  }
  {
    // A code stream with chroma planes at half size reads as YCbCr: (Y 100, Cb 128, Cr 200) is a
    // red-leaning gray, the same in every pixel the chroma sample covers.
    const int w = 5, h = 3;
    // The chroma planes are 3 x 2. The Cr sample at component column 2 covers only image column 4
    // of the 5, so pixel (4, 0) is neutral, while pixel (1, 2) lies under a Cr of 200.
    auto bytes = Encode(w, h,
                        {Plane(w, h, 8, 1, 1, [](int, int) { return int32_t(100); }),
                         Plane(w, h, 8, 2, 2, [](int, int) { return int32_t(128); }),
                         Plane(w, h, 8, 2, 2, [](int x, int) { return int32_t(x == 2 ? 128 : 200); })},
                        false, OPJ_CLRSPC_UNSPECIFIED);
    TImageIO io;
    bool ok = false;
    LoadBytes(io, bytes, ok);
    ASSERT_TRUE(ok);
    // An unspecified colour space with subsampled chroma is still read as YCbCr.
    EXPECT_EQ(io.Params.Jpeg2000ColorSpace, 2);
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.Width(), w);
    const TRGB red = b.GetPixelRGB(1, 2), gray = b.GetPixelRGB(4, 0);
    // Cb is 128, so its terms vanish: r = 100 + 1.402 * 72 = 200.9, which rounds to 201, and b
    // stays 100.
    EXPECT_EQ(red.r, 201);  // 100 + 1.402 * 72
    EXPECT_EQ(red.g, 49);   // 100 - 0.714136 * 72
    EXPECT_EQ(red.b, 100);
    EXPECT_EQ(gray.r, 100);
    EXPECT_EQ(gray.g, 100);
    EXPECT_EQ(gray.b, 100);
  }
}

// Broken and forged files: refused without decoding what no file could justify.
TEST(Jp2Read, BadInputRefused) {
  const int w = 16, h = 16;
  // A 16 x 16 gray code stream whose header is forged below.
  auto good = Encode(w, h, {Plane(w, h, 8, 1, 1, [](int x, int y) { return int32_t(x * 16 + y); })}, false,
                     OPJ_CLRSPC_GRAY);
  // SIZ right after SOC: Xsiz, Ysiz at 8 and the tile size at 24; claim 60000 x 60000 in one tile.
  auto forged = good;
  // Each field is written big-endian as 0x0000EA60, which is 60000.
  for (size_t at : {8, 12, 24, 28}) {
    forged[at] = 0;
    forged[at + 1] = 0;
    forged[at + 2] = 0xEA;
    forged[at + 3] = 0x60;
  }
  // The first half of the stream, with the code-block data cut off.
  auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2));
  auto garbage = std::vector<uint8_t>(64, 0x5A);
  for (const auto* bytes : {&forged, &truncated, &garbage}) {
    TImageIO io;
    // A 3 x 2 buffer is allocated up front, so a later check can tell whether the forged header
    // made the reader allocate.
    io.IEBitmap()->Allocate(3, 2, ie24RGB);
    bool ok = true;
    // The format is forced to a bare code stream.
    LoadBytes(io, *bytes, ok, ioJ2K);
    EXPECT_FALSE(ok);
    if (bytes == &forged) {
      EXPECT_EQ(io.IEBitmap()->Width(), 3);  // nothing allocated
    }
  }
  // Deliberately broken corpus files are loaded with a format chosen by extension. The result is
  // not checked; loading must simply return.
  for (const auto& f : CorpusFiles("bad")) {
    const std::string name = f.filename().string();
    if (name.rfind("jp2_", 0) != 0) continue;
    TImageIO io;
    io.LoadFileFormat(f.string(), name.size() > 4 && name.substr(name.size() - 4) == ".jp2" ? ioJP2 : ioJ2K);
  }
}
