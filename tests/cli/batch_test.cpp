// imgconv for batches beyond one run: file lists, kept trees, shards, resumed runs, the JSON log,
// presets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/clitest.h"

namespace fs = std::filesystem;
using namespace clitest;
using testutil::Shell;

namespace {

// A small colour picture with a pattern of its own (the PPM reader needs no reference tool).
void MakePpm(const fs::path& path, int w, int h, int seed) {
  fs::create_directories(path.parent_path());
  std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h * 3; ++i) data += char(i * 7 + seed * 31);
  std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#define REQUIRE_PPM_AND_PNG()                                                                 \
  if (!FindCodec(ioPXM) || !FindCodec(ioPNG) || !FindCodec(ioPNG)->Write) \
  GTEST_SKIP() << "no PPM reader or PNG writer in this build"

}  // namespace

// Lists from a file (line breaks, CR LF, blank lines, a folder) or from standard input (NUL-ended,
// so a name may hold a line break) mix with names on the command line, in the order given. A dry
// run names every file as the real run will and writes nothing, not even the output folder.
TEST(ImgconvBatch, FileListsAndDryRun) {
  REQUIRE_PPM_AND_PNG();
  Sandbox box;
  const fs::path w = box.work();
  MakePpm(w / "one.ppm", 4, 4, 1);
  MakePpm(w / "sp ace.ppm", 4, 4, 2);
  MakePpm(w / "dir" / "sub" / "one.ppm", 4, 4, 3);
  MakePpm(w / "line\nbreak.ppm", 4, 4, 4);
  MakePpm(w / "last.ppm", 4, 4, 5);
  std::ofstream(w / "list.txt") << "sp ace.ppm\r\n\n" << (w / "dir").string() << "\nnothere.ppm\n";
  std::ofstream(w / "list0", std::ios::binary) << std::string("line\nbreak.ppm\0one.ppm\0", 22);

  Result r = box.Run("--dry-run --to png --out out one.ppm --files-from list.txt last.ppm");
  EXPECT_EQ(r.status, 1);  // nothere.ppm
  EXPECT_TRUE(Has(r.err, "no such file or folder: nothere.ppm")) << r.err;
  const std::string o = (w / "out").string() + "/";
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              (w / "one.ppm").string() + " -> " + o + "one.png",
                              (w / "sp ace.ppm").string() + " -> " + o + "sp ace.png",
                              (w / "dir" / "sub" / "one.ppm").string() + " -> " + o + "one(1).png",
                              (w / "last.ppm").string() + " -> " + o + "last.png",
                          }));
  EXPECT_FALSE(fs::exists(w / "out"));

  r = box.Run("--quiet --to png --out out last.ppm --null --files-from - < list0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(Snapshot(w / "out")), (std::vector<std::string>{"last.png", "line\nbreak.png", "one.png"}));
}

// With --keep-tree, files found in a folder keep their place below it; named files stay flat. The
// desktop program's KeepFolderTree setting gives the default.
TEST(ImgconvBatch, KeepTree) {
  REQUIRE_PPM_AND_PNG();
  Sandbox box;
  const fs::path w = box.work();
  int seed = 0;
  for (const char* f : {"photos/2019/a.ppm", "photos/2020/a.ppm", "photos/2020/x/a.ppm", "photos/a.ppm", "b.ppm"})
    MakePpm(w / f, 3, 3, ++seed);
  Result r = box.Run("--to png --out out --keep-tree photos b.ppm photos/2019/a.ppm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(Snapshot(w / "out")),
            (std::vector<std::string>{"2019/a.png", "2020/a.png", "2020/x/a.png", "a.png", "b.png"}));

  const fs::path settings = box.home() / ".config" / "Korvanto Image Converter";
  fs::create_directories(settings);
  std::ofstream(settings / "korvantoimageconverterSystem.dat") << "[System]\nKeepFolderTree=1\n";
  r = box.Run("--to png --out tree -n photos");
  EXPECT_TRUE(Has(r.out, "/tree/2020/x/a.png\n")) << r.out;
  r = box.Run("--to png --out flat --flat -n photos");
  EXPECT_TRUE(Has(r.out, "/flat/a(3).png\n")) << r.out;
}

