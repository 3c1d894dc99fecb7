// Several outputs of each source from one read, file dates, and the variants file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/formatstage.h"
#include "engine/outputnamer.h"
#include "engine/presets.h"
#include "engine/variants.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Maps each file's path relative to dir to its bytes, recursing so files in subfolders count too;
// the ordered map makes two snapshots equal regardless of directory order.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  return m;
}

// Keeps each log line and each per-output report from RowFinished, so tests can check both the
// text and the order of outcomes.
class Sink : public TStatusSink {
 public:
  std::vector<std::string> lines;
  std::vector<TRowReport> reports;
  void Clear() override {}
  void AddLine(const std::string& l) override { lines.push_back(l); }
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
  void RowFinished(const TRowReport& r) override { reports.push_back(r); }
};

// The JPEG reader, counting full reads (header reads aside).
TIECodec g_realJpeg;
// Atomic because runs with two jobs call the reader from worker threads.
std::atomic<int> g_jpegReads{0};
// Header-only reads are not counted, since planning may read headers apart from the one full
// decode; every call still goes on to the saved reader.
void CountingRead(TIEStream& s, TIEBitmap& b, TIOParamsVals& p, bool paramsOnly, TProgressRec& prog) {
  if (!paramsOnly) ++g_jpegReads;
  g_realJpeg.Read(s, b, p, paramsOnly, prog);
}
struct CountJpegReads {
  CountJpegReads() {
    // The registered entry is copied before it is replaced, so the destructor can put it back.
    g_realJpeg = *FindCodec(ioJPEG);
    TIECodec c = g_realJpeg;
    c.Read = CountingRead;
    RegisterCodec(ioJPEG, c);
    g_jpegReads = 0;
  }
  // Restores the real reader when the object leaves scope, so later tests read through the normal
  // codec even if a check here failed.
  ~CountJpegReads() { RegisterCodec(ioJPEG, g_realJpeg); }
};

struct TVariantSetup {
  std::string name;
  TAppSettings settings;
  TEffectSettings effects;
};

// Builds one variant per setup, with effects, format preparation and the after-effects size used
// for names such as {w}.
std::vector<TOutputVariant> Variants(const std::vector<TVariantSetup>& setups) {
  std::vector<TOutputVariant> out;
  for (const TVariantSetup& v : setups) {
    TConversionStages stages;
    // The lambdas keep a pointer into setups, so that vector must outlive the run and must not be
    // resized meanwhile.
    const TEffectSettings* fx = &v.effects;
    stages.Effects = [fx](TImageView& a, TImageVect& b) { ApplyEffects(*fx, a, b); };
    stages.Format = PrepareForOutputFormat;
    stages.OutputSize = [fx](int32_t w, int32_t h) { return EffectOutputSize(*fx, w, h); };
    out.push_back({v.name, v.settings, stages});
  }
  return out;
}

TRunSummary RunVariants(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants, int jobs, Sink& sink,
                bool planned) {
  TImageView source;
  TImageVect dest;
  TRunOptions options;
  options.Jobs = jobs;
  // Errors do not stop the run, each row starts from fresh I/O parameters, and the decoded image
  // is handed on instead of copied.
  options.ContinueAfterErrors = options.FreshParamsPerRow = options.HandOverImage = true;
  const auto plan = PlanOutputNames(rows, variants, TExistingOutputs::Taken);
  // The name plan is computed either way but passed only when planned is set, so both ways of
  // naming are exercised.
  if (planned) options.Outputs = &plan;
  return RunConversion(rows, variants, source, dest, sink, options);
}

}  // namespace

