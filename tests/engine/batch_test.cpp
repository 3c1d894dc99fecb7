// Naming plans, shards and resumed runs: many processes, one list, the files of one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/batch.h"
#include "engine/conversion.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// A small colour picture with a pattern of its own.
void MakePpm(const fs::path& path, int w, int h, int seed) {
  fs::create_directories(path.parent_path());
  std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  // Each byte is i*7 + seed*31 cut to a char, so files with different seeds differ; with seed 1
  // the first bytes are 31 and 38.
  for (int i = 0; i < w * h * 3; ++i) data += char(i * 7 + seed * 31);
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Maps each regular file's path relative to dir to its bytes, and gives an empty map when dir does
// not exist. The map is sorted, so two snapshots compare equal regardless of the order the files
// were written in.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  if (!fs::exists(dir)) return m;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  return m;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// The folder gets a trailing "/". With no root the subfolder is empty, so the row is placed flat
// even when the folder tree is kept.
TFileRow Row(const fs::path& file, const fs::path& root = {}) {
  const std::string sub = root.empty() ? "" : SubfolderBelow(file.string(), root.string());
  return {file.filename().string(), file.parent_path().string() + "/", sub};
}

// Output goes into the given folder, not beside the sources.
TAppSettings BmpInto(const fs::path& out) {
  TAppSettings s;
  s.OutputFormat = 0;
  s.OutputSameAsInput = false;
  s.OutputFolder = out.string();
  return s;
}

// A row the plan could not name shows as "-", so a failed name stays visible in the expected list.
std::vector<std::string> Paths(const std::vector<TPlannedOutput>& plan, const fs::path& base) {
  std::vector<std::string> names;
  for (const TPlannedOutput& p : plan) names.push_back(p.Path.empty() ? "-" : fs::relative(p.Path, base).string());
  return names;
}

// Drops every display call and keeps each row report in the order it arrives, so tests can check
// outcomes per row.
class SilentSink : public TStatusSink {
 public:
  std::vector<TRowReport> reports;
  void Clear() override {}
  void AddLine(const std::string&) override {}
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
  void RowFinished(const TRowReport& r) override { reports.push_back(r); }
};

// Errors do not stop the run, so every row yields a report. A null plan makes the run choose names
// as it goes; without a sink the local one takes the reports.
TRunSummary Convert(const std::vector<TFileRow>& rows, const TAppSettings& s, const std::vector<TPlannedOutput>* plan,
                int jobs = 1, SilentSink* sink = nullptr) {
  SilentSink own;
  TImageView source;
  TImageVect dest;
  TRunOptions options;
  options.ContinueAfterErrors = options.FreshParamsPerRow = true;
  options.Jobs = jobs;
  options.Outputs = plan;
  return RunConversion(rows, s, source, dest, {}, sink ? *sink : own, options);
}

// The BMP codec is checked before its Write member is read, so a build without BMP skips the test
// instead of reading through null.
#define REQUIRE_PPM_AND_BMP()                                                          \
  if (!FindCodec(ioPXM) || !FindCodec(ioBMP) || !FindCodec(ioBMP)->Write) \
  GTEST_SKIP() << "no PPM reader or BMP writer in this build"

}  // namespace

TEST(NamingPlan, NamesEveryRowInListOrder) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  std::vector<TFileRow> rows;
  for (const char* f : {"a/x.ppm", "b/x.ppm", "c/x(1).ppm", "c/x.ppm", "a/y.ppm"}) rows.push_back(Row(in / f, in));
  rows.push_back(Row(in / "x.ppm"));  // named on its own: flat also with the tree kept
  fs::create_directories(out);
  std::ofstream(out / "y.bmp") << "someone else's";

  // Taken: a/x gets x.bmp and b/x gets x(1).bmp, so c/x(1) finds x(1).bmp held and becomes
  // x(1)(1).bmp. c/x becomes x(2), y.bmp is already on disk so a/y becomes y(1), and the flat x
  // becomes x(3).
  TAppSettings s = BmpInto(out);
  // A failing row still holds its name, so x(1).ppm is numbered past it whatever can be read.
  EXPECT_EQ(Paths(PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Taken), out),
            (std::vector<std::string>{"x.bmp", "x(1).bmp", "x(1)(1).bmp", "x(2).bmp", "y(1).bmp", "x(3).bmp"}));
  // From the list alone: the file already there does not count.
  EXPECT_EQ(Paths(PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"x.bmp", "x(1).bmp", "x(1)(1).bmp", "x(2).bmp", "y.bmp", "x(3).bmp"}));
  // Names only clash within one subfolder, so c/x(1).bmp and c/x.bmp sit side by side unnumbered.
  s.KeepFolderTree = true;
  EXPECT_EQ(Paths(PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored), out),
            (std::vector<std::string>{"a/x.bmp", "b/x.bmp", "c/x(1).bmp", "c/x.bmp", "a/y.bmp", "x.bmp"}));
  s.KeepFolderTree = false;
  // With overwriting, equal names share one path; only x(1).ppm keeps a name of its own.
  s.OverwriteFile = true;
  EXPECT_EQ(Paths(PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Taken), out),
            (std::vector<std::string>{"x.bmp", "x.bmp", "x(1).bmp", "x.bmp", "y.bmp", "x.bmp"}));

  // Beside the sources, a source keeps its own name even when the plan ignores the disk.
  s = BmpInto(out);
  // p.bmp would land on its own source, so it becomes p(1).bmp, and p.png then finds p(1) held by
  // the row before it.
  s.OutputSameAsInput = true;
  const std::vector<TFileRow> same = {Row(in / "p.bmp"), Row(in / "p.png")};
  EXPECT_EQ(Paths(PlanOutputNames(same, ".bmp", s, TExistingOutputs::Ignored), in),
            (std::vector<std::string>{"p(1).bmp", "p(2).bmp"}));
}

