// Output-name patterns: tokens, the file facts they read, and names planned and made in a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/batch.h"
#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/namepattern.h"
#include "engine/outputname.h"
#include "engine/outputnamer.h"
#include "engine/outputoptions.h"
#include "engine/paths.h"
#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Makes a list row from the file's name and its folder with a trailing slash. A subfolder below
// the root is set only when a root is given; otherwise it is empty.
TFileRow Row(const fs::path& file, const fs::path& root = {}) {
  const std::string sub = root.empty() ? "" : SubfolderBelow(file.string(), root.string());
  return {file.filename().string(), file.parent_path().string() + "/", sub};
}

// Builds a local calendar time. mktime runs on a copy only to fill in weekday and day of year,
// because it may change other fields of what it is given. tm_isdst -1 lets it decide daylight
// saving itself.
std::tm Day(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  std::tm probe = t;
  std::mktime(&probe);
  t.tm_wday = probe.tm_wday;
  t.tm_yday = probe.tm_yday;
  return t;
}

// Sets both access and modification time to local noon of that day, well away from midnight, so
// the date read back is that day.
void SetMtime(const fs::path& p, int y, int mo, int d) {
  std::tm t = Day(y, mo, d, 12);
  const timespec at{std::mktime(&t), 0};
  const timespec times[2] = {at, at};
  // A failed ASSERT here only returns from this helper; the calling test goes on running.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::vector<std::string> Relative(const std::vector<TPlannedOutput>& plan, const fs::path& base) {
  std::vector<std::string> out;
  // An empty planned path shows as "-", so each row keeps its slot in the compared list.
  for (const TPlannedOutput& p : plan) out.push_back(p.Path.empty() ? "-" : fs::relative(p.Path, base).string());
  return out;
}

// Settings that write into the given folder instead of beside the input, with the output format
// chosen by index.
TAppSettings Into(const fs::path& out, int format = 2) {
  TAppSettings s;
  s.OutputFormat = format;
  s.OutputSameAsInput = false;
  s.OutputFolder = out.string();
  return s;
}

// Path of a file in the shared test corpus.
std::string Corpus(const std::string& file) { return (testutil::CorpusDir() / file).string(); }

}  // namespace

TEST(NamePattern, TokensExpand) {
  TNameValues v;
  v.Name = "IMG_0042";
  v.Ext = "JPG";
  v.Folder = "Holiday 2019";
  // Position 41 prints as 42 through {n}. With a digits argument, its value is added to the
  // position and its length sets the width. So {n:0001} is 0042, {n:5} is 46, {n:00} is 41 and
  // {n:1000} is 1041.
  v.Position = 41;
  v.Width = 2048;
  v.Height = 1365;
  v.HasTaken = true;
  v.Taken = Day(2019, 7, 14, 18, 3, 22);
  v.Today = Day(2024, 1, 2);
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"{name}", "IMG_0042"},
      {"{name}_{w}x{h}", "IMG_0042_2048x1365"},
      {"{n}", "42"},
      {"{n:0001}", "0042"},
      {"{n:5}", "46"},
      {"{n:00}-{n:1000}", "41-1041"},
      {"{folder}/{ext}-{name}", "Holiday 2019/JPG-IMG_0042"},
      {"{date}", "2019-07-14"},
      {"{date:%Y%m%d_%H%M%S}", "20190714_180322"},
      {"{date:%Y/%B}/{name}", "2019/July/IMG_0042"},
      {"{today:%d.%m.%Y} {{literal}}", "02.01.2024 {literal}"},
      {"no tokens", "no tokens"},
  };
  // "{{" and "}}" give literal braces. A bare {date} gives year-month-day, and %B writes the
  // English month name.
  for (const auto& c : cases) EXPECT_EQ(TNamePattern(c.pattern).Expand(v), c.expected) << c.pattern;
  v.HasTaken = false;
  // With no date taken, {date} expands to "undated" rather than failing.
  EXPECT_EQ(TNamePattern("{date}").Expand(v), "undated");

  // These tell the caller whether expanding needs the image header. {today}, {name} and {n} need
  // neither.
  EXPECT_TRUE(TNamePattern("{w}").UsesSize());
  EXPECT_FALSE(TNamePattern("{w}").UsesDateTaken());
  EXPECT_TRUE(TNamePattern("{date:%Y}").UsesDateTaken());
  EXPECT_FALSE(TNamePattern("{today}{name}{n}").UsesDateTaken() || TNamePattern("{today}{name}{n}").UsesSize());
}