// A 2048-style JPEG, a small WebP thumbnail in a sub-folder and a lossless PNG copy: from one read
// of each file, the bytes and names of three separate runs, whatever the number of workers.
TEST(Variants, OneReadTheFilesOfSeparateRuns) {
  for (int type : {ioJPEG, ioPNG, ioWEBP})
    if (!FindCodec(type) || !FindCodec(type)->Write) GTEST_SKIP() << "no writer of type " << type;
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  fs::create_directories(in);
  std::vector<TFileRow> rows;
  for (const char* f : {"flower2.jpg", "cat.jpg", "hopper_orientation_6.jpg"}) {
    fs::copy_file(testutil::CorpusDir() / "jpeg" / f, in / f);
    rows.push_back({f, in.string() + "/"});
  }
  // Text under a .jpg name, so reading this row fails in every variant.
  std::ofstream(in / "broken.jpg") << "not a picture";
  rows.push_back({"broken.jpg", in.string() + "/"});

  std::vector<TVariantSetup> setups(3);
  setups[0].name = "web";
  setups[0].settings.OutputFormat = 1;
  setups[0].effects.ResizeEnabled = true;
  setups[0].effects.ResizeMode = TResizeMode::ResizeBased;
  setups[0].effects.PredefinedSide = 2;
  setups[0].effects.SideLength = 200;
  setups[1].name = "thumb";
  setups[1].settings.OutputFormat = 7;
  setups[1].settings.OutputOptions.Subfolder = "thumbs";
  setups[1].settings.OutputOptions.NamePattern = "{name}_{w}";
  // The thumbnail starts from the web effects, then changes the side length and adds a turn.
  setups[1].effects = setups[0].effects;
  setups[1].effects.SideLength = 40;
  setups[1].effects.RotateEnabled = setups[1].effects.Rotate90 = true;
  setups[2].name = "archive";
  setups[2].settings.OutputFormat = 2;
  setups[2].settings.PNGCompressionIndex = 6;

  auto into = [&](const fs::path& out) {
    std::vector<TVariantSetup> s = setups;
    for (TVariantSetup& v : s) {
      v.settings.OutputSameAsInput = false;
      v.settings.OutputFolder = out.string();
    }
    fs::create_directories(out);
    return s;
  };
  // Separate runs, one per variant.
  const fs::path separate = tmp.path() / "separate";
  // Each variant below runs alone over all rows; those files are the reference for the combined
  // runs.
  const std::vector<TVariantSetup> apart = into(separate);
  for (const TVariantSetup& v : apart) {
    const std::vector<TVariantSetup> one{v};
    Sink sink;
    RunVariants(rows, Variants(one), 1, sink, true);
  }
  const auto expected = Snapshot(separate);
  // Three readable files times three variants make 9 files; the broken file produces none.
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_TRUE(expected.count("thumbs/flower2_30.webp"));  // 40 x 30, turned

  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    const fs::path together = tmp.path() / ("together" + std::to_string(jobs));
    const std::vector<TVariantSetup> all = into(together);
    Sink sink;
    CountJpegReads reads;
    // One job runs without a plan and two jobs run with one.
    const TRunSummary summary = RunVariants(rows, Variants(all), jobs, sink, jobs == 2);
    EXPECT_EQ(g_jpegReads, 4);  // one read a file, broken one included
    EXPECT_TRUE(Snapshot(together) == Snapshot(separate));
    EXPECT_EQ(summary.CountOutputs(TRowOutcome::Written), 9);
    // The broken file fails once per variant, 3 outputs, but counts as a single failed row.
    EXPECT_EQ(summary.CountOutputs(TRowOutcome::ReadFailed), 3);
    EXPECT_EQ(summary.Count(TRowOutcome::ReadFailed), 1);
    // 4 rows times 3 variants give 12 reports, in row order and then variant order, so index 1 is
    // row 0's thumbnail.
    ASSERT_EQ(sink.reports.size(), 12u);
    EXPECT_EQ(sink.reports[1].Variant, "thumb");
    EXPECT_EQ(sink.reports[1].Row, 0);
    EXPECT_EQ(sink.lines.back().rfind("Summary: 9 files written, 3 failed", 0), 0u) << sink.lines.back();
  }
}

