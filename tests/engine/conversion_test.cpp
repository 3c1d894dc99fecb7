#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "imaging/core/registry.h"

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/formatstage.h"
#include "engine/paths.h"
#include "engine/shell.h"
#include "imaging/core/imageio.h"
#include "imaging/core/stream.h"
#include "imaging/proc/imagevect.h"
#include "tests/core/globals_guard.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// ---- the JPEG codec behind a disk that fills up ------------------------------------------------
// Images kDiskFullWidth pixels wide hit a full disk: the writer gets a stream that takes only 200
// bytes. With the order gate armed, the first image read waits until two others are read, so that
// rows of a parallel run surely run out of list order.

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

TIECodec g_jpeg;  // the real codec while a test wraps it

struct OrderGate {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false, firstReadSeen = false;
  int reads = 0;
} g_order;

// Rows take their output names in list order before they write, so reading is the part of a row
// that may run ahead: the first image read waits until two later ones are read.
void GatedRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& p, bool paramsOnly, TProgressRec& prog) {
  if (!paramsOnly) {
    std::unique_lock<std::mutex> l(g_order.lock);
    if (g_order.armed && !g_order.firstReadSeen) {
      g_order.firstReadSeen = true;
      g_order.changed.wait(l, [] { return g_order.reads >= 2; });
    }
  }
  g_jpeg.Read(s, bmp, p, paramsOnly, prog);
  if (!paramsOnly) {
    {
      std::lock_guard<std::mutex> l(g_order.lock);
      ++g_order.reads;
    }
    g_order.changed.notify_all();
  }
}

void WriteOrDiskFull(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& p, TProgressRec& prog) {
  if (bmp.Width() != kDiskFullWidth) return g_jpeg.Write(s, bmp, p, prog);
  ShortStream full(s, 200);
  g_jpeg.Write(full, bmp, p, prog);
}

// Arms the order gate for one run.
class FirstReadWaits {
 public:
  FirstReadWaits() {
    std::lock_guard<std::mutex> l(g_order.lock);
    g_order.armed = true;
    g_order.firstReadSeen = false;
    g_order.reads = 0;
  }
  ~FirstReadWaits() {
    std::lock_guard<std::mutex> l(g_order.lock);
    g_order.armed = false;
  }
};

class DiskFullJpeg {
 public:
  DiskFullJpeg() {
    const TIECodec* real = FindCodec(ioJPEG);
    if (!real || !real->Read || !real->Write) throw std::runtime_error("no JPEG codec");
    g_jpeg = *real;
    TIECodec wrapped = g_jpeg;
    wrapped.Read = GatedRead;
    wrapped.Write = WriteOrDiskFull;
    RegisterCodec(ioJPEG, wrapped);
  }
  ~DiskFullJpeg() { RegisterCodec(ioJPEG, g_jpeg); }
};

// A small JPEG with a pattern of its own, written by our encoder (never through the full disk).
void MakeJpeg(const fs::path& path, int w, int h, int seed) {
  TIEBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(x * 17 + y * 29 + seed * 53);
  }
  TIOParamsVals params;
  params.JpegQuality = 85;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  const TIECodec* current = FindCodec(ioJPEG);
  ASSERT_TRUE(current && current->Write);
  TIEFileStream file(path.string(), TIEFileMode::Create);
  (current->Write == WriteOrDiskFull ? g_jpeg.Write : current->Write)(file, bmp, params, progress);
  ASSERT_FALSE(aborting);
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

  // The log without the summary line that ends every run (Summary() has it, its time left out).
  std::string Text() const {
    std::string t;
    for (size_t i = 0; i + 1 < lines.size(); ++i) t += lines[i] + "\n";
    if (!lines.empty() && lines.back().rfind("Summary: ", 0) != 0) t += lines.back() + "\n";
    return t;
  }
  std::string Summary() const {
    if (lines.empty() || lines.back().rfind("Summary: ", 0) != 0) return "(no summary line)";
    const std::string& l = lines.back();
    return l.substr(0, l.rfind(" in ")) + " in T ...";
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
  DiskFullJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  const std::string D = AddTrailingBackslash(d.string());
  MakeJpeg(d / "a.jpg", 40, 30, 1);
  std::ofstream(d / "photo.xyz") << "not an image";
  MakeJpeg(d / "full.jpg", kDiskFullWidth, 300, 2);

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
            "Dimensions: 40 x 30 pixels ...\n"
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
            "The encoder could not write this image ...\n"
            "FileType:  ...\n"
            "Dimensions: 40 x 30 pixels ...\n"  // what the last read-back left
            "DPI: 300 ...\n"
            "Color: 16 Million colors ...\n"
            "BitsPerSample: 8 ...\n"
            "SamplesPerPixel: 3 ...\n"
            "ColorMapCount: 0 ...\n"
            "\n");
  // The missing file was skipped without a word; the summary counts it so.
  EXPECT_EQ(r.sink.Summary(), "Summary: 1 file written, 2 failed, 1 skipped in T ...");
  // Every row moves the bar, the skipped and the failed ones too.
  EXPECT_EQ(r.sink.events, (std::vector<std::string>{"pos=0", "clear", "max=4", "show", "pos=1", "pos=2", "pos=3",
                                                     "pos=4", "pos=0", "hide"}));
  EXPECT_EQ(r.summary.Rows, (std::vector<TRowOutcome>{TRowOutcome::Missing, TRowOutcome::Unsupported,
                                                      TRowOutcome::Written, TRowOutcome::WriteFailed}));
  // The half-written file is gone, under either name.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a(1).jpg", "a.jpg", "full.jpg", "photo.xyz"}));
}