TEST(NamePattern, FaultsSayWhatAndWhere) {
  const struct {
    const char* pattern;
    const char* says;
  } cases[] = {
      {"{nam}", "unknown token {nam}"},
      {"a{name", "a \"{\" without \"}\""},
      {"a}b", "a \"}\" without \"{\""},
      {"{n:abc}", "{n:...} takes digits"},
      {"{n:}", "{n:...} takes digits"},
      {"{name:x}", "{name} takes no \":\""},
      {"{date:}", "needs a format"},
      {"tab\there", "a control character"},
  };
  // The constructor parses the pattern and must throw invalid_argument saying what is wrong.
  // Reaching ADD_FAILURE means a bad pattern was accepted.
  for (const auto& c : cases) {
    try {
      TNamePattern p(c.pattern);
      ADD_FAILURE() << c.pattern << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.pattern << ": " << e.what();
    }
  }
}

TEST(NamePattern, HelpersOfNames) {
  std::tm t;
  ASSERT_TRUE(ParseExifDateTime("2019:07:14 18:03:22", t));
  // tm_year counts from 1900, so 2019 reads as 119.
  EXPECT_EQ(t.tm_year, 119);
  EXPECT_EQ(t.tm_hour, 18);
  // Rejected: empty text, an all-zero date, blanks in place of digits, month 13, and a date
  // without a time.
  for (const char* bad : {"", "0000:00:00 00:00:00", "    :  :     :  :  ", "2019:13:01 00:00:00", "2019:07:14"})
    EXPECT_FALSE(ParseExifDateTime(bad, t)) << bad;

  EXPECT_EQ(ReplaceAll("IMG_IMG_1", "IMG_", ""), "1");
  // Inserted text is not searched again, so "aaa" doubles once instead of looping. An empty search
  // text changes nothing.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // not rescanned
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  // Only ASCII letters change case; ö and ß keep their bytes.
  EXPECT_EQ(ChangeCase("Größe_A.b", true), "größe_a.b");  // ASCII letters only
  EXPECT_EQ(ChangeCase("photo", false), "PHOTO");

  const struct {
    const char* path;
    const char* file;
    const char* folder;
  } paths[] = {
      {"a/b", "a/b", "a/b/"},      {"/abs/x", "abs/x", "abs/x/"}, {"../../up", "up", "up/"},
      {"a/./b//c", "a/b/c", "a/b/c/"}, {"a/..", "", "a/"},         {"dir/", "", "dir/"},
      {"", "", ""},
  };
  // Leading slashes and ".." parts are dropped, and "." parts and doubled slashes are collapsed.
  // The second argument gives the folder form, which ends in a slash.
  for (const auto& p : paths) {
    EXPECT_EQ(SafeRelativePath(p.path), p.file) << p.path;
    EXPECT_EQ(SafeRelativePath(p.path, true), p.folder) << p.path;
  }

  const struct {
    const char* text;
    int64_t bytes;
  } sizes[] = {{"500k", 500 << 10}, {"500KB", 500 << 10}, {"2M", 2 << 20}, {"1.5mb", 3 << 19}, {"300000", 300000},
               {"0", 0}};
  // Units are binary and case-insensitive, with an optional B: "1.5mb" is 1.5 × 2^20 = 3 << 19 =
  // 1572864 bytes.
  for (const auto& s : sizes) EXPECT_EQ(ParseByteSize(s.text), s.bytes) << s.text;
  // Rejected: no number, an unknown unit, two points, a negative value, a fraction without a unit,
  // and G.
  for (const char* bad : {"", "k", "5x", "1.2.3k", "-5k", "1.5", "3G"}) EXPECT_THROW(ParseByteSize(bad), std::invalid_argument) << bad;
  EXPECT_EQ(ByteSizeText(500 << 10), "500 KB");
  // 511999 bytes is 499.999 KB. Truncation gives 499.9, where rounding would give 500.0.
  EXPECT_EQ(ByteSizeText(511999), "499.9 KB");  // rounds down: under a limit never reads as it
  EXPECT_EQ(ByteSizeText(3 << 19), "1.5 MB");
  EXPECT_EQ(ByteSizeText(900), "900 bytes");
}

