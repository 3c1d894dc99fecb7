// The IO engine's dispatch, errors, parameters, DPI handling, progress and worker thread, driven
// through stand-in codecs so that the engine is tested apart from any real format.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Knobs and records of the stand-in codecs (plain function pointers cannot capture).
struct FakeState {
  // Counts of full reads, header-only reads and writes, which the tests check.
  int reads = 0, paramsOnlyReads = 0, writes = 0;
  int32_t lastReader = 0;
  // Resolution the PNG reader reports through SetDpi.
  int dpiX = 72, dpiY = 72;
  int width = 0, height = 0;  // 0: the size in the stand-in PNG header
  TIEPixelFormat format = ie24RGB;
  bool alpha = false;
  // Pixel format the last writer received.
  TIEPixelFormat writtenFormat = ieUndefined;
  bool gate = true;  // readers wait while it is closed (SetGate)
  std::mutex gateLock;
  std::condition_variable gateChanged;
  // Thread the PNG reader last ran on, compared with the finish notifications in async mode.
  std::thread::id readerThread;
  std::vector<std::string> log;  // reads and writes in the order they ran
};
// Points at the fixture's state from SetUp to TearDown; the codecs dereference it, so none of them
// may run outside a test.
FakeState* g = nullptr;

// Reads a big-endian 32-bit value, the byte order of the width and height in a PNG header.
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void WaitForGate() {
  std::unique_lock<std::mutex> l(g->gateLock);
  // The predicate is checked before waiting and on every wake, so a spurious wake or a notify that
  // came before the wait cannot let a reader through with the gate closed.
  g->gateChanged.wait(l, [] { return g->gate; });
}

void SetGate(bool open) {
  {
    std::lock_guard<std::mutex> l(g->gateLock);
    // The flag changes under the lock, and the notify follows once the lock is released.
    g->gate = open;
  }
  g->gateChanged.notify_all();
}

// Fills the image from the header of a PNG: rows of x + y, progress per row.
void FakePngRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool paramsOnly, TProgressRec& prog) {
  g->lastReader = ioPNG;
  // Recorded before WaitForGate, so a blocked reader already shows which thread it runs on.
  g->readerThread = std::this_thread::get_id();
  WaitForGate();
  uint8_t h[24];
  // A short stream or a wrong signature aborts through the progress record instead of throwing.
  if (!s.ReadExact(h, 24) || std::memcmp(h, "\x89PNG", 4) != 0) {
    prog.Abort();
    return;
  }
  // Width and height come from bytes 16 and 20 of the header unless the test set them;
  // PngHeader(32, 16) gives 32x16.
  const int w = g->width ? g->width : int(BE32(h + 16)), ht = g->height ? g->height : int(BE32(h + 20));
  params.Width = w;
  params.Height = ht;
  params.SetDpi(g->dpiX, g->dpiY);
  // A header-only read stops before allocating, so the caller's buffer is left alone.
  if (paramsOnly) {
    ++g->paramsOnlyReads;
    return;
  }
  ++g->reads;
  g->log.push_back("read " + std::to_string(w));
  if (!bmp.Allocate(w, ht, g->format)) {
    prog.Abort();
    return;
  }
  // One step per row, so 10 rows make steps of 10%.
  prog.per = 100.0 / ht;
  for (int y = 0; y < ht; ++y) {
    uint8_t* row = bmp.Scanline(y);
    const int bytes = g->format == ie24RGB ? 3 : 1;
    // Every channel of pixel x holds x + 1, so a grey row of two pixels reads {1, 2}; the alpha
    // below holds 10 + 100x, giving {10, 110}.
    for (int x = 0; x < w * bytes; ++x) row[x] = uint8_t(x / bytes + 1);
    if (g->alpha) {
      uint8_t* a = bmp.AlphaChannel()->Scanline(y);
      for (int x = 0; x < w; ++x) a[x] = uint8_t(10 + 100 * x);
    }
    prog.Step();
    // Checked after each row, so an abort raised in a progress callback stops the read at that
    // row.
    if (prog.Aborted()) return;
  }
}

void FakeJpegRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals&, bool, TProgressRec& prog) {
  g->lastReader = ioJPEG;
  // Only looks for a start marker, and when it finds one always produces an 8x8 image.
  if (IEFindJpegStart(s, false) < 0) {
    prog.Abort();
    return;
  }
  ++g->reads;
  bmp.Allocate(8, 8, ie24RGB);
}