TEST(NamingPlan, ThousandsOfEqualNamesAndTheLastNumber) {
  testutil::TempDir tmp;
  // Row 0 gets same.bmp and row i gets same(i).bmp, so index kMaxOutputNumber takes the last
  // number and the one row past it gets no path.
  std::vector<TFileRow> rows(kMaxOutputNumber + 2, Row(tmp.path() / "same.ppm"));
  const TAppSettings s = BmpInto(tmp.path());
  const auto plan = PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored);
  EXPECT_EQ(fs::path(plan[1].Path).filename(), "same(1).bmp");
  EXPECT_EQ(fs::path(plan[kMaxOutputNumber].Path).filename(), "same(32767).bmp");
  EXPECT_TRUE(plan.back().Path.empty());
  EXPECT_NE(plan.back().Error.find("every name up to (32767) is taken"), std::string::npos) << plan.back().Error;

  // With the stop flag already set, rows come back with neither a path nor an error.
  std::atomic<bool> stop{true};
  const auto stopped = PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored, &stop);
  EXPECT_TRUE(stopped.front().Path.empty() && stopped.front().Error.empty());
}

TEST(Shards, ParseAndShare) {
  // Rejected are a missing part, an index not below the count, a negative index, a zero count,
  // extra parts, spaces and a number too large.
  for (const char* bad : {"", "1", "a/4", "4/4", "-1/4", "0/0", "1/2/3", "1/ 2", "99999999999/2"})
    EXPECT_THROW(ParseShard(bad), std::invalid_argument) << bad;
  const TShard s = ParseShard("2/3");
  EXPECT_EQ(s.Index, 2);
  EXPECT_EQ(s.Count, 3);

  // Rows under one name (overwriting) go with the last of them, so one process keeps their order.
  const std::vector<TPlannedOutput> plan = {{"/o/a", ""}, {"/o/b", ""}, {"/o/a", ""}, {"", "no name"}, {"/o/c", ""}};
  // Row 0 follows row 2 into shard 0 since both name /o/a. Rows 1, 3 and 4 land in shards 1, 1 and
  // 0, and the unnamed row is still given to a shard.
  std::vector<int> owner;
  for (size_t i = 0; i < plan.size(); ++i)
    for (int k = 0; k < 2; ++k)
      if (RowsOfShard(plan, {k, 2})[i]) owner.push_back(k);
  EXPECT_EQ(owner, (std::vector<int>{0, 1, 0, 1, 0}));
}

// The point of the plan: N processes over one list, started at different times into one folder, each
// converting its share, write byte for byte the files of one run, also when the list holds equal
// names and a file that cannot be read, and an interrupted share started again resumes.
TEST(Shards, TogetherWriteTheFilesOfOneRun) {
  REQUIRE_PPM_AND_BMP();
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  std::vector<TFileRow> rows;
  int seed = 0;
  for (const char* folder : {"a", "b", "c"})
    for (const char* name : {"x.ppm", "y.ppm", "z.ppm", "x(1).ppm"}) {
      MakePpm(in / folder / name, 5 + seed % 3, 4, seed);
      rows.push_back(Row(in / folder / name, in));
      ++seed;
    }
  // Truncated pixel data makes one of the 12 rows fail, leaving 11 files.
  std::ofstream(in / "b" / "y.ppm", std::ios::binary) << "P6\n4 4\n255\nshort";  // fails to read

  for (bool keepTree : {false, true}) {
    SCOPED_TRACE(keepTree ? "tree kept" : "flat");
    const fs::path one = tmp.path() / (keepTree ? "one-tree" : "one"), shards = tmp.path() / (keepTree ? "sh-tree" : "sh");
    TAppSettings s = BmpInto(one);
    s.KeepFolderTree = keepTree;
    fs::create_directories(one);
    // The output folder is empty here, so Taken names the same as a plan from the list alone; two
    // jobs check that order does not depend on threads.
    const auto plan = PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Taken);
    const TRunSummary whole = Convert(rows, s, &plan, 2);
    EXPECT_EQ(whole.Count(TRowOutcome::Written), 11);

    s.OutputFolder = shards.string();
    fs::create_directories(shards);
    // Each share plans again with Ignored, so the files earlier shares wrote do not shift its
    // names and all three compute one plan. 1 + k%2 gives jobs 1, 1 and 2.
    for (int k : {2, 0, 1}) {  // later shards see the files of earlier ones
      const auto shared = PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored);
      const std::vector<bool> mine = RowsOfShard(shared, {k, 3});
      std::vector<TFileRow> part;
      std::vector<TPlannedOutput> names;
      for (size_t i = 0; i < rows.size(); ++i)
        if (mine[i]) {
          part.push_back(rows[i]);
          names.push_back(shared[i]);
        }
      Convert(part, s, &names, 1 + k % 2);
    }
    // Names are compared first so a mismatch prints readable paths before the byte comparison.
    EXPECT_EQ(Names(Snapshot(shards)), Names(Snapshot(one)));
    EXPECT_TRUE(Snapshot(shards) == Snapshot(one));
    EXPECT_EQ(Snapshot(one).size(), 11u);
  }
}