// The written size without pixels, against the effect stage itself.
TEST(NamePattern, EffectOutputSizeIsWhatTheEffectsWrite) {
  struct Case {
    const char* what;
    void (*set)(TEffectSettings&);
  };
  const Case cases[] = {
      {"none", [](TEffectSettings&) {}},
      {"pixels", [](TEffectSettings& fx) { fx.ResizeEnabled = true, fx.NewWidth = 40, fx.NewHeight = 17; }},
      {"pixels, height kept", [](TEffectSettings& fx) { fx.ResizeEnabled = true, fx.NewWidth = 40, fx.NewHeight = 0; }},
      {"per cent", [](TEffectSettings& fx) {
         fx.ResizeEnabled = true, fx.ResizeMode = TResizeMode::InPercentage, fx.Percentage = 33;
       }},
      {"long side + quarter turn", [](TEffectSettings& fx) {
         fx.ResizeEnabled = fx.RotateEnabled = fx.Rotate90 = true;
         fx.ResizeMode = TResizeMode::ResizeBased, fx.PredefinedSide = 2, fx.SideLength = 25;
       }},
      {"two quarter turns", [](TEffectSettings& fx) { fx.RotateEnabled = fx.Rotate90 = fx.RotateMinus90 = true; }},
      {"half turn", [](TEffectSettings& fx) { fx.RotateEnabled = fx.Rotate180 = true; }},
      {"fit", [](TEffectSettings& fx) {
         fx.ResizeEnabled = true, fx.ResizeMode = TResizeMode::FitInside, fx.NewWidth = 30, fx.NewHeight = 30;
       }},
      {"fill", [](TEffectSettings& fx) {
         fx.ResizeEnabled = true, fx.ResizeMode = TResizeMode::Fill, fx.NewWidth = 20, fx.NewHeight = 20;
       }},
      {"megapixels, never enlarged", [](TEffectSettings& fx) {
         fx.ResizeEnabled = fx.NeverEnlarge = true, fx.ResizeMode = TResizeMode::Megapixels, fx.Megapixels = 1;
       }},
      {"crop rectangle, then per cent", [](TEffectSettings& fx) {
         fx.CropEnabled = fx.ResizeEnabled = true, fx.CropX = 5, fx.CropY = 3, fx.CropWidth = 30, fx.CropHeight = 21;
         fx.ResizeMode = TResizeMode::InPercentage, fx.Percentage = 50;
       }},
      {"crop aspect + quarter turn", [](TEffectSettings& fx) {
         fx.CropEnabled = fx.RotateEnabled = fx.Rotate90 = true, fx.CropMode = TCropMode::AspectRatio;
         fx.CropAspectWidth = 1, fx.CropAspectHeight = 1;
       }},
      {"border", [](TEffectSettings& fx) {
         fx.CanvasEnabled = true, fx.BorderLeft = 3, fx.BorderTop = 4, fx.BorderRight = 5, fx.BorderBottom = 6;
       }},
      {"canvas to an aspect after a turn", [](TEffectSettings& fx) {
         fx.CanvasEnabled = fx.RotateEnabled = fx.Rotate90 = true, fx.CanvasMode = TCanvasMode::AspectRatio;
         fx.CanvasAspectWidth = 16, fx.CanvasAspectHeight = 9;
       }},
  };
  // Each case runs the real effects on a 61 × 37 image and compares the size EffectOutputSize
  // predicts from the dimensions alone. Odd sides make halving and ratio rounding show.
  for (const Case& c : cases) {
    TEffectSettings fx;
    c.set(fx);
    TImageView source;
    TImageVect dest;
    source.IEBitmap()->Allocate(61, 37, ie24RGB);
    // dest starts as a copy of the source, as it would before a conversion.
    dest.AssignImage(source);
    ApplyEffects(fx, source, dest);
    const TIESize predicted = EffectOutputSize(fx, 61, 37);
    EXPECT_EQ(predicted.Width, dest.IEBitmap()->Width()) << c.what;
    EXPECT_EQ(predicted.Height, dest.IEBitmap()->Height()) << c.what;
  }
}

