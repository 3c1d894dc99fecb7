#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/conversion.h"
#include "engine/paths.h"
#include "engine/shell.h"
#include "imaging/core/imageio.h"
#include "imaging/core/stream.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// ---- a stand-in codec: a raw format that content detection takes for JPEG ----------------------
// FF D8 FF "TST", u16 width, u16 height, then rows of B,G,R. Reading and writing sleep a little (by
// width) so that rows converted at the same time overlap and finish out of order.

const uint8_t kMagic[6] = {0xFF, 0xD8, 0xFF, 'T', 'S', 'T'};

void FakeRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& p, bool paramsOnly, TProgressRec& prog) {
  uint8_t magic[6];
  uint16_t w = 0, h = 0;
  if (!s.ReadExact(magic, 6) || std::memcmp(magic, kMagic, 6) != 0 || !s.ReadU16LE(w) || !s.ReadU16LE(h) || !w || !h) {
    prog.Abort();
    return;
  }
  p.Width = w;
  p.Height = h;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  if (paramsOnly) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(w % 4));
  if (!bmp.Allocate(w, h, ie24RGB)) return prog.Abort();
  for (int y = 0; y < h; ++y)
    if (!s.ReadExact(bmp.Scanline(y), int64_t(w) * 3)) return prog.Abort();  // truncated: rows so far stay
}

void FakeWrite(TIEStream& s, TIEBitmap& bmp, TIOParamsVals&, TProgressRec& prog) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * (bmp.Width() % 3)));
  uint8_t head[10];
  std::memcpy(head, kMagic, 6);
  const int w = bmp.Width(), h = bmp.Height();
  head[6] = uint8_t(w), head[7] = uint8_t(w >> 8), head[8] = uint8_t(h), head[9] = uint8_t(h >> 8);
  if (!IESafeWrite(s, *prog.Aborting, head, 10)) return;
  for (int y = 0; y < h; ++y)
    if (!IESafeWrite(s, *prog.Aborting, bmp.Scanline(y), int64_t(w) * 3)) return;
}

// Images this wide hit a full disk: the writer gets a stream that takes only 20 bytes.
constexpr int kDiskFullWidth = 9;

class ShortStream : public TIEStream {
 public:
  ShortStream(TIEStream& inner, int64_t room) : inner_(inner), room_(room) {}
  int64_t Read(void* b, int64_t n) override { return inner_.Read(b, n); }
  int64_t Write(const void* b, int64_t n) override {
    const int64_t take = std::min(n, room_);
    room_ -= take;
    return take > 0 ? inner_.Write(b, take) : 0;
  }
  int64_t Seek(int64_t o, TSeekOrigin w) override { return inner_.Seek(o, w); }

 private:
  TIEStream& inner_;
  int64_t room_;
};

void FakeWriteOrDiskFull(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& p, TProgressRec& prog) {
  if (bmp.Width() != kDiskFullWidth) return FakeWrite(s, bmp, p, prog);
  ShortStream full(s, 20);
  FakeWrite(full, bmp, p, prog);
}

// Puts the stand-in in place of the JPEG codec for one test.
class StandInJpeg {
 public:
  StandInJpeg() {
    if (const TIECodec* c = FindCodec(ioJPEG)) saved_ = *c;
    TIECodec fake;
    fake.Read = FakeRead;
    fake.Write = FakeWriteOrDiskFull;
    RegisterCodec(ioJPEG, fake);
  }
  ~StandInJpeg() { RegisterCodec(ioJPEG, saved_); }

 private:
  TIECodec saved_;
};

std::string MakeImage(const fs::path& path, int w, int h, uint8_t seed) {
  std::string data(reinterpret_cast<const char*>(kMagic), 6);
  data += char(w), data += char(w >> 8), data += char(h), data += char(h >> 8);
  for (int i = 0; i < w * h * 3; ++i) data += char(uint8_t(seed + i * 7));
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names and contents of a folder's files, sorted by name.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  return m;
}