// Outputs a plan leaves out (they exist: --skip-existing) are not made; the row's others are.
TEST(Variants, PlannedSkipsAndFailuresOfOneVariant) {
  if (!FindCodec(ioPNG) || !FindCodec(ioPNG)->Write || !FindCodec(ioBMP)->Write) GTEST_SKIP() << "no PNG or BMP writer";
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  fs::create_directories(in);
  // A folder already occupies the PNG's path, so that one write must fail while the row's BMP
  // still gets made.
  fs::create_directories(out / "blocked.png");  // a folder where the PNG would go: that write fails
  fs::copy_file(testutil::CorpusDir() / "jpeg/flower2.jpg", in / "blocked.jpg");
  fs::copy_file(testutil::CorpusDir() / "jpeg/cat.jpg", in / "cat.jpg");
  const std::vector<TFileRow> rows = {{"blocked.jpg", in.string() + "/"}, {"cat.jpg", in.string() + "/"}};
  std::vector<TVariantSetup> setups(2);
  for (int k = 0; k < 2; ++k) {
    setups[k].name = k ? "bmp" : "png";
    setups[k].settings.OutputFormat = k ? 0 : 2;
    setups[k].settings.OutputSameAsInput = false;
    setups[k].settings.OutputFolder = out.string();
  }
  const auto variants = Variants(setups);
  // Ignored leaves names as they are even where files exist, so the blocked path is kept.
  auto plan = PlanOutputNames(rows, variants, TExistingOutputs::Ignored);
  ASSERT_EQ(plan[0].Path, (out / "blocked.png").string());
  // The plan runs row by row, variants in order: index 3 is row 1's BMP.
  plan[3].Skip = true;  // cat.bmp is there already
  TImageView source;
  TImageVect dest;
  TRunOptions options;
  options.ContinueAfterErrors = true;
  options.Outputs = &plan;
  Sink sink;
  const TRunSummary summary = RunConversion(rows, variants, source, dest, sink, options);
  std::vector<std::pair<std::string, TRowOutcome>> got;
  for (const TRowReport& r : sink.reports) got.emplace_back(fs::path(r.OutputPath).filename().string(), r.Outcome);
  // Only three reports: a skipped output produces none.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, TRowOutcome>>{{"blocked.png", TRowOutcome::WriteFailed},
                                                                     {"blocked.bmp", TRowOutcome::Written},
                                                                     {"cat.png", TRowOutcome::Written}}));
  // A row counts as WriteFailed if any of its outputs failed, though its BMP was written.
  EXPECT_EQ(summary.Rows, (std::vector<TRowOutcome>{TRowOutcome::WriteFailed, TRowOutcome::Written}));
  EXPECT_FALSE(fs::exists(out / "cat.bmp"));
  EXPECT_TRUE(fs::exists(out / "blocked.bmp"));
}