// Writes the marker bytes of a JPEG for code 3, else one byte holding the code.
template <int Code>
void FakeWrite(TIEStream& s, TIEBitmap& bmp, TIOParamsVals&, TProgressRec& prog) {
  // Code is a template argument, so each instance is a plain function with no capture, as the
  // codec table needs.
  ++g->writes;
  g->log.push_back("write " + std::to_string(bmp.Width()));
  g->writtenFormat = bmp.PixelFormat();
  const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9}, code = uint8_t(Code);
  // The JPEG instance writes FF D8 FF D9, the others one byte equal to their code, which
  // SaveFileDispatch reads back.
  if (Code == ioJPEG) IESafeWrite(s, *prog.Aborting, jpeg, 4);
  else IESafeWrite(s, *prog.Aborting, &code, 1);
}

std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h) {
  // The signature plus the IHDR length and type take 16 bytes, so width and height land at offsets
  // 16 and 20, where the reader looks; the header is padded to 64 bytes.
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  b.resize(64, 0);
  return b;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class ImageIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g is set before any codec that uses it is registered.
    g = &state_;
    Swap(ioPNG, {FakePngRead, FakeWrite<ioPNG>, 65536, true, false});
    Swap(ioJPEG, {FakeJpegRead, FakeWrite<ioJPEG>, 65536, true, true});
    // Write-only codecs, with no reader.
    Swap(ioBMP, {nullptr, FakeWrite<ioBMP>});
    Swap(ioTGA, {nullptr, FakeWrite<ioTGA>});
    Swap(ioTIFF, {nullptr, FakeWrite<ioTIFF>});
    // An empty codec makes the format known but neither readable nor writable.
    Swap(ioPSD, {});  // formats whose codec does not exist
    Swap(ioJP2, {});
    // Counts finish notifications in every test unless the test replaces the handler.
    io_.OnFinishWork = [this](TImageIO*) { ++finished_; };
  }
  void TearDown() override {
    // Waits for the worker first, so no queued operation calls a codec after it is swapped back or
    // after g is cleared.
    io_.WaitThreads();
    for (auto& [code, codec] : saved_) RegisterCodec(code, codec);
    g = nullptr;
  }
  void Swap(int32_t code, TIECodec codec) {
    // Only the first swap of a code saves the registration, so repeated swaps still restore what
    // was there before the test; a code with no codec is saved as an empty one.
    if (!saved_.count(code)) {
      const TIECodec* was = FindCodec(code);
      saved_[code] = was ? *was : TIECodec{};
    }
    RegisterCodec(code, codec);
  }
  std::string Png(const std::string& name, uint32_t w = 32, uint32_t h = 16) {
    const std::string path = dir_.file(name);
    WriteBytes(path, PngHeader(w, h));
    return path;
  }

  FakeState state_;
  std::map<int32_t, TIECodec> saved_;
  testutil::TempDir dir_;
  // Declared after the state, the saved codecs and the folder, so io_ is destroyed first, while
  // they still exist.
  TImageIO io_;
  int finished_ = 0;
};

// Registers a plug-in with read and write hooks for the test's scope.
struct PluginGuard {
  int32_t code;
  PluginGuard(int32_t c, const char* ext, TIEReadFunction read, TIEWriteFunction write) : code(c) {
    TIEFileFormatInfo fi;
    fi.FileType = c;
    fi.FullName = "Test plug-in";
    fi.Extensions = ext;
    fi.ReadFunction = read;
    fi.WriteFunction = write;
    RegisterFileFormat(fi);
  }
  ~PluginGuard() { UnregisterFileFormat(code); }
};

}  // namespace

// ------------------------------------------------------------------- loading