class RecordingSink : public TStatusSink {
 public:
  std::vector<std::string> lines, events;
  bool visible = false;

  void Clear() override {
    lines.clear();
    events.push_back("clear");
  }
  void AddLine(const std::string& line) override { lines.push_back(line); }
  void Refresh() override {}
  void SetProgressMax(int max) override { events.push_back("max=" + std::to_string(max)); }
  void SetProgressPosition(int pos) override { events.push_back("pos=" + std::to_string(pos)); }
  void Show() override {
    visible = true;
    events.push_back("show");
  }
  void Hide() override {
    visible = false;
    events.push_back("hide");
  }
  bool Visible() const override { return visible; }

  std::string Text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

TFileRow Row(const fs::path& dir, const std::string& name) { return {name, dir.string()}; }

TAppSettings JpegSettings() {
  TAppSettings s;
  s.OutputFormat = 1;
  return s;
}

// The format slot as the JPEG preparation fills it: the quality for writing, no log line.
TConversionStages QualityStage(int quality) {
  TConversionStages st;
  st.Format = [quality](TImageVect& dest, const std::string&, const TAppSettings&, TStatusSink&) {
    dest.IO().Params.JpegQuality = quality;
  };
  return st;
}

struct RunResult {
  RecordingSink sink;
  TRunSummary summary;
};

RunResult Convert(const std::vector<TFileRow>& rows, const TAppSettings& s, const TConversionStages& stages,
            TRunOptions options = {}) {
  RunResult r;
  TImageView source;
  TImageVect dest;
  r.summary = RunConversion(rows, s, source, dest, stages, r.sink, options);
  return r;
}

}  // namespace

TEST(ConversionRun, LogOfMissingUnsupportedWrittenAndFailedRows) {
  StandInJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  const std::string D = AddTrailingBackslash(d.string());
  MakeImage(d / "a.jpg", 5, 3, 1);
  std::ofstream(d / "photo.xyz") << "not an image";
  MakeImage(d / "full.jpg", kDiskFullWidth, 2, 2);

  const std::vector<TFileRow> rows = {Row(d, "missing.jpg"), Row(d, "photo.xyz"), Row(d, "a.jpg"), Row(d, "full.jpg")};
  RunResult r = Convert(rows, JpegSettings(), QualityStage(90));

  EXPECT_EQ(r.sink.Text(),
            "Reading " + D + "photo.xyz ...\n"
            "Error reading photo.xyz ...\n"
            ".XYZ files are not supported ...\n"
            "\n"
            "Reading " + D + "a.jpg ...\n"
            "Writing " + D + "a(1).jpg ...\n"
            "File written sucessfully ...\n"
            "FileType: JPEG Bitmap (JPEG) YCbCr ...\n"
            "Dimensions: 5 x 3 pixels ...\n"
            "DPI: 300 ...\n"
            "Color: 16 Million colors ...\n"
            "BitsPerSample: 8 ...\n"
            "SamplesPerPixel: 3 ...\n"
            "ColorMapCount: 0 ...\n"
            "JPEG Quality: 90 ...\n"
            "\n"
            "Reading " + D + "full.jpg ...\n"
            "Writing " + D + "full(1).jpg ...\n"
            "Error writing file ...\n"
            "FileType:  ...\n"
            "Dimensions: 5 x 3 pixels ...\n"  // what the last read-back left
            "DPI: 300 ...\n"
            "Color: 16 Million colors ...\n"
            "BitsPerSample: 8 ...\n"
            "SamplesPerPixel: 3 ...\n"
            "ColorMapCount: 0 ...\n"
            "\n");
  EXPECT_EQ(r.sink.events, (std::vector<std::string>{"pos=0", "clear", "max=3", "show", "pos=2", "pos=3", "pos=0", "hide"}));
  EXPECT_EQ(r.summary.Rows, (std::vector<TRowOutcome>{TRowOutcome::Missing, TRowOutcome::Unsupported,
                                                      TRowOutcome::Written, TRowOutcome::WriteFailed}));
  // The half-written file is gone, under either name.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a(1).jpg", "a.jpg", "full.jpg", "photo.xyz"}));
}

