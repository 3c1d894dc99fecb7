// The watched folder: files are told once each, only when complete; slow writers, files moved in,
// new subfolders and bursts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/filelist.h"
#include "engine/folderwatch.h"
#include "imaging/core/platform/file.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

TFolderWatchOptions Quick() {
  TFolderWatchOptions o;
  o.SettleMs = 150;
  o.Accept = [](const std::string& path) { return IsListableFile(path); };
  return o;
}

// Everything told until nothing more comes for `quietMs`, by path below `base`.
std::map<std::string, int> Collect(TFolderWatch& w, const fs::path& base, int quietMs = 800) {
  std::map<std::string, int> seen;
  for (;;) {
    const auto files = w.WaitForFiles(quietMs);
    if (files.empty() && w.Pending() == 0) return seen;
    for (const auto& f : files) ++seen[fs::relative(f, base).generic_string()];
  }
}

void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

TEST(FolderWatch, TellsCompleteFilesOnceEach) {
  testutil::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in / "old");
  Write(in / "old" / "before.png", "x");
  TFolderWatch watch(in.string(), Quick());
  EXPECT_EQ(watch.Existing(), std::vector<std::string>{(in / "old" / "before.png").string()});

  Write(in / "a.png", "abc");
  Write(in / "notes.txt", "no image");
  Write(in / ".hidden.png", "temporary of some tool");
  fs::create_directories(in / "new" / "deeper");
  Write(in / "new" / "deeper" / "b.jpg", "b");
  Write(dir.path() / "outside.gif", "g");
  fs::rename(dir.path() / "outside.gif", in / "moved.gif");
  // Not told before it settles.
  EXPECT_TRUE(watch.WaitForFiles(50).empty());
  const auto seen = Collect(watch, in);
  EXPECT_EQ(seen, (std::map<std::string, int>{{"a.png", 1}, {"new/deeper/b.jpg", 1}, {"moved.gif", 1}}));
  // Written again: told again.
  Write(in / "a.png", "abcd");
  EXPECT_EQ(Collect(watch, in), (std::map<std::string, int>{{"a.png", 1}}));
}

// A copy that pauses longer than the settling time is told only when its writer closes it, whole.
TEST(FolderWatch, SlowWriterIsToldOnlyWhenDone) {
  testutil::TempDir dir;
  TFolderWatch watch(dir.path().string(), Quick());
  const std::string path = (dir.path() / "slow.png").string();
  TIEFile writer;
  ASSERT_TRUE(writer.Open(path, TIEFileAccess::CreateReadWrite));
  ASSERT_EQ(writer.Write("half", 4), 4);
  EXPECT_TRUE(watch.WaitForFiles(500).empty());  // three settling times, still open
  ASSERT_EQ(writer.Write(" and the rest", 13), 13);
  writer.Close();
  const auto files = watch.WaitForFiles(2000);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::file_size(files[0]), 17u);
}

// Thousands of files at once, from several writers: every one told exactly once.
TEST(FolderWatch, BurstOfFiles) {
  testutil::TempDir dir;
  TFolderWatch watch(dir.path().string(), Quick());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      fs::create_directories(dir.path() / ("w" + std::to_string(t)));
      for (int i = 0; i < 500; ++i) Write(dir.path() / ("w" + std::to_string(t)) / (std::to_string(i) + ".jpg"), "j");
    });
  for (auto& w : writers) w.join();
  const auto seen = Collect(watch, dir.path());
  EXPECT_EQ(seen.size(), 2000u);
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
}

TEST(FolderWatch, RefusesWhatCannotBeWatched) {
  testutil::TempDir dir;
  EXPECT_THROW(TFolderWatch((dir.path() / "none").string(), Quick()), EFolderWatchError);
  Write(dir.path() / "file.png", "x");
  EXPECT_THROW(TFolderWatch((dir.path() / "file.png").string(), Quick()), EFolderWatchError);
}