TEST(ConversionRun, DamagedFileWritesNothingAndTheRunGoesOn) {
  DiskFullJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  MakeJpeg(d / "a.jpg", 16, 16, 1);
  MakeJpeg(d / "cut.jpg", 64, 64, 3);
  MakeJpeg(d / "half.jpg", 64, 64, 4);
  const std::string whole = ReadBytes(d / "half.jpg");
  std::ofstream(d / "cut.jpg", std::ios::binary) << ReadBytes(d / "cut.jpg").substr(0, 100);  // inside the headers
  std::ofstream(d / "half.jpg", std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);   // inside the pixels
  std::ofstream(d / "png-named.jpg", std::ios::binary) << "\x89PNG\r\n\x1a\n-----";
  MakeJpeg(d / "z.jpg", 16, 8, 5);
  const auto before = Snapshot(d);

  TAppSettings s = JpegSettings();
  s.OutputSameAsInput = false;
  s.OutputFolder = (d / "out").string();
  fs::create_directory(d / "out");
  RunResult r =
      Convert({Row(d, "a.jpg"), Row(d, "cut.jpg"), Row(d, "half.jpg"), Row(d, "png-named.jpg"), Row(d, "z.jpg")}, s, {});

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
  // A JPEG cut short in its pixels is finished by the decoder with a warning: that counts as read.
  EXPECT_EQ(outs, (std::vector<std::string>{"a.jpg", "half.jpg", "z.jpg"}));
}

TEST(ConversionRun, RaisedErrorEndsTheDesktopRunButNotTheCommandLineRun) {
  DiskFullJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  for (const char* n : {"a.jpg", "boom.jpg", "c.jpg"}) MakeJpeg(d / n, 8, 8, 0);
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
  DiskFullJpeg codec;
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  MakeJpeg(d / "a.jpg", 8, 8, 0);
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
  EXPECT_EQ(none.sink.Text(), "");
  EXPECT_EQ(none.sink.Summary(), "Summary: 0 files written, 0 failed, 2 skipped in T ...");
  EXPECT_EQ(none.sink.events,
            (std::vector<std::string>{"pos=0", "clear", "max=2", "show", "pos=1", "pos=2", "pos=0", "hide"}));

  TRunOptions cli;
  cli.ReportMissingFiles = true;
  RunResult reported = Convert({Row(tmp.path(), "gone.jpg")}, JpegSettings(), {}, cli);
  EXPECT_EQ(reported.sink.Text(), "Error reading gone.jpg ...\nFile not found ...\n\n");
  EXPECT_EQ(reported.sink.events, (std::vector<std::string>{"pos=0", "clear", "max=1", "show", "pos=1", "pos=0", "hide"}));

  // Video other than AVI stays out (AVI frames are read: VideoFramesPortableMapsAndUprightPhotos).
  std::ofstream(tmp.path() / "clip.mpg") << "RIFF";
  std::ofstream(tmp.path() / "noext") << "x";
  RunResult unsupported = Convert({Row(tmp.path(), "clip.mpg"), Row(tmp.path(), "noext")}, JpegSettings(), {});
  EXPECT_NE(unsupported.sink.Text().find("Error reading clip.mpg ...\n.MPG files are not supported ...\n\n"),
            std::string::npos);
  EXPECT_NE(unsupported.sink.Text().find("Error reading noext ...\n files are not supported ...\n\n"),
            std::string::npos);
}