TEST(ConversionRun, DamagedFileWritesNothingAndTheRunGoesOn) {
  StandInJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  MakeImage(d / "a.jpg", 4, 4, 1);
  std::string truncated = MakeImage(d / "cut.jpg", 6, 6, 3);
  std::ofstream(d / "cut.jpg", std::ios::binary) << truncated.substr(0, 40);
  std::ofstream(d / "png-named.jpg", std::ios::binary) << "\x89PNG\r\n\x1a\n-----";
  MakeImage(d / "z.jpg", 4, 2, 5);
  const auto before = Snapshot(d);

  TAppSettings s = JpegSettings();
  s.OutputSameAsInput = false;
  s.OutputFolder = (d / "out").string();
  fs::create_directory(d / "out");
  RunResult r = Convert({Row(d, "a.jpg"), Row(d, "cut.jpg"), Row(d, "png-named.jpg"), Row(d, "z.jpg")}, s, {});

  const std::string text = r.sink.Text();
  for (const char* name : {"cut.jpg", "png-named.jpg"}) {
    const std::string block = "Reading " + (d / name).string() + " ...\nError reading " + name + " ...\n\n";
    EXPECT_NE(text.find(block), std::string::npos) << text;
  }
  EXPECT_EQ(r.summary.Count(TRowOutcome::ReadFailed), 2);
  auto after = Snapshot(d);
  for (auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;  // sources untouched
  std::vector<std::string> outs;
  for (auto& e : fs::directory_iterator(d / "out")) outs.push_back(e.path().filename().string());
  std::sort(outs.begin(), outs.end());
  EXPECT_EQ(outs, (std::vector<std::string>{"a.jpg", "z.jpg"}));
}

TEST(ConversionRun, RaisedErrorEndsTheDesktopRunButNotTheCommandLineRun) {
  StandInJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  for (const char* n : {"a.jpg", "boom.jpg", "c.jpg"}) MakeImage(d / n, 3, 3, 0);
  TConversionStages stages;
  stages.Effects = [](TImageView& source, TImageVect&) {
    if (fs::path(source.IO().Params.FileName).filename() == "boom.jpg") throw std::runtime_error("Effect failed");
  };
  const std::vector<TFileRow> rows = {Row(d, "a.jpg"), Row(d, "boom.jpg"), Row(d, "c.jpg")};

  {
    RecordingSink sink;
    TImageView source;
    TImageVect dest;
    EXPECT_THROW(RunConversion(rows, JpegSettings(), source, dest, stages, sink), std::runtime_error);
    EXPECT_TRUE(sink.visible);  // left open on the error
    EXPECT_FALSE(fs::exists(d / "c(1).jpg"));
    EXPECT_TRUE(fs::exists(d / "a(1).jpg"));
    fs::remove(d / "a(1).jpg");
  }
  TRunOptions cli;
  cli.ContinueAfterErrors = true;
  RunResult r = Convert(rows, JpegSettings(), stages, cli);
  EXPECT_EQ(r.summary.Rows, (std::vector<TRowOutcome>{TRowOutcome::Written, TRowOutcome::Raised, TRowOutcome::Written}));
  EXPECT_NE(r.sink.Text().find("Reading " + (d / "boom.jpg").string() + " ...\nEffect failed ...\n\n"),
            std::string::npos)
      << r.sink.Text();
  EXPECT_TRUE(fs::exists(d / "a(1).jpg"));
  EXPECT_TRUE(fs::exists(d / "c(1).jpg"));
  EXPECT_FALSE(fs::exists(d / "boom(1).jpg"));
}

TEST(ConversionRun, OutputThatCannotBeCreatedRaisesWithItsName) {
  StandInJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  MakeImage(d / "a.jpg", 3, 3, 0);
  TAppSettings s = JpegSettings();
  s.OutputSameAsInput = false;
  s.OutputFolder = (d / "no" / "such").string();
  RecordingSink sink;
  TImageView source;
  TImageVect dest;
  try {
    RunConversion({Row(d, "a.jpg")}, s, source, dest, {}, sink);
    FAIL() << "expected EFCreateError";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + (d / "no/such/a.jpg").string() + "\". ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(sink.lines.back(), "Error writing file ...");
}

TEST(ConversionRun, EdgeLists) {
  testutil::TempDir tmp;
  RunResult none = Convert({Row(tmp.path(), "gone.jpg"), Row(tmp.path(), "gone2.png")}, JpegSettings(), {});
  EXPECT_TRUE(none.sink.lines.empty());
  EXPECT_EQ(none.sink.events, (std::vector<std::string>{"pos=0", "clear", "max=1", "show", "pos=0", "hide"}));

  TRunOptions cli;
  cli.ReportMissingFiles = true;
  RunResult reported = Convert({Row(tmp.path(), "gone.jpg")}, JpegSettings(), {}, cli);
  EXPECT_EQ(reported.sink.Text(), "Error reading gone.jpg ...\nFile not found ...\n\n");
  EXPECT_EQ(reported.sink.events, (std::vector<std::string>{"pos=0", "clear", "max=0", "show", "pos=0", "hide"}));

  std::ofstream(tmp.path() / "clip.avi") << "RIFF";
  std::ofstream(tmp.path() / "noext") << "x";
  RunResult unsupported = Convert({Row(tmp.path(), "clip.avi"), Row(tmp.path(), "noext")}, JpegSettings(), {});
  EXPECT_NE(unsupported.sink.Text().find("Error reading clip.avi ...\n.AVI files are not supported ...\n\n"),
            std::string::npos);
  EXPECT_NE(unsupported.sink.Text().find("Error reading noext ...\n files are not supported ...\n\n"),
            std::string::npos);
}

// Several workers must leave exactly what one worker leaves: names (collisions, failures that free
// a name, overwrites of the same name), bytes and the log.
TEST(ConversionRun, ParallelRunMatchesOneByOne) {
  StandInJpeg codec;
  for (bool overwrite : {false, true}) {
    std::map<std::string, std::string> files[2];
    std::string logs[2];
    for (int pass = 0; pass < 2; ++pass) {
      testutil::TempDir tmp;
      const fs::path d = tmp.path() / "in";
      fs::create_directories(d / "sub");
      std::vector<TFileRow> rows;
      for (int i = 0; i < 24; ++i) {
        const int w = (i % 5 == 3) ? kDiskFullWidth : 3 + i % 7;
        // Neighbours share an output name, so they overlap in time.
        const std::string name = "p" + std::to_string(i / 3 % 4) + (i % 3 == 0 ? ".jpeg" : i % 3 == 1 ? ".jpg" : ".jpe");
        const fs::path folder = i < 12 ? d : d / "sub";
        MakeImage(folder / name, w, 2, uint8_t(i));
        rows.push_back(Row(folder, name));
      }
      rows.push_back(Row(d, "p1.jpg"));  // listed twice
      std::ofstream(d / "broken.jpg") << "broken";
      rows.insert(rows.begin() + 5, Row(d, "broken.jpg"));
      TAppSettings s = JpegSettings();
      s.OverwriteFile = overwrite;
      s.OutputSameAsInput = false;
      s.OutputFolder = (tmp.path() / "out").string();
      fs::create_directory(s.OutputFolder);
      TRunOptions options;
      options.ContinueAfterErrors = true;
      options.FreshParamsPerRow = true;
      options.Jobs = pass == 0 ? 1 : 3;
      RunResult r = Convert(rows, s, QualityStage(75), options);
      files[pass] = Snapshot(tmp.path());
      logs[pass] = r.sink.Text();
      for (size_t p = logs[pass].find(tmp.path().string()); p != std::string::npos;
           p = logs[pass].find(tmp.path().string()))
        logs[pass].replace(p, tmp.path().string().size(), "<tmp>");
      EXPECT_GT(r.summary.Count(TRowOutcome::WriteFailed), 0);
    }
    EXPECT_EQ(files[0], files[1]) << "overwrite " << overwrite;
    EXPECT_EQ(logs[0], logs[1]) << "overwrite " << overwrite;
    EXPECT_GT(files[0].size(), 8u);
    for (auto& [name, bytes] : files[0]) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
  }
}

TEST(ConvertCommand, FolderAndCompletionSteps) {
  StandInJpeg codec;
  testutil::TempDir tmp;
  MakeImage(tmp.path() / "a.jpg", 3, 3, 0);
  const std::vector<TFileRow> rows = {Row(tmp.path(), "gone.jpg"), Row(tmp.path(), "a.jpg")};
  struct Case {
    bool prompt, sound, userOpens, tickDontAsk;
    std::vector<std::string> expected;
    bool promptAfter;
  } cases[] = {
      {true, true, true, true, {"sound /prog/done.wav", "ask", "busy", "open " + tmp.path().string() + "/"}, false},
      {true, false, true, false, {"ask", "busy", "open " + tmp.path().string() + "/"}, true},
      {true, true, false, true, {"sound /prog/done.wav", "ask"}, true},  // cancelled: the box is not taken
      {false, true, false, false, {"sound /prog/done.wav", "message Conversion is complete."}, false},
      {false, false, false, false, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    TConvertCallbacks cb;
    cb.ShowMessage = [&](const std::string& t) { calls.push_back("message " + t); };
    cb.PlaySound = [&](const std::string& f) { calls.push_back("sound " + f); };
    cb.ConfirmOpenOutput = [&](bool& dontAsk) {
      EXPECT_FALSE(dontAsk);  // the box starts as the opposite of the setting
      calls.push_back("ask");
      dontAsk = c.tickDontAsk;
      return c.userOpens;
    };
    cb.OpenFolder = [&](const std::string& f) {
      if (BusyCursorLevel() > 0) calls.push_back("busy");
      calls.push_back("open " + f);
    };
    TAppSettings s = JpegSettings();
    s.OverwriteFile = true;
    s.PromptOpenOuput = c.prompt;
    s.PlayASoundWhenFinished = c.sound;
    RecordingSink sink;
    TImageView source;
    TImageVect dest;
    EXPECT_TRUE(ConvertCommand(rows, s, source, dest, {}, sink, cb, "/prog/"));
    EXPECT_EQ(calls, c.expected);
    EXPECT_EQ(s.PromptOpenOuput, c.promptAfter);
    EXPECT_EQ(BusyCursorLevel(), 0);
  }
}

TEST(ConvertCommand, OutputFolderThatCannotBeMade) {
  testutil::TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  for (const std::string& folder : {std::string(), (tmp.path() / "file" / "sub").string()}) {
    TAppSettings s = JpegSettings();
    s.OutputSameAsInput = false;
    s.OutputFolder = folder;
    std::vector<std::string> calls;
    TConvertCallbacks cb;
    cb.ShowMessage = [&](const std::string& t) { calls.push_back(t); };
    cb.PlaySound = [&](const std::string&) { calls.push_back("sound"); };
    RecordingSink sink;
    TImageView source;
    TImageVect dest;
    EXPECT_FALSE(ConvertCommand({Row(tmp.path(), "a.jpg")}, s, source, dest, {}, sink, cb, "/prog/"));
    EXPECT_EQ(calls, (std::vector<std::string>{kFailCreateFolderMessage}));
    EXPECT_TRUE(sink.events.empty());
  }
  TAppSettings s = JpegSettings();
  s.OutputSameAsInput = false;
  s.OutputFolder = (tmp.path() / "new" / "deep").string();
  s.PromptOpenOuput = s.PlayASoundWhenFinished = false;
  RecordingSink sink;
  TImageView source;
  TImageVect dest;
  EXPECT_TRUE(ConvertCommand({}, s, source, dest, {}, sink, {}, "/prog/"));
  EXPECT_TRUE(fs::is_directory(s.OutputFolder));
}