TEST_F(ImageIOTest, PngUnderAJpegNameLoadsByContentOnly) {
  const std::string path = Png("photo.jpg");
  EXPECT_EQ(DetectFileType(path, false), ioPNG);

  // LoadFile goes by the extension, so the JPEG reader runs, finds no start marker and aborts.
  EXPECT_FALSE(io_.LoadFile(path));
  EXPECT_EQ(g->lastReader, ioJPEG);  // by extension: the JPEG reader finds no start marker
  EXPECT_TRUE(io_.Aborting);
  EXPECT_EQ(io_.Params.FileName, path);
  EXPECT_EQ(io_.Params.FileType, ioJPEG);

  // By content the PNG reader is chosen.
  EXPECT_TRUE(io_.LoadFileByContent(path));
  EXPECT_EQ(g->lastReader, ioPNG);
  EXPECT_EQ(io_.IEBitmap()->Width(), 32);
  EXPECT_EQ(io_.IEBitmap()->Height(), 16);
  EXPECT_EQ(io_.Params.FileType, ioPNG);
  // The failed load also sent a finish notification.
  EXPECT_EQ(finished_, 2);
}

TEST_F(ImageIOTest, OpenAndCreateErrorsCarryTheNameAndTheSystemText) {
  const std::string missing = dir_.file("missing.png");
  try {
    io_.LoadFile(missing);
    ADD_FAILURE() << "no open error";
  } catch (const EFOpenError& e) {
    // The message is the name in quotes followed by the system's error text.
    EXPECT_STREQ(e.what(), ("Cannot open file \"" + missing + "\". No such file or directory").c_str());
    EXPECT_EQ(finished_, 1);  // the finish notification goes out before the error
  }
  EXPECT_THROW(io_.LoadFileByContent(missing), EFOpenError);

  // An image is needed so that the save gets as far as creating the file.
  io_.IEBitmap()->Allocate(2, 2, ie24RGB);
  const std::string cannot = dir_.file("no-such-folder/out.png");
  try {
    io_.SaveFile(cannot);
    ADD_FAILURE() << "no create error";
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.what(), ("Cannot create file \"" + cannot + "\". No such file or directory").c_str());
  }
  EXPECT_TRUE(io_.Aborting);
}

TEST_F(ImageIOTest, NamesWithoutAReaderFail) {
  const std::string eps = dir_.file("a.eps"), xyz = dir_.file("a.xyz"), mpg = dir_.file("a.mpg");
  for (const std::string& p : {eps, xyz, mpg}) WriteBytes(p, PngHeader(4, 4));
  // The empty name, names with a URL scheme in any letter case, and extensions that have no
  // reader.
  for (const std::string& name : {std::string(), std::string("http://example.org/a.png"),
                                  std::string("HTTPS://example.org/a.png"), std::string("ftp://h/a.png"), eps, xyz,
                                  mpg}) {
    SCOPED_TRACE(name);
    // Reset each round so that each name is judged on its own.
    finished_ = 0;
    io_.Aborting = false;
    EXPECT_FALSE(io_.LoadFile(name));
    EXPECT_TRUE(io_.Aborting);
    EXPECT_EQ(finished_, 1);
  }
  // None of these names reached a reader.
  EXPECT_EQ(g->reads, 0);
  // A code with no reader at all, by LoadFileFormat.
  EXPECT_FALSE(io_.LoadFileFormat(xyz, ioPS));
}

TEST_F(ImageIOTest, FormatWithoutCodecReadsAsAFailedReader) {
  const std::string psd = Png("a.psd");
  // A DpiX of 1 is below two, so it becomes 300 after the failed read; the DpiY of 96 stays.
  io_.Params.SetDpi(1, 96);
  EXPECT_FALSE(io_.LoadFile(psd));
  EXPECT_EQ(io_.Params.FileName, psd);
  EXPECT_EQ(io_.Params.FileType, ioPSD);
  EXPECT_EQ(io_.Params.DpiX, 300);
  EXPECT_EQ(io_.Params.DpiY, 96);
  EXPECT_EQ(finished_, 1);
}

TEST_F(ImageIOTest, ResolutionBelowTwoBecomesTheDefault) {
  struct Case {
    int dpiX, dpiY, wantX, wantY;
  };
  // 0, 1 and -5 all become 300; 2 is kept.
  for (const Case c : {Case{0, 1, 300, 300}, Case{72, 2, 72, 2}, Case{-5, 150, 300, 150}}) {
    g->dpiX = c.dpiX, g->dpiY = c.dpiY;
    ASSERT_TRUE(io_.LoadFile(Png("a.png")));
    EXPECT_EQ(io_.Params.DpiX, c.wantX);
    EXPECT_EQ(io_.Params.DpiY, c.wantY);
  }
}