// Size and date come from the file's header: upright, after the effects, the EXIF date taken or
// else the file's date.
TEST(OutputNaming, FactsFromTheFile) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "trip";
  fs::create_directories(in);
  for (const char* f : {"jpeg/Nikon.jpg", "jpeg/flower2.jpg", "tiff/g4_orientation_6.tif"})
    fs::copy_file(Corpus(f), in / fs::path(f).filename());
  SetMtime(in / "flower2.jpg", 2015, 3, 4);
  // A file with no readable header is still named, with size 0x0 and its modification date.
  std::ofstream(in / "broken.jpg") << "not a picture";
  SetMtime(in / "broken.jpg", 2016, 5, 6);

  TAppSettings s = Into(tmp.path() / "out");
  s.OutputOptions.NamePattern = "{folder}_{n:001}_{date:%Y%m%d}_{w}x{h}";
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::InPercentage;
  fx.Percentage = 50;
  // The context maps a header size to the size after effects; here 50% halves both sides.
  const TNamingContext context{[&fx](int32_t w, int32_t h) { return EffectOutputSize(fx, w, h); }, 0};
  const TOutputNaming naming(s, ".png", context);
  // The pattern uses {w}, {h} and {date}, so naming has to read each file's header.
  EXPECT_TRUE(naming.ReadsHeader());
  auto name = [&](const char* file, int position) {
    return fs::path(naming.Requested(Row(in / file), position)).filename().string();
  };
  EXPECT_EQ(name("Nikon.jpg", 0), "trip_001_20010801_4x4.png");  // EXIF DateTimeOriginal
  // Position 9 gives 010 because {n:001} starts at 1 with three digits. The date is the
  // modification time set above.
  EXPECT_EQ(name("flower2.jpg", 9), "trip_010_20150304_150x112.png");  // no EXIF date: the file's
  // Stored 88 x 590 with orientation 6: written 590 x 88, then halved.
  const std::string turned = name("g4_orientation_6.tif", 2);
  // Only the size suffix is checked, since the test does not fix this copy's date.
  EXPECT_EQ(turned.substr(turned.size() - 11), "_295x44.png") << turned;
  EXPECT_EQ(name("broken.jpg", 3), "trip_004_20160506_0x0.png");  // no header: no size, still named
}

