#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/filelist.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

// The walk a window fills its list from: each folder's files in name order, then its subfolders;
// unaccepted extensions and links to folders left out; a cancel keeps what was found so far.
TEST(FileList, WalkReportsFoldersInOrderAndStopsOnCancel) {
  testutil::TempDir tmp;
  const fs::path r = tmp.path();
  for (const char* f : {"b.jpg", "a.png", "notes.txt", "sub/z.bmp", "sub/deep/y.tif", "sub2/x.jpg", "sub/c.jpg"}) {
    fs::create_directories((r / f).parent_path());
    std::ofstream(r / f) << "x";
  }
  fs::create_directory_symlink(r / "sub", r / "loop");
  auto accept = [](const std::string& ext) { return ext != ".txt"; };
  std::vector<std::string> found;
  WalkFiles(r.string(), accept, nullptr, [&](const std::string& p) { found.push_back(fs::relative(p, r).string()); });
  EXPECT_EQ(found, (std::vector<std::string>{"a.png", "b.jpg", "sub/c.jpg", "sub/z.bmp", "sub/deep/y.tif", "sub2/x.jpg"}));

  std::atomic<bool> stop{false};
  found.clear();
  WalkFiles(r.string(), accept, &stop, [&](const std::string& p) {
    found.push_back(p);
    if (found.size() == 3) stop = true;
  });
  EXPECT_EQ(found.size(), 3u);
}