TEST_F(ImageIOTest, AttachedViewGetsTheImageAndResolution) {
  struct View : TIEViewLink {
    TIEBitmap bmp;
    int dpiX = 96, dpiY = 96, updates = 0;
    TColor bg = clWhite;
    TIEBitmap* CurrentBitmap() override { return &bmp; }
    int ViewDpiX() const override { return dpiX; }
    int ViewDpiY() const override { return dpiY; }
    void SetViewDpi(int x, int y) override { dpiX = x, dpiY = y; }
    TColor ViewBackground() const override { return bg; }
    void SetViewBackground(TColor c) override { bg = c; }
    void ViewUpdate() override { ++updates; }
  } view;
  io_.SetAttachedView(&view);
  EXPECT_EQ(io_.Params.DpiX, 96);  // attaching takes the view's resolution
  g->dpiX = 200, g->dpiY = 100;
  ASSERT_TRUE(io_.LoadFile(Png("a.png", 5, 3)));
  EXPECT_EQ(view.bmp.Width(), 5);
  EXPECT_EQ(view.dpiX, 200);
  EXPECT_EQ(view.dpiY, 100);
  EXPECT_EQ(view.updates, 1);
  io_.SetAttachedView(nullptr);
  EXPECT_TRUE(io_.IEBitmap()->IsEmpty());  // a fresh buffer of its own again
}

// ------------------------------------------------------- resolution adjustment

TEST_F(ImageIOTest, AutoAdjustDpiMakesPixelsSquare) {
  struct Case {
    int w, h, dpiX, dpiY;
    int wantW, wantH, wantDpiX, wantDpiY;
  };
  // {100, 200, 300, 100} is tall, so the width is scaled by 100/300: 100 * 100 / 300 = 33.3,
  // truncated to 33, and both resolutions become dpiY, 100; {200, 100, 200, 100} is wide, so the
  // height grows by 200/100 to 200 and both become dpiX.
  const Case cases[] = {
      {200, 100, 200, 100, 200, 200, 200, 200},  // wide: the height grows
      {3, 1, 300, 100, 3, 3, 300, 300},
      {100, 200, 300, 100, 33, 200, 100, 100},  // tall: the width follows, truncated
      {10, 10, 72, 96, 13, 10, 96, 96},         // square counts as tall
      {50, 40, 150, 150, 50, 40, 150, 150},     // already square pixels
      {40, 30, 1000, 2, 40, 30, 1000, 2},       // ratios no real image has: left alone
      {40, 30, 2, 1000, 40, 30, 2, 1000},
  };
  io_.AutoAdjustDPI = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.dpiX) + "/" +
                 std::to_string(c.dpiY));
    g->width = c.w, g->height = c.h, g->dpiX = c.dpiX, g->dpiY = c.dpiY;
    ASSERT_TRUE(io_.LoadFile(Png("a.png")));
    EXPECT_EQ(io_.IEBitmap()->Width(), c.wantW);
    EXPECT_EQ(io_.IEBitmap()->Height(), c.wantH);
    EXPECT_EQ(io_.Params.DpiX, c.wantDpiX);
    EXPECT_EQ(io_.Params.DpiY, c.wantDpiY);
  }
}

TEST_F(ImageIOTest, AutoAdjustDpiStretchKeepsFormatAndAlpha) {
  io_.AutoAdjustDPI = true;
  // 2x3 at 100/200 counts as tall, so the width becomes 2 * 200 / 100 = 4 and the height stays 3.
  g->width = 2, g->height = 3, g->dpiX = 100, g->dpiY = 200, g->format = ie8g, g->alpha = true;
  ASSERT_TRUE(io_.LoadFile(Png("a.png")));
  TIEBitmap& b = *io_.IEBitmap();
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.PixelFormat(), ie8g);
  const uint8_t* row = b.Scanline(2);
  // Without filtering each pixel is duplicated: {1, 2} becomes {1, 1, 2, 2}, and the alpha {10,
  // 110} becomes {10, 10, 110, 110}.
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{1, 1, 2, 2}));
  ASSERT_TRUE(b.HasAlphaChannel());
  const uint8_t* a = b.AlphaChannel()->Scanline(1);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{10, 10, 110, 110}));
}