TEST(OutputNaming, PlainRuleUntouchedAndTheOtherChoices) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  TAppSettings s = Into(out);
  const TFileRow row = Row(in / "IMG_0042.JPG");
  // Nothing set: the name MakeOutputFileName has always given.
  EXPECT_EQ(TOutputNaming(s, ".png").Requested(row, 7), MakeOutputFileName((in / "IMG_0042.JPG").string(), ".png", s));

  s.OutputOptions.NameFind = "IMG_";
  s.OutputOptions.NameReplace = "holiday ";
  // Find-and-replace acts on the base name; the extension comes from the output type.
  EXPECT_EQ(TOutputNaming(s, ".png").Requested(row, 7), (out / "holiday 0042.png").string());
  s.OutputOptions.NameCase = TNameCase::Upper;
  s.OutputOptions.NamePattern = "{name}-{ext}";
  EXPECT_EQ(TOutputNaming(s, ".png").Requested(row, 7), (out / "HOLIDAY 0042-JPG.png").string());
  s.OutputOptions.NameCase = TNameCase::Lower;
  // The ".." part is dropped, so the subfolder stays inside the output folder.
  s.OutputOptions.Subfolder = "../web/";  // never climbs out of the output folder
  EXPECT_EQ(TOutputNaming(s, ".png").Requested(row, 7), (out / "web/holiday 0042-jpg.png").string());
  s.OutputSameAsInput = true;
  // When writing beside the input, the subfolder goes under the input's folder instead.
  EXPECT_EQ(TOutputNaming(s, ".png").Requested(row, 7), (in / "web/holiday 0042-jpg.png").string());

  // A pattern that leaves no file name is the row's naming error, not a file called ".png".
  s.OutputOptions = {};
  s.OutputOptions.NamePattern = "{name}/";
  // "{name}/" expands to a folder with an empty file name, which throws ENoOutputName.
  EXPECT_THROW(TOutputNaming(s, ".png").Requested(row, 0), ENoOutputName);
}

// The plan numbers equal names as before; the counter is the list position, also for rows run on
// their own; variants of one source never share a name, not even when overwriting.
TEST(OutputNaming, PlansWithPatternsAndVariants) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  std::vector<TFileRow> rows = {Row(in / "a/x.jpg"), Row(in / "b/x.jpg"), Row(in / "y.jpg")};
  TAppSettings s = Into(out);
  // {n:01} follows list position, so the two x.jpg rows from different folders get 01 and 02 and
  // do not clash.
  s.OutputOptions.NamePattern = "{name}_{n:01}";
  EXPECT_EQ(Relative(PlanOutputNames(rows, ".png", s, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"x_01.png", "x_02.png", "y_03.png"}));
  s.OutputOptions.NamePattern = "shot";
  // A pattern without tokens gives every row one name, and clashes get "(1)", "(2)" in list order.
  EXPECT_EQ(Relative(PlanOutputNames(rows, ".png", s, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"shot.png", "shot(1).png", "shot(2).png"}));
  // A retry of the third row alone keeps its place in the list.
  s.OutputOptions.NamePattern = "{name}_{n:01}";
  TFileRow retried = rows[2];
  // With ListIndex 2, the lone row is numbered as the third entry of the list, 03, not as the
  // first of its run.
  retried.ListIndex = 2;
  EXPECT_EQ(Relative(PlanOutputNames({retried}, ".png", s, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"y_03.png"}));

  TAppSettings web = Into(out, 1), thumb = Into(out, 1);
  web.OverwriteFile = thumb.OverwriteFile = true;
  std::vector<TOutputVariant> variants = {{"web", web, {}}, {"thumb", thumb, {}}};
  // The two variants of a row share a folder and format, so the second gets "(1)" even though it
  // may overwrite. The rows themselves still reuse x.jpg because overwriting is on.
  EXPECT_EQ(Relative(PlanOutputNames(rows, variants, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"x.jpg", "x(1).jpg", "x.jpg", "x(1).jpg", "y.jpg", "y(1).jpg"}));
  variants[1].Settings.OutputOptions.Subfolder = "thumbs";
  // Another subfolder and format (7 writes .webp) keep the variants apart, so no suffix is added.
  variants[1].Settings.OutputFormat = 7;
  EXPECT_EQ(Relative(PlanOutputNames(rows, variants, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"x.jpg", "thumbs/x.webp", "x.jpg", "thumbs/x.webp", "y.jpg", "thumbs/y.webp"}));
}

TEST(Shards, VariantsOfARowStayTogether) {
  // Rows 0 and 2 share a name through their second outputs; row 1 stands alone.
  const std::vector<TPlannedOutput> plan = {{"/o/a", ""}, {"/o/t", ""}, {"/o/b", ""},
                                            {"/o/u", ""}, {"/o/c", ""}, {"/o/t", ""}};
  for (int k = 0; k < 2; ++k) {
    // The plan is flat, two outputs per row, in row order. The shared path /o/t ties rows 0 and 2,
    // so both must fall in one shard, and each row belongs to exactly one of the two shards.
    const std::vector<bool> mine = RowsOfShard(plan, {k, 2}, 2);
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0], k == 0);  // with row 2, the last of them: shard 0
    EXPECT_EQ(mine[1], k == 1);
    EXPECT_EQ(mine[2], k == 0);
  }
}

