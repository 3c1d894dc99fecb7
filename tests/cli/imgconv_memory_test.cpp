// imgconv's peak memory on broken files: each file of the corpus's broken folder and of our own
// fuzz findings is converted by a separate imgconv whose peak resident size the kernel reports.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// Peak resident size in KiB of one imgconv converting file, -1 when it could not run.
long PeakKiB(const std::string& file, const fs::path& home, const fs::path& out) {
  const std::string imgconv = ProgramFolder() + "imgconv";
  std::vector<std::string> args = {imgconv, "--quiet", "--jobs", "1", "--to", "bmp", "--out", out.string(), file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string h = "HOME=" + home.string(), c = "XDG_CONFIG_HOME=" + (home / ".config").string();
  std::string path = "PATH=/usr/bin:/bin";
  char* env[] = {h.data(), c.data(), path.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, imgconv.c_str(), nullptr, nullptr, argv.data(), env) != 0) return -1;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status)) return -1;
  return use.ru_maxrss;
}

}  // namespace

// A forged header or chunk length never costs more than a small, fixed amount of memory.
TEST(ImgconvMemory, BrokenFilesStayUnder100MB) {
#ifdef IE_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory swamps resident sizes; fuzz_replay --heap-limit-mb holds "
                  "this build to its ceiling";
#endif
  testutil::TempDir tmp;
  fs::create_directories(tmp.path() / "home" / ".config");
  std::vector<fs::path> files = testutil::CorpusFiles("bad");
  for (auto& e : fs::directory_iterator(testutil::SourceDir() / "tests" / "fixtures" / "fuzz")) files.push_back(e.path());
  ASSERT_GT(files.size(), 6u);
  long largest = 0;
  for (const fs::path& f : files) {
    const long kib = PeakKiB(f.string(), tmp.path() / "home", tmp.path() / "out");
    ASSERT_GE(kib, 0) << f.filename().string() << ": imgconv did not end normally";
    EXPECT_LT(kib, 100 * 1024) << f.filename().string();
    largest = std::max(largest, kib);
  }
  RecordProperty("largest_peak_kib", std::to_string(largest));
}