namespace {
struct ResampleCall {
  TIEPixelFormat format;
  int w, h, filter;
};
std::vector<ResampleCall>* resampleCalls = nullptr;
// Ignores the input and replaces it with a w x h 24-bit image of grey 9, so the test can tell
// resampled planes from the reader's output.
void FakeResample(TIEBitmap& bmp, int w, int h, int filter) {
  resampleCalls->push_back({bmp.PixelFormat(), w, h, filter});
  TIEBitmap out(w, h, ie24RGB);
  out.Fill(RGBColor(9, 9, 9));
  bmp.AssignImage(out);
}
}  // namespace

TEST_F(ImageIOTest, FilteredAutoAdjustResamplesColourAndAlpha) {
  TIEGlobalSettings& gs = IEGlobalSettings();
  const auto savedHook = gs.ResampleBitmap;
  std::vector<ResampleCall> calls;
  resampleCalls = &calls;
  gs.ResampleBitmap = FakeResample;
  io_.AutoAdjustDPI = io_.FilteredAdjustDPI = true;
  g->width = 2, g->height = 3, g->dpiX = 100, g->dpiY = 200, g->format = ie8g, g->alpha = true;
  const bool ok = io_.LoadFile(Png("a.png"));
  // The hook and the pointer are restored before any ASSERT, so a failing check cannot leave the
  // fake hook in the global settings.
  gs.ResampleBitmap = savedHook;
  resampleCalls = nullptr;
  ASSERT_TRUE(ok);
  ASSERT_EQ(calls.size(), 2u);  // the colour image, then the alpha plane
  for (const ResampleCall& c : calls) {
    // Both calls see 24-bit colour even though the reader made an 8-bit grey image, so the planes
    // reach the hook as colour.
    EXPECT_EQ(c.format, ie24RGB);
    EXPECT_EQ(c.w, 4);
    EXPECT_EQ(c.h, 3);
    EXPECT_EQ(c.filter, gs.AdjustDpiResampleFilter);
  }
  TIEBitmap& b = *io_.IEBitmap();
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Width(), 4);
  // The 9 comes from FakeResample, which shows that the alpha plane went through the hook too.
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[3], 9);
}

// ---------------------------------------------------------- reading parameters

TEST_F(ImageIOTest, ReadFileParams) {
  io_.IEBitmap()->Allocate(5, 5, ie24RGB);
  const std::string missing = dir_.file("missing.png");
  io_.Params.Width = 11, io_.Params.Height = 12, io_.Params.BitsPerSample = 4, io_.Params.FileType = ioBMP;
  // A nonexistent file resets FileType to 0 and sets FileName, but keeps the other parameters.
  io_.ReadFileParams(missing);
  EXPECT_EQ(io_.Params.FileType, 0);
  EXPECT_EQ(io_.Params.FileName, missing);
  EXPECT_EQ(io_.Params.Width, 11);
  EXPECT_EQ(io_.Params.Height, 12);
  EXPECT_EQ(io_.Params.BitsPerSample, 4);

  const std::string png = Png("a.png", 40, 30);
  io_.ReadFileParams(png);
  EXPECT_EQ(io_.Params.FileType, ioPNG);
  EXPECT_EQ(io_.Params.Width, 40);
  EXPECT_EQ(g->paramsOnlyReads, 1);
  EXPECT_EQ(io_.IEBitmap()->Width(), 5);  // the buffer is left alone

  const std::string misnamed = Png("a.jpg");
  io_.ReadFileParams(misnamed);  // content and extension disagree
  EXPECT_EQ(io_.Params.FileType, 0);
  EXPECT_EQ(io_.Params.FileName, misnamed);

  io_.ReadFileParamsFormat(png, ioPSD);  // no codec
  EXPECT_EQ(io_.Params.FileType, 0);
  // No full read ran anywhere in this test.
  EXPECT_EQ(g->reads, 0);
}

// ------------------------------------------------------------------- saving

