// Helpers of the imgconv tests: a sandbox per test, real files, imgconv as a separate process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/paths.h"
#include "imaging/core/registry.h"
#include "tests/testutil.h"

namespace clitest {

namespace fs = std::filesystem;
using testutil::Shell;

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// A scratch home with an empty configuration folder, so the user's own settings never leak in.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(home() / ".config");
    fs::create_directories(work());
  }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path work() const { return tmp_.path() / "work"; }
  fs::path root() const { return tmp_.path(); }

  // Runs imgconv (or another binary) with args (already quoted) from the work folder. As root,
  // asUser runs it as "nobody", so that files without read permission really are unreadable.
  Result Run(const std::string& args, bool asUser = false, const std::string& binary = Imgconv()) const {
    const std::string errFile = (tmp_.path() / "stderr.txt").string();
    std::string prefix;
    if (asUser && ::geteuid() == 0) {
      for (auto& e : fs::recursive_directory_iterator(tmp_.path()))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
      fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);
      prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const std::string cmd = "cd " + Shell(work().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                            Shell(home().string()) + " XDG_CONFIG_HOME=" + Shell((home() / ".config").string()) + " " +
                            prefix + Shell(binary) + " " + args + " 2>" + Shell(errFile);
    Result r;
    r.status = testutil::Run(cmd, &r.out);
    r.err = ReadBytes(errFile);
    return r;
  }

  // Runs a bash script from the work folder in the same clean environment; $IMGCONV is the program.
  Result Script(const std::string& script) const {
    const std::string errFile = (tmp_.path() / "stderr.txt").string();
    const std::string cmd = "cd " + Shell(work().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                            Shell(home().string()) + " XDG_CONFIG_HOME=" + Shell((home() / ".config").string()) +
                            " IMGCONV=" + Shell(Imgconv()) + " bash -c " + Shell(script) + " 2>" + Shell(errFile);
    Result r;
    r.status = testutil::Run(cmd, &r.out);
    r.err = ReadBytes(errFile);
    return r;
  }

  static std::string Imgconv() { return ProgramFolder() + "imgconv"; }

 private:
  testutil::TempDir tmp_;
};

// A small photo-like JPEG written by the reference encoder.
inline void MakeJpeg(const fs::path& path, int w, int h, int seed) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ppm += char((x * 255 / w + seed * 37) & 255);
      ppm += char((y * 255 / h + seed * 11) & 255);
      ppm += char(((x ^ y) * 3 + seed) & 255);
    }
  const fs::path tmp = path.string() + ".ppm";
  std::ofstream(tmp, std::ios::binary) << ppm;
  ASSERT_EQ(testutil::Run("cjpeg -quality 85 " + Shell(tmp.string()) + " > " + Shell(path.string())), 0);
  fs::remove(tmp);
}

inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  return m;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define REQUIRE_CODEC(code, what) \
  if (!FindCodec(code) || !FindCodec(code)->Read) GTEST_SKIP() << "no " what " codec in this build"

}  // namespace clitest