namespace {

// Keeps the status lines and each row's final report, which this test reads its results from.
class LogSink : public TStatusSink {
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

}  // namespace

// The desktop names while it writes; imgconv plans first. Both give one list the same names.
TEST(OutputNaming, RunWithoutAPlanNamesAsThePlan) {
  // Every output here is PNG, so the test is skipped when no registered PNG codec can write.
  if (!FindCodec(ioPNG) || !FindCodec(ioPNG)->Write) GTEST_SKIP() << "no PNG writer";
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out", planned = tmp.path() / "planned";
  std::vector<TFileRow> rows;
  // Nikon.jpg is copied twice into separate numbered folders, giving two rows with equal names
  // that only {n} keeps apart.
  for (const char* f : {"jpeg/Nikon.jpg", "jpeg/Nikon.jpg", "jpeg/flower2.jpg", "tiff/g4_orientation_6.tif"}) {
    const fs::path copy = in / std::to_string(rows.size()) / fs::path(f).filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(Corpus(f), copy);
    rows.push_back(Row(copy, in));
  }
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::ResizeBased;
  fx.PredefinedSide = 3;  // the short side
  fx.SideLength = 40;
  fx.RotateEnabled = fx.Rotate90 = true;
  for (const fs::path& dir : {out, planned}) {
    TAppSettings s = Into(dir);
    s.OutputOptions.NamePattern = "{date:%Y}/{name}_{w}x{h}_{n}";
    s.OverwriteFile = false;
    s.OutputOptions.NameCase = TNameCase::Lower;
    fs::create_directories(dir);
    std::ofstream(dir / "x") << "";
    TConversionStages stages;
    stages.Effects = [&fx](TImageView& a, TImageVect& b) { ApplyEffects(fx, a, b); };
    stages.OutputSize = [&fx](int32_t w, int32_t h) { return EffectOutputSize(fx, w, h); };
    const std::vector<TOutputVariant> variants = {{"", s, stages}};
    // Both folders get a plan, but only the "planned" run is handed it.
    const auto plan = PlanOutputNames(rows, variants, TExistingOutputs::Taken);
    TImageView source;
    TImageVect dest;
    TRunOptions options;
    options.Jobs = 2;
    // With a null plan, RunConversion names each output while writing with two jobs, and the names
    // must still match the plan in list order.
    options.Outputs = dir == planned ? &plan : nullptr;
    LogSink sink;
    RunConversion(rows, variants, source, dest, sink, options);
    ASSERT_EQ(sink.reports.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const TRowReport& r = sink.reports[i];
      EXPECT_EQ(r.Outcome, TRowOutcome::Written) << r.Error;
      // Paths are compared relative to the folder, since each run wrote into its own.
      EXPECT_EQ(fs::relative(r.OutputPath, dir), fs::relative(plan[i].Path, dir));
      // {w}x{h} is the size written.
      TImageIO back;
      back.ReadFileParams(r.OutputPath);
      const std::string size = std::to_string(back.Params.Width) + "x" + std::to_string(back.Params.Height);
      // Reading each written file back shows {w}x{h} is the size after the resize and turn, not
      // the source header's.
      EXPECT_NE(r.OutputPath.find("_" + size + "_"), std::string::npos) << r.OutputPath << " is " << size;
    }
    // Lower case applies to the whole name, the year comes from the EXIF date, and the two equal
    // names differ by list position, 1 and 2.
    EXPECT_EQ(fs::relative(sink.reports[0].OutputPath, dir), "2001/nikon_40x40_1.png");
    EXPECT_EQ(fs::relative(sink.reports[1].OutputPath, dir), "2001/nikon_40x40_2.png");
  }
}