TEST_F(ImageIOTest, SaveFileDispatch) {
  struct Case {
    const char* name;
    int32_t code;    // argument
    int32_t writer;  // expected writer, 0: nothing is written
  };
  const Case cases[] = {
      {"a.JPE", -1, ioJPEG}, {"a.win", -1, ioTGA},  {"a.g3n", -1, ioTIFF}, {"a.dib", -1, ioBMP},
      {"a.png", ioBMP, ioBMP},  // the code wins over the extension
      {"a.tga", ioPNG, ioPNG},
      {"a.pix", -1, 0},  // reads as TGA, but is no writing extension
      {"a.cur", -1, 0},  {"a.wmf", -1, 0},       {"a.emf", -1, 0},      {"a.nef", -1, 0},
      {"a.iev", -1, 0},  {"a.lyr", -1, 0},       {"a.all", -1, 0},      {"a.xif", -1, 0},
      {"a.jp2", -1, 0},  // no codec yet
      {"a.png", ioCUR, 0}, {"a.png", ioUser + 99, 0}, {"a.xyz", -1, 0}, {"noext", -1, 0},
  };
  io_.IEBitmap()->Allocate(2, 2, ie8g);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.code));
    const std::string path = dir_.file(c.name);
    io_.Aborting = false;
    // -7 is never a valid code, so any change shows that the save set FileType.
    io_.Params.FileType = -7;
    io_.SaveFile(path, c.code);
    ASSERT_EQ(fs::exists(path), c.writer != 0);
    EXPECT_EQ(bool(io_.Aborting), c.writer == 0);
    if (c.writer != 0) {
      // The JPEG writer's first byte is FF; the others write their own code.
      EXPECT_EQ(ReadBytes(path)[0], c.writer == ioJPEG ? 0xFF : c.writer);
      EXPECT_EQ(io_.Params.FileType, c.writer);
      EXPECT_EQ(io_.Params.FileName, path);
      fs::remove(path);
    }
  }
  // JPEG output turns the buffer itself into colour first; others keep it.
  EXPECT_EQ(io_.IEBitmap()->PixelFormat(), ie24RGB);
  // Back to grey, so the BMP save can show that its writer receives the buffer unchanged.
  io_.IEBitmap()->ConvertPixelFormat(ie8g);
  io_.SaveFile(dir_.file("b.bmp"));
  EXPECT_EQ(g->writtenFormat, ie8g);
  // An empty name fails without throwing.
  EXPECT_NO_THROW(io_.SaveFile(""));
}

namespace {
void PluginRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool, TProgressRec& prog) {
  char tag[3];
  // Any other content throws, and the load treats the exception as a failure.
  if (!s.ReadExact(tag, 3) || std::memcmp(tag, "KVQ", 3) != 0) throw std::runtime_error("not ours");
  // A zero resolution, which the engine replaces with 300.
  params.SetDpi(0, 0);
  if (!bmp.Allocate(3, 2, ie8g)) prog.Abort();
}
void PluginWrite(TIEStream& s, TIEBitmap& bmp, TIOParamsVals&, TProgressRec& prog) {
  g->writtenFormat = bmp.PixelFormat();
  IESafeWrite(s, *prog.Aborting, "KVQ", 3);
}
}  // namespace

TEST_F(ImageIOTest, PluginRecordsReadAndWriteThroughTheirHooks) {
  const int32_t code = ioUser + 20;
  PluginGuard plugin(code, "KVQ", PluginRead, PluginWrite);
  io_.IEBitmap()->Allocate(4, 4, ie8g);
  const std::string out = dir_.file("b.kvq");
  io_.SaveFile(out);
  EXPECT_EQ(g->writtenFormat, ie24RGB);  // plug-ins get colour or two-level images
  EXPECT_EQ(io_.Params.FileType, code);
  EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{'K', 'V', 'Q'}));

  EXPECT_TRUE(io_.LoadFile(out));
  EXPECT_EQ(io_.IEBitmap()->Width(), 3);
  EXPECT_EQ(io_.Params.FileType, code);
  EXPECT_EQ(io_.Params.DpiX, 300);
  EXPECT_TRUE(io_.LoadFileByContent(out));  // trusted by extension

  const std::string notOurs = Png("c.kvq");
  EXPECT_FALSE(io_.LoadFile(notOurs));  // the hook's exception is a failed load
  // The code overrides the unknown .bin extension.
  io_.SaveFile(dir_.file("d.bin"), code);
  EXPECT_TRUE(fs::exists(dir_.file("d.bin")));
}