// The output's modification time: the source's (to the nanosecond) or the EXIF date taken.
TEST(OutputDates, SourceTimeOrDateTaken) {
  if (!FindCodec(ioPNG) || !FindCodec(ioPNG)->Write) GTEST_SKIP() << "no PNG writer";
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  fs::copy_file(testutil::CorpusDir() / "jpeg/Nikon.jpg", in / "Nikon.jpg");  // taken 2001:08:01 12:57:23
  fs::copy_file(testutil::CorpusDir() / "jpeg/cat.jpg", in / "cat.jpg");      // no date taken
  // The first entry sets the access time and the second the modification time, which the outputs
  // are checked against.
  const timespec old[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  for (const char* f : {"Nikon.jpg", "cat.jpg"}) ASSERT_EQ(::utimensat(AT_FDCWD, (in / f).c_str(), old, 0), 0);
  const std::vector<TFileRow> rows = {{"Nikon.jpg", in.string() + "/"}, {"cat.jpg", in.string() + "/"}};
  auto mtime = [](const fs::path& p) {
    struct stat st;
    stat(p.c_str(), &st);
    // st_mtim keeps the nanoseconds, so the source time can be matched exactly.
    return st.st_mtim;
  };
  for (TFileDate rule : {TFileDate::SourceModified, TFileDate::DateTaken}) {
    TAppSettings s;
    s.OutputFormat = 2;
    s.OutputSameAsInput = false;
    s.OutputFolder = out.string();
    s.OverwriteFile = true;
    s.OutputOptions.FileDate = rule;
    TImageView source;
    TImageVect dest;
    Sink sink;
    // Empty stages: the files are only converted to PNG.
    RunConversion(rows, s, source, dest, {}, sink);
    const timespec cat = mtime(out / "cat.png"), nikon = mtime(out / "Nikon.png");
    EXPECT_EQ(cat.tv_sec, 1200000000);  // the source's time either way
    EXPECT_EQ(cat.tv_nsec, 987654321);
    if (rule == TFileDate::SourceModified) {
      EXPECT_EQ(nikon.tv_sec, 1200000000);
    } else {
      // The fields follow std::tm: years counted from 1900, months from 0. mktime reads them as
      // local time, with tm_isdst -1 letting it decide daylight saving.
      std::tm taken{};
      taken.tm_year = 101, taken.tm_mon = 7, taken.tm_mday = 1, taken.tm_hour = 12, taken.tm_min = 57,
      taken.tm_sec = 23, taken.tm_isdst = -1;
      EXPECT_EQ(nikon.tv_sec, std::mktime(&taken));
    }
  }
}

TEST(VariantsFile, SectionsPresetsAndKeys) {
  testutil::TempDir tmp;
  const std::string presets = (tmp.path() / "presets").string();
  TAppSettings small;
  small.OutputFormat = 7;
  small.WebPQuality = 33;
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  // Writes a preset named "small" into the presets folder for the [thumb] section to load below.
  SavePreset(presets, "small", small, fx);

  // The second argument names the source in error messages. Keys are trimmed, so "SideLength =
  // 2048" is read, and OutputFormat accepts an extension name.
  const auto specs = ParseVariants(
      "; comment\n[web]\nOutputFormat=jpg\nJPGQualityIndex=20\nSideLength = 2048\n\n[thumb]\nPreset=small\n"
      "NamePattern={name}_t\nOutputSubfolder=thumbs\n",
      "v.ini");
  ASSERT_EQ(specs.size(), 2u);
  TAppSettings base;
  base.OutputFolder = "/out";
  TEffectSettings baseFx;
  TAppSettings web = base, thumb = base;
  TEffectSettings webFx = baseFx, thumbFx = baseFx;
  ApplyVariant(specs[0], presets, web, webFx);
  ApplyVariant(specs[1], presets, thumb, thumbFx);
  EXPECT_EQ(web.OutputFormat, 1);
  EXPECT_EQ(web.JPGQualityIndex, 20);
  EXPECT_EQ(webFx.SideLength, 2048);
  // Setting SideLength alone does not turn resizing on.
  EXPECT_FALSE(webFx.ResizeEnabled);
  EXPECT_EQ(thumb.OutputFormat, 7);
  EXPECT_EQ(thumb.WebPQuality, 33);
  // Comes from the preset, whose effects had resizing enabled.
  EXPECT_TRUE(thumbFx.ResizeEnabled);
  EXPECT_EQ(thumb.OutputOptions.NamePattern, "{name}_t");
  EXPECT_EQ(thumb.OutputOptions.Subfolder, "thumbs");
  EXPECT_EQ(thumb.OutputFolder, "/out");  // not a preset's to change

  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"", "no [section]"},
      {"OutputFormat=1\n[a]\n", "line 1: \"OutputFormat=1\" comes before the first [section]"},
      {"[a]\nOutputFormt=1\n", "line 2: unknown key \"OutputFormt\""},
      {"[a]\n[A]\n", "line 2: the section [A] is there twice"},
      {"[a]\njust text\n", "expected key=value"},
      {"[]\n", "a section needs a name"},
  };
  for (const auto& b : bad) {
    try {
      ParseVariants(b.text, "v.ini");
      // ADD_FAILURE does not stop the test, so the remaining bad texts are still tried.
      ADD_FAILURE() << b.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  TAppSettings s;
  // A preset name with no saved preset in the folder throws instead of leaving the settings as
  // they were.
  EXPECT_THROW(ApplyVariant({"x", "missing", ""}, presets, s, fx), std::runtime_error);
}
