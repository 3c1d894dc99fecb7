#include "engine/workermemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void MakeImage(const fs::path& p, int w, int h) {
  TImageIO io;
  ASSERT_TRUE(io.IEBitmap()->Allocate(w, h, ie24RGB));
  io.IEBitmap()->Fill(0x405060);
  io.SaveFile(p.string());
  ASSERT_FALSE(io.Aborting);
}

constexpr int64_t kMiB = int64_t(1) << 20;

}  // namespace

// MemAvailable, bounded by what the control group's limit leaves (v2 files first, then v1).
TEST(WorkerMemory, AvailableMemoryFromMeminfoAndControlGroup) {
  testutil::TempDir tmp;
  const fs::path meminfo = tmp.path() / "meminfo";
  Write(meminfo, "MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:    2048000 kB\n");
  const fs::path none = tmp.path() / "none", v2 = tmp.path() / "v2", v1 = tmp.path() / "v1";
  fs::create_directories(none);
  Write(v2 / "memory.max", "1073741824\n");
  Write(v2 / "memory.current", "536870912\n");
  Write(v1 / "memory" / "memory.limit_in_bytes", "9223372036854771712\n");  // v1's "no limit"
  Write(v1 / "memory" / "memory.usage_in_bytes", "100\n");
  EXPECT_EQ(AvailableMemory(meminfo.string(), none.string()), 2048000 * int64_t(1024));
  EXPECT_EQ(AvailableMemory(meminfo.string(), v2.string()), 512 * kMiB);
  EXPECT_EQ(AvailableMemory(meminfo.string(), v1.string()), 2048000 * int64_t(1024));
  Write(v2 / "memory.max", "max\n");
  EXPECT_EQ(AvailableMemory(meminfo.string(), v2.string()), 2048000 * int64_t(1024));
  EXPECT_EQ(AvailableMemory((tmp.path() / "missing").string(), none.string()), -1);
}

TEST(WorkerMemory, WorkersThatFit) {
  struct Case {
    int jobs;
    int64_t perWorker, available;
    int fit;
  };
  for (const Case& c : {Case{4, 100, 1000, 4}, Case{4, 300, 1000, 3}, Case{4, 600, 1000, 1}, Case{4, 2000, 1000, 1},
                        Case{4, 100, -1, 4}, Case{1, 2000, 1000, 1}}) {
    EXPECT_EQ(WorkersThatFit(c.jobs, c.perWorker, c.available), c.fit) << c.jobs << " " << c.perWorker;
  }
}

// The largest image of the list decides; a reader that shrinks on load needs only what it delivers.
TEST(WorkerMemory, EstimateFromTheLargestHeader) {
  testutil::TempDir tmp;
  MakeImage(tmp.path() / "big.jpg", 1600, 1200);
  MakeImage(tmp.path() / "small.png", 200, 100);
  MakeImage(tmp.path() / "wide.bmp", 800, 100);
  std::vector<TFileRow> rows;
  for (const char* name : {"small.png", "big.jpg", "wide.bmp", "missing.jpg"}) rows.push_back({name, tmp.path().string()});
  const int64_t base = 16 * kMiB;
  EXPECT_EQ(WorkerMemoryEstimate(rows, {}, true), base + 1600 * 1200 * 3 * 2);
  EXPECT_EQ(WorkerMemoryEstimate(rows, {}, false), base + 1600 * 1200 * 3 * 3);
  // An eighth of the JPEG is read; the BMP is read whole and is now the largest.
  auto eighth = [](int32_t w, int32_t h) { return TIESize{w / 8, h / 8}; };
  EXPECT_EQ(WorkerMemoryEstimate(rows, eighth, true), base + 800 * 100 * 3 * 2);
  EXPECT_EQ(WorkerMemoryEstimate({}, {}, true), base);
  // A header that claims more than the machine holds is left out; the next largest decides.
  MakeImage(tmp.path() / "claims.bmp", 300, 200);
  {
    std::fstream f(tmp.path() / "claims.bmp", std::ios::in | std::ios::out | std::ios::binary);
    const int32_t side = 100000;
    f.seekp(18);
    f.write(reinterpret_cast<const char*>(&side), 4);
    f.write(reinterpret_cast<const char*>(&side), 4);
  }
  rows.push_back({"claims.bmp", tmp.path().string()});
  EXPECT_GT(WorkerMemoryEstimate(rows, {}, true), int64_t(100000) * 100000 * 3);
  EXPECT_EQ(WorkerMemoryEstimate(rows, {}, true, 1024 * kMiB), base + 1600 * 1200 * 3 * 2);
}