// Four shards started at once into one folder write byte for byte the files of one run, over a list
// with equal names and a file that cannot be read. A shard started again with --skip-existing
// converts only what is missing; without it, it reports the outputs in its way instead of numbering
// duplicates.
TEST(ImgconvBatch, ShardsTogetherWriteTheFilesOfOneRun) {
  REQUIRE_PPM_AND_PNG();
  Sandbox box;
  const fs::path w = box.work();
  for (int i = 0; i < 24; ++i) MakePpm(w / "in" / ("d" + std::to_string(i % 3)) / ("p" + std::to_string(i % 5) + ".ppm"), 5 + i % 4, 4, i);
  std::ofstream(w / "in" / "d1" / "p2.ppm", std::ios::binary) << "P6\n4 4\n255\nshort";

  Result one = box.Run("--quiet --to png --out one in");
  EXPECT_EQ(one.status, 1);  // the damaged file
  Result shards = box.Script(
      "for k in 0 1 2 3; do ( \"$IMGCONV\" --quiet --jobs 1 --to png --out sh --shard $k/4 in; echo $? > st$k ) & done;"
      " wait; cat st0 st1 st2 st3");
  EXPECT_EQ(shards.out, "0\n0\n0\n1\n") << shards.err;  // 15 rows; the damaged one is row 7, shard 3's
  const auto expected = Snapshot(w / "one");
  EXPECT_EQ(expected.size(), 14u);
  EXPECT_EQ(Names(Snapshot(w / "sh")), Names(expected));
  EXPECT_TRUE(Snapshot(w / "sh") == expected);

  fs::remove(w / "sh" / "p1(1).png");
  fs::remove(w / "sh" / "p4.png");
  Result again = box.Run("--shard 1/4 --to png --out sh in");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Has(again.out, "Error writing " + (w / "sh" / "p0(1).png").string() + ": the output exists already")) << again.out;
  EXPECT_FALSE(fs::exists(w / "sh" / "p0(1)(1).png"));
  for (int k = 0; k < 4; ++k) box.Run("--skip-existing --shard " + std::to_string(k) + "/4 --to png --out sh in");
  EXPECT_TRUE(Snapshot(w / "sh") == expected);
  Result resumed = box.Run("--skip-existing --log-format json --to png --out sh in");
  EXPECT_EQ(resumed.status, 1);
  EXPECT_TRUE(Has(resumed.err, "imgconv: 0 converted, 1 failed, 14 skipped (output exists)")) << resumed.err;
}

// One JSON object a line for each file, in a form other programs read back: also names that are no
// UTF-8, which come back byte for byte through the "surrogateescape" convention.
TEST(ImgconvBatch, JsonLog) {
  REQUIRE_PPM_AND_PNG();
  if (!testutil::HaveTool("python3")) GTEST_SKIP() << "no python3";
  Sandbox box;
  const fs::path w = box.work();
  MakePpm(w / "good.ppm", 6, 5, 1);
  MakePpm(w / "caf\xE9 \"q\".ppm", 2, 2, 2);
  std::ofstream(w / "bad.ppm", std::ios::binary) << "P6\n4 4\n255\nshort";
  std::ofstream(w / "odd.lst") << "caf\xE9 \"q\".ppm\n";
  Result r = box.Run("--log-format json --to png --out out good.ppm bad.ppm --files-from odd.lst");
  EXPECT_EQ(r.status, 1);
  const std::string check =
      "import json, os, sys\n"
      "for line in sys.stdin:\n"
      "    o = json.loads(line)\n"
      "    src = os.fsencode(o['source'])\n"
      "    print(os.path.basename(src).decode('latin-1'), o['status'], o['error'], o['source_bytes'] == os.path.getsize(src),\n"
      "          o['output_bytes'] == (os.path.getsize(o['output']) if o['output'] and os.path.exists(o['output']) else None),\n"
      "          isinstance(o['milliseconds'], int))\n";
  std::ofstream(w / "check.py") << check;
  std::ofstream(w / "log.json") << r.out;
  std::string parsed;
  ASSERT_EQ(testutil::Run("cd " + Shell(w.string()) + " && python3 check.py < log.json", &parsed), 0) << r.out;
  EXPECT_EQ(Lines(parsed), (std::vector<std::string>{"good.ppm written None True True True",
                                                      "bad.ppm failed Error reading bad.ppm: the file is damaged, cut short or not an image of a "
                                                      "type the library reads True True True",
                                                      "caf\xC3\xA9 \"q\".ppm written None True True True"}));
}

// A preset keeps output type, encoder settings and effects; flags beside it still win.
TEST(ImgconvBatch, Presets) {
  REQUIRE_PPM_AND_PNG();
  Sandbox box;
  const fs::path w = box.work();
  MakePpm(w / "a.ppm", 40, 20, 1);
  Result r = box.Run("--to png --png-level 1 --resize 50% --flip h --save-preset 'web small'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(box.home() / ".config" / "Korvanto Image Converter" / "presets" / "web small.ini"));
  EXPECT_EQ(box.Run("--list-presets").out, "web small\n");
  r = box.Run("--preset 'web small' --out out a.ppm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Dimensions: 20 x 10 pixels ...")) << r.out;
  EXPECT_TRUE(Has(r.out, "PNG Compression: 1 ...")) << r.out;
  r = box.Run("--preset='web small' --resize 25% --to bmp --out out a.ppm");
  EXPECT_TRUE(Has(r.out, "/out/a.bmp ...")) << r.out;
  EXPECT_TRUE(Has(r.out, "Dimensions: 10 x 5 pixels ...")) << r.out;
}