// Several workers must leave exactly what one worker leaves: names (collisions, failures that free
// a name, overwrites of the same name), bytes and the log.
TEST(ConversionRun, ParallelRunMatchesOneByOne) {
  DiskFullJpeg codec;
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
        MakeJpeg(folder / name, w, 8, i);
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
      std::optional<FirstReadWaits> outOfOrder;
      if (pass == 1) outOfOrder.emplace();
      RunResult r = Convert(rows, s, QualityStage(75), options);
      if (pass == 1) {
        EXPECT_TRUE(g_order.firstReadSeen);
      }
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
  DiskFullJpeg codec;
  testutil::TempDir tmp;
  MakeJpeg(tmp.path() / "a.jpg", 8, 8, 0);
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

// The run with its real stage slots: the preparation line sits between reading and writing, and the
// format lines follow the report.
TEST(ConversionRun, RealStagesLineUp) {
  if (!FindCodec(ioBMP) || !FindCodec(ioPNG)) GTEST_SKIP() << "no BMP or PNG codec in this build";
  testutil::TempDir tmp;
  MakeJpeg(tmp.path() / "a.jpg", 24, 16, 3);
  const std::string reading = "Reading " + (tmp.path() / "a.jpg").string() + " ...";
  const std::string out = (tmp.path() / "a").string();
  TEffectSettings fx;
  TConversionStages stages;
  stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
  stages.Format = PrepareForOutputFormat;
  struct Case {
    int outputFormat;
    std::vector<std::string> lines;  // one unbroken run of the log
  } cases[] = {
      {0,
       {reading, "Converting to 256 colors ...", "Writing " + out + ".bmp ...", "File written sucessfully ...",
        "FileType: Windows Bitmap (BMP) ver.3 ...", "Dimensions: 24 x 16 pixels ...", "DPI: 300 ...",
        "Color: 256 colors ...", "BitsPerSample: 8 ...", "SamplesPerPixel: 1 ..."}},
      {2,
       {reading, "Writing " + out + ".png ...", "File written sucessfully ...",
        "FileType: Portable Network Graphics (PNG) ...", "Dimensions: 24 x 16 pixels ...", "DPI: 300 ...",
        "Color: 16 Million colors ...", "BitsPerSample: 8 ...", "SamplesPerPixel: 3 ...", "ColorMapCount: 0 ...",
        "PNG Compression: 9 ...", ""}},
      {1, {reading, "Writing " + out + ".jpg ...", "File written sucessfully ..."}},
      {1, {"ColorMapCount: 0 ...", "JPEG Quality: 90 ...", ""}},
  };
  for (const Case& c : cases) {
    TAppSettings s;
    s.OutputFormat = c.outputFormat;
    s.BMPColorIndex = 2;
    s.OverwriteFile = true;
    RunResult r = Convert({Row(tmp.path(), "a.jpg")}, s, stages);
    EXPECT_NE(std::search(r.sink.lines.begin(), r.sink.lines.end(), c.lines.begin(), c.lines.end()),
              r.sink.lines.end())
        << r.sink.Text();
    EXPECT_EQ(r.summary.Rows, std::vector<TRowOutcome>{TRowOutcome::Written});
  }
}

// A run keeps no undo copies of the destination (they would double the peak memory of every
// effect) and gives the holder its undo switch back afterwards.
TEST(ConversionRun, EffectsInsideARunKeepNoUndoCopy) {
  testutil::TempDir tmp;
  MakeJpeg(tmp.path() / "a.jpg", 24, 16, 3);
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  fx.NewWidth = 12;
  fx.NewHeight = 8;
  TConversionStages stages;
  stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
  TImageView source;
  TImageVect dest;
  RecordingSink sink;
  RunConversion({Row(tmp.path(), "a.jpg")}, JpegSettings(), source, dest, stages, sink);
  EXPECT_EQ(dest.IEBitmap()->Width(), 12);
  EXPECT_EQ(dest.UndoCount(), 0);
  EXPECT_TRUE(dest.Proc().AutoUndo);
}

// A stop request ends the run where it reaches it: what was converted stays, the row in progress and
// the rows after it leave nothing behind (no output, no temporary), and the log's last line says how
// many files were converted.
TEST(ConversionRun, CancelLeavesOnlyFinishedFiles) {
  for (int jobs : {1, 3}) {
    testutil::TempDir tmp;
    const fs::path d = tmp.path() / "in";
    fs::create_directories(d);
    std::vector<TFileRow> rows;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "f" + std::to_string(i) + ".jpg";
      MakeJpeg(d / name, 8, 8, i);
      rows.push_back(Row(d, name));
    }
    std::atomic<bool> stop{false};
    TConversionStages stages;
    stages.Effects = [&stop](TImageView& source, TImageVect&) {
      const std::string name = fs::path(source.IO().Params.FileName).filename().string();
      if (name == "f3.jpg") stop = true;
      // Rows after f3 that other workers reach first wait for the stop, whatever the scheduling.
      if (name > "f3.jpg")
        while (!stop) std::this_thread::yield();
    };
    TAppSettings s = JpegSettings();
    s.OutputSameAsInput = false;
    s.OutputFolder = (tmp.path() / "out").string();
    fs::create_directory(s.OutputFolder);
    TRunOptions options;
    options.Jobs = jobs;
    options.Cancel = &stop;
    RunResult r = Convert(rows, s, stages, options);

    EXPECT_TRUE(r.summary.Cancelled);
    EXPECT_EQ(r.summary.Rows[3], TRowOutcome::Cancelled);
    int written = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const bool out = fs::exists(fs::path(s.OutputFolder) / rows[i].FileName);
      EXPECT_EQ(out, r.summary.Rows[i] == TRowOutcome::Written) << "jobs " << jobs << " row " << i;
      written += out;
      if (i >= 4) {
        EXPECT_EQ(r.summary.Rows[i], TRowOutcome::Cancelled);
      }
    }
    if (jobs == 1) {
      EXPECT_EQ(written, 3);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(s.OutputFolder), fs::directory_iterator()), written);
    ASSERT_GE(r.sink.lines.size(), 2u);
    EXPECT_EQ(r.sink.lines[r.sink.lines.size() - 2], CancelledLine(written));
    EXPECT_EQ(r.sink.Summary(), "Summary: " + std::to_string(written) + (written == 1 ? " file" : " files") +
                                    " written, 0 failed, 0 skipped in T ...");
    EXPECT_EQ(r.sink.events.back(), "hide");
  }
  EXPECT_EQ(CancelledLine(1), "Conversion cancelled: 1 file was converted before the stop ...");
  EXPECT_EQ(SummaryLine(1, 0, 2, 49), "Summary: 1 file written, 0 failed, 2 skipped in 0.0 s ...");
  EXPECT_EQ(SummaryLine(12, 3, 0, 59949), "Summary: 12 files written, 3 failed, 0 skipped in 59.9 s ...");
  EXPECT_EQ(SummaryLine(0, 1, 0, 125000), "Summary: 0 files written, 1 failed, 0 skipped in 2 min 05 s ...");
}