TEST_F(ImageIOTest, StreamHeaderTagRoundTrip) {
  io_.StreamHeaders = true;
  io_.IEBitmap()->Allocate(2, 2, ie24RGB);
  TIEMemoryStream ms;
  io_.SaveToStream(ms, ioJPEG);
  ASSERT_FALSE(io_.Aborting);
  // A 12-byte header comes before the writer's output: the tag, then eight bytes that carry the
  // payload length 4, then FF D8 FF D9.
  EXPECT_EQ(ms.Bytes(), (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xD9}));
  ms.SetPosition(0);
  // The header leads loading to the JPEG reader, which always makes an 8x8 image.
  EXPECT_TRUE(io_.LoadFromStream(ms));
  EXPECT_EQ(io_.Params.FileType, ioJPEG);
  EXPECT_EQ(io_.IEBitmap()->Width(), 8);
}

// ------------------------------------------------------------- notifications

TEST_F(ImageIOTest, ProgressEndsWithOneHundredAndAbortingStopsTheReader) {
  std::vector<int> events;  // percentages, -1 for the finish notification
  io_.OnProgress = [&](TImageIO* sender, int percent) {
    EXPECT_EQ(sender, &io_);
    events.push_back(percent);
  };
  io_.OnFinishWork = [&](TImageIO*) { events.push_back(-1); };
  g->width = 10, g->height = 10;
  ASSERT_TRUE(io_.LoadFile(Png("a.png")));
  // Ten rows give 10 through 100, then the engine reports 100 once more before the finish
  // notification.
  EXPECT_EQ(events, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, -1}));

  events.clear();
  io_.OnProgress = [&](TImageIO* sender, int percent) {
    events.push_back(percent);
    // Setting Aborting from the callback stops the reader after the row that reached 30; the end
    // still reports 100 and then the finish.
    if (percent >= 30) sender->Aborting = true;
  };
  EXPECT_FALSE(io_.LoadFile(Png("a.png")));
  EXPECT_EQ(events, (std::vector<int>{10, 20, 30, 100, -1}));
}

TEST_F(ImageIOTest, AsyncModeRunsOperationsInOrderOnAWorker) {
  io_.AsyncMode = true;
  std::vector<std::thread::id> finishedOn;
  std::mutex lock;
  io_.OnFinishWork = [&](TImageIO*) {
    std::lock_guard<std::mutex> l(lock);
    finishedOn.push_back(std::this_thread::get_id());
  };
  const std::string out = dir_.file("out.bmp");
  // With the gate closed the first reader blocks on the worker, so the later calls can only queue.
  SetGate(false);
  const std::string second = Png("b.png", 3, 3);
  EXPECT_TRUE(io_.LoadFile(Png("a.png", 6, 4)));  // returns at once
  io_.SaveFile(out);
  EXPECT_TRUE(io_.LoadFile(second));
  // Nothing has run yet: no read and no output file.
  EXPECT_EQ(g->reads, 0);
  EXPECT_FALSE(fs::exists(out));  // queued behind the load
  SetGate(true);
  io_.WaitThreads();
  // The queue keeps its order: the load, the save of that image, then the second load.
  EXPECT_EQ(g->log, (std::vector<std::string>{"read 6", "write 6", "read 3"}));
  EXPECT_FALSE(io_.Aborting);
  EXPECT_TRUE(fs::exists(out));
  ASSERT_EQ(finishedOn.size(), 3u);
  EXPECT_NE(finishedOn[0], std::this_thread::get_id());
  // The first finish notification ran on the reader's thread, not on the caller's.
  EXPECT_EQ(g->readerThread, finishedOn[0]);
  EXPECT_EQ(io_.IEBitmap()->Width(), 3);

  // An error on the worker has no caller to reach: it fails the operation and is kept.
  EXPECT_NO_THROW(io_.SaveFile(dir_.file("no-such-folder/x.bmp")));
  io_.WaitThreads();
  EXPECT_TRUE(io_.Aborting);
  std::exception_ptr e = io_.TakeAsyncError();
  ASSERT_TRUE(e);
  EXPECT_THROW(std::rethrow_exception(e), EFCreateError);
  // The stored error is handed out once; a second call finds none.
  EXPECT_FALSE(io_.TakeAsyncError());
}