TEST(NamedRun, RowReportsTellWhatBecameOfEachRow) {
  REQUIRE_PPM_AND_BMP();
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  MakePpm(in / "good.ppm", 6, 5, 1);
  std::ofstream(in / "bad.ppm", std::ios::binary) << "P6\n4 4\n255\nshort";
  std::ofstream(in / "note.xyz") << "x";
  fs::create_directories(out);
  std::ofstream(out / "taken.bmp") << "there before";
  MakePpm(in / "taken.ppm", 3, 3, 2);
  const std::vector<TFileRow> rows = {Row(in / "good.ppm"), Row(in / "gone.ppm"), Row(in / "bad.ppm"),
                                      Row(in / "note.xyz"), Row(in / "taken.ppm")};
  const TAppSettings s = BmpInto(out);
  // A planned name that a file holds meanwhile is not replaced: the row fails.
  const auto plan = PlanOutputNames(rows, ".bmp", s, TExistingOutputs::Ignored);
  for (int jobs : {1, 2}) {
    SilentSink sink;
    Convert(rows, s, &plan, jobs, &sink);
    ASSERT_EQ(sink.reports.size(), rows.size());
    std::vector<std::pair<TRowOutcome, std::string>> got;
    // Only the first 30 characters of each error are compared, so the rest of the message can
    // vary.
    for (const TRowReport& r : sink.reports) got.emplace_back(r.Outcome, r.Error.substr(0, 30));
    EXPECT_EQ(got, (std::vector<std::pair<TRowOutcome, std::string>>{
                       {TRowOutcome::Written, ""},
                       {TRowOutcome::Missing, "File not found"},
                       {TRowOutcome::ReadFailed, "Error reading bad.ppm: the fil"},
                       {TRowOutcome::Unsupported, ".XYZ files are not supported"},
                       {TRowOutcome::WriteFailed, "Error writing file: Cannot mov"}}));
    // The sizes in a report are those of the actual source and written file.
    EXPECT_EQ(sink.reports[0].SourceBytes, int64_t(fs::file_size(in / "good.ppm")));
    EXPECT_EQ(sink.reports[0].OutputBytes, int64_t(fs::file_size(out / "good.bmp")));
    EXPECT_EQ(sink.reports[4].OutputPath, (out / "taken.bmp").string());
    EXPECT_EQ(ReadBytes(out / "taken.bmp"), "there before");
    // A missing source reports its size as -1.
    EXPECT_EQ(sink.reports[1].SourceBytes, -1);
    // Removing good.bmp lets the next pass write the same planned name; otherwise it would fail
    // like taken.bmp.
    fs::remove(out / "good.bmp");
  }
}

// The desktop program names as it goes, without a plan; the kept tree works there too.
TEST(NamedRun, KeptTreeWithoutAPlan) {
  REQUIRE_PPM_AND_BMP();
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  // The seed is the character code of the path's first letter, so the two files differ.
  for (const char* f : {"a/x.ppm", "b/c/x.ppm"}) MakePpm(in / f, 3, 3, f[0]);
  MakePpm(tmp.path() / "x.ppm", 3, 3, 9);
  TAppSettings s = BmpInto(out);
  s.KeepFolderTree = true;
  fs::create_directories(out);
  // The third row has no root, so it lands flat as x.bmp next to the a and b/c subfolders.
  Convert({Row(in / "a/x.ppm", in), Row(in / "b/c/x.ppm", in), Row(tmp.path() / "x.ppm")}, s, nullptr);
  EXPECT_EQ(Names(Snapshot(out)), (std::vector<std::string>{"a/x.bmp", "b/c/x.bmp", "x.bmp"}));
}