// Reads and resamples in progress see the request too, and it is told apart from a failure.
TEST(ConversionRun, CancelReachesReadsAndResamples) {
  testutil::TempDir tmp;
  MakeJpeg(tmp.path() / "a.jpg", 64, 48, 1);
  std::atomic<bool> stop{true};
  TImageView view;
  view.IO().Cancel = &stop;
  EXPECT_FALSE(view.IO().LoadFile((tmp.path() / "a.jpg").string()));
  EXPECT_TRUE(view.IO().Cancelled());

  view.IO().Cancel = nullptr;
  ASSERT_TRUE(view.IO().LoadFile((tmp.path() / "a.jpg").string()));
  view.Proc().Cancel = &stop;
  view.Proc().Resample(32, 24, rfLanczos3);
  EXPECT_EQ(view.IEBitmap()->Width(), 64);  // left as it was
  stop = false;
  view.Proc().Resample(32, 24, rfLanczos3);
  EXPECT_EQ(view.IEBitmap()->Width(), 32);
}

namespace {

std::mutex g_seenLock;
std::vector<int> g_seenDpi;  // the library's default DPI as each read saw it

// Records the settings each read sees; the first read changes the process-wide record from a
// thread of its own, as the desktop program's options would in the middle of a run.
void RecordingRead(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& p, bool paramsOnly, TProgressRec& prog) {
  if (!paramsOnly) {
    std::lock_guard<std::mutex> l(g_seenLock);
    if (g_seenDpi.empty()) std::thread([] { IEGlobalSettings().DefaultDpiX = 72; }).join();
    g_seenDpi.push_back(IEGlobalSettings().DefaultDpiX);
  }
  g_jpeg.Read(s, bmp, p, paramsOnly, prog);
}

}  // namespace

// Every row of a run sees the library settings the run started with, on every worker.
TEST(ConversionRun, RowsSeeTheSettingsTheRunStartedWith) {
  GlobalsGuard guard;
  g_jpeg = *FindCodec(ioJPEG);
  TIECodec recording = g_jpeg;
  recording.Read = RecordingRead;
  RegisterCodec(ioJPEG, recording);
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    testutil::TempDir tmp;
    std::vector<TFileRow> rows;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "r" + std::to_string(i) + ".jpg";
      MakeJpeg(tmp.path() / name, 8, 8, i);
      rows.push_back(Row(tmp.path(), name));
    }
    IEGlobalSettings().DefaultDpiX = 300;
    g_seenDpi.clear();
    TRunOptions options;
    options.Jobs = jobs;
    Convert(rows, JpegSettings(), {}, options);
    EXPECT_EQ(g_seenDpi, std::vector<int>(6, 300));
    EXPECT_EQ(IEGlobalSettings().DefaultDpiX, 72);  // the change itself took place
  }
  RegisterCodec(ioJPEG, g_jpeg);
}

// Mended: the run converts the frame of an AVI (the program offers the type; other video stays
// refused), reads .pnm and .pam files, and writes photos upright whatever orientation their EXIF
// data give.
TEST(ConversionRun, VideoFramesPortableMapsAndUprightPhotos) {
  testutil::TempDir tmp;
  const fs::path d = tmp.path(), corpus = testutil::CorpusDir();
  fs::copy_file(corpus / "avi" / "ffmpeg_dib24_64x48.avi", d / "clip.avi");
  fs::copy_file(corpus / "avi" / "ffmpeg_dib24_64x48.avi", d / "clip.mpg");
  fs::copy_file(corpus / "jpeg" / "hopper_orientation_6.jpg", d / "phone.jpg");
  fs::copy_file(corpus / "pnm" / "rgba.pam", d / "map.pam");
  fs::copy_file(corpus / "pnm" / "hopper.pnm", d / "map.pnm");
  TAppSettings png;
  png.OutputFormat = 2;
  const std::vector<TFileRow> rows = {Row(d, "clip.avi"), Row(d, "clip.mpg"), Row(d, "phone.jpg"), Row(d, "map.pam"),
                                      Row(d, "map.pnm")};
  RunResult r = Convert(rows, png, {});
  EXPECT_EQ(r.summary.Rows, (std::vector<TRowOutcome>{TRowOutcome::Written, TRowOutcome::Unsupported,
                                                      TRowOutcome::Written, TRowOutcome::Written,
                                                      TRowOutcome::Written}));
  auto read = [](const fs::path& f) {
    TImageIO io;
    EXPECT_TRUE(io.LoadFile(f.string())) << f;
    return testutil::ToRGB(*io.IEBitmap());
  };
  EXPECT_EQ(testutil::MaxDiff(read(d / "clip.png"), read(d / "clip.avi")), 0);
  EXPECT_EQ(testutil::MaxDiff(read(d / "map.png"), read(d / "map.pam")), 0);
  EXPECT_EQ(testutil::MaxDiff(read(d / "map(1).png"), read(d / "map.pnm")), 0);
  // Orientation 6: the stored picture turned a quarter clockwise; no tag is left to turn it again.
  const testutil::RefImage stored = read(d / "phone.jpg"), out = read(d / "phone.png");
  ASSERT_EQ(out.width, stored.height);
  ASSERT_EQ(out.height, stored.width);
  int worst = 0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(out.pixels[(size_t(y) * out.width + x) * 3 + c] -
                                         stored.pixels[(size_t(stored.height - 1 - x) * stored.width + y) * 3 + c]));
  EXPECT_EQ(worst, 0);
  TImageIO written;
  written.ReadFileParams((d / "phone.png").string());
  EXPECT_EQ(written.Params.Orientation, 1);
}
