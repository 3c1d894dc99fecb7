// imgconv's output names, file dates, size targets and variants, on real photos, checked with the
// reference tools (exiftool, stat, identify).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "tests/cli/clitest.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;
using namespace clitest;
using testutil::Shell;

namespace {

// Two photographs of the corpus (768 x 512), one with a date taken written by exiftool, in
// photos/trip/.
fs::path Photos(const Sandbox& box) {
  // Three files end up here: beach.jp2 copied as it is with no date taken, nikon.jpg with its own
  // date taken, and harbour.jpg re-encoded by convert and then given a date taken by exiftool. The
  // tests below rely on beach having none, so its dates come from the file system.
  const fs::path dir = box.work() / "photos" / "trip";
  fs::create_directories(dir);
  fs::copy_file(testutil::CorpusDir() / "jp2/file1.jp2", dir / "beach.jp2");
  fs::copy_file(testutil::CorpusDir() / "jpeg/Nikon.jpg", dir / "nikon.jpg");  // taken 2001:08:01 12:57:23
  // EXPECT_EQ, not ASSERT_EQ: gtest's ASSERT macros return from the enclosing function and can
  // only be used in functions returning void, so a failed tool run is reported here and the caller
  // goes on.
  EXPECT_EQ(testutil::Run("convert " + Shell((testutil::CorpusDir() / "jp2/file5.jp2").string()) + " -quality 95 " +
                          Shell((dir / "harbour.jpg").string())),
            0);
  // -overwrite_original stops exiftool from leaving a harbour.jpg_original backup in the folder
  // that the runs below read.
  EXPECT_EQ(testutil::Run("exiftool -q -overwrite_original -DateTimeOriginal='2019:07:14 18:03:22' " +
                          Shell((dir / "harbour.jpg").string())),
            0);
  return dir;
}

// Keeps only the names of Snapshot's name and bytes pairs, so the expected lists below are written
// in sorted name order.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : Snapshot(dir)) out.push_back(name);
  return out;
}

// Returns the command's standard output without its trailing newlines, so the one-line answers of
// identify, exiftool and stat compare directly with plain strings. The exit status is ignored, so
// a failing tool shows up as a mismatch.
std::string Tool(const std::string& command) {
  std::string out;
  testutil::Run(command, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// This is a macro because GTEST_SKIP returns from the test body that uses it, which a helper
// function could not do for the test.
#define REQUIRE_TOOLS()                                                                           \
  if (!testutil::HaveTool("exiftool") || !testutil::HaveTool("convert") || !testutil::HaveTool("identify")) \
  GTEST_SKIP() << "exiftool or ImageMagick missing (scripts/install-deps.sh)"

}  // namespace

TEST(ImgconvNames, PatternsAsTheTemplateSays) {
  REQUIRE_TOOLS();
  Sandbox box;
  Photos(box);
  // Written size after the resize, the date taken (else the file's), the counter, the folder.
  Result r = box.Run("--to png --out out --resize long:300 --name '{folder}/{date:%Y-%m-%d}_{n:001}_{name}_{w}x{h}' photos");
  ASSERT_EQ(r.status, 0) << r.err;
  // beach has no date taken, so its name carries the file's own date, which is the copy Photos
  // made moments ago. The expected text is today's local date.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  EXPECT_EQ(Files(box.work() / "out"),
            (std::vector<std::string>{"trip/2001-08-01_003_nikon_300x300.png", "trip/2019-07-14_002_harbour_300x200.png",
                                      "trip/" + std::string(today) + "_001_beach_300x200.png"}));
  // Checks the {w}x{h} part of each name against the pixel size that identify reads from the
  // written file.
  for (const std::string& f : Files(box.work() / "out")) {
    const std::string size = Tool("identify -format '%wx%h' " + Shell((box.work() / "out" / f).string()));
    EXPECT_NE(f.find("_" + size + ".png"), std::string::npos) << f << " is " << size;
  }

  // Find/replace and case; taken names are still numbered; --dry-run shows the same plan.
  Result dry = box.Run("--to jpg --out out2 --name 'IMG' --name-case lower --dry-run photos");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Has(dry.out, "/out2/img.jpg\n") && Has(dry.out, "/out2/img(1).jpg\n") && Has(dry.out, "/out2/img(2).jpg\n"))
      << dry.out;
  // Every 'a' is replaced by 'A ' with its space, then the name is upper-cased: beach becomes beA
  // ch, then BEA CH, while the extension stays jpg.
  Result replaced = box.Run("--to jpg --out out3 --name-find a --name-replace 'A ' --name-case upper photos/trip/beach.jp2");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Files(box.work() / "out3"), (std::vector<std::string>{"BEA CH.jpg"}));

  // A token the template does not know is refused with status 2, and the message names it.
  Result bad = box.Run("--name '{size}' photos");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.err, "unknown token {size}")) << bad.err;
}

TEST(ImgconvNames, FileDatesAsExiftoolReadsThem) {
  REQUIRE_TOOLS();
  Sandbox box;
  const fs::path dir = Photos(box);
  // The .789 fraction lets the stat comparison below see sub-second times, which the whole-second
  // exiftool readings cannot.
  ASSERT_EQ(testutil::Run("touch -d '2018-02-03 04:05:06.789' " + Shell((dir / "beach.jp2").string()) + " " +
                          Shell((dir / "harbour.jpg").string())),
            0);
  // --keep-dates copies the source's modification time. --file-date taken uses the date taken and
  // falls back to the file's time when there is none.
  Result kept = box.Run("--to jpg --out kept --keep-dates photos");
  ASSERT_EQ(kept.status, 0) << kept.err;
  Result taken = box.Run("--to jpg --out taken --file-date taken photos");
  ASSERT_EQ(taken.status, 0) << taken.err;
  auto date = [&](const fs::path& f) {
    return Tool("exiftool -s3 -d '%Y-%m-%d %H:%M:%S' -FileModifyDate " + Shell(f.string()));
  };
  EXPECT_EQ(date(box.work() / "kept/beach.jpg"), "2018-02-03 04:05:06");
  // harbour has a date taken of 2019, yet --keep-dates still gives it the file's time.
  EXPECT_EQ(date(box.work() / "kept/harbour.jpg"), "2018-02-03 04:05:06");
  EXPECT_EQ(date(box.work() / "taken/harbour.jpg"), "2019-07-14 18:03:22");
  EXPECT_EQ(date(box.work() / "taken/nikon.jpg"), "2001-08-01 12:57:23");
  EXPECT_EQ(date(box.work() / "taken/beach.jpg"), "2018-02-03 04:05:06");  // no date taken: the file's
  // To the nanosecond, as stat sees it.
  EXPECT_EQ(Tool("stat -c %y " + Shell((box.work() / "kept/beach.jpg").string())),
            Tool("stat -c %y " + Shell((dir / "beach.jp2").string())));
}

TEST(ImgconvSizeTarget, EveryOutputAtOrUnderTheLimit) {
  REQUIRE_TOOLS();
  Sandbox box;
  Photos(box);
  for (const char* type : {"jpg", "webp", "jxl", "avif"}) {
    const std::string ext = std::string(".") + type;
    // Types this build cannot write are skipped: a negative code for the extension, no codec, or a
    // codec without a Write function.
    const int32_t code = TImageIO::SaveCodeForExtension(ext);
    if (code < 0 || !FindCodec(code) || !FindCodec(code)->Write) continue;
    SCOPED_TRACE(type);
    const fs::path out = box.work() / ("out-" + std::string(type));
    // 60k is 60 * 1024 = 61440 bytes, the limit checked below. --jobs 2 makes each size search run
    // alongside another conversion.
    Result r = box.Run(std::string("--to ") + type + " --out " + out.string() + " --max-size 60k --jobs 2 photos");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = Snapshot(out);
    EXPECT_EQ(files.size(), 3u);
    for (const auto& [name, bytes] : files) {
      EXPECT_LE(bytes.size(), 60u * 1024) << name;
      // The 8 x 8 picture cannot fill 60 KB at any quality; the photos come within 10%.
      if (name.rfind("nikon", 0) != 0) {
        // 54 KB is exactly 90% of 60 KB: 0.9 * 61440 = 55296 = 54 * 1024.
        EXPECT_GE(bytes.size(), 54u * 1024) << name;
      }
    }
    EXPECT_TRUE(Has(r.out, "Size target: 60 KB, quality ")) << r.out;
  }
  // Outputs without a quality to choose: a mistake on the command line, a note from the settings.
  Result png = box.Run("--to png --max-size 60k photos");
  EXPECT_EQ(png.status, 2);
  EXPECT_TRUE(Has(png.err, "--max-size applies to lossy JPEG, WebP, JPEG XL and AVIF output only: PNG files")) << png.err;
  Result lossless = box.Run("--to webp --webp-lossless --max-size 60k photos");
  EXPECT_EQ(lossless.status, 2);
  // The suffix must be a size unit; q is not, so the value fails to parse.
  Result bad = box.Run("--to jpg --max-size 60q photos");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.err, "--max-size: '60q' is not a size")) << bad.err;
}

// Several presets and a variants file: one read of each file, the files of separate runs, every
// output in the JSON log, shards and resumed runs as with one output.
TEST(ImgconvVariants, TheFilesOfSeparateRuns) {
  REQUIRE_TOOLS();
  Sandbox box;
  Photos(box);
  // No inputs are given: these runs only store the settings under a name, which later runs recall
  // with --preset.
  ASSERT_EQ(box.Run("--to jpg --quality 80 --resize long:400 --save-preset web").status, 0);
  ASSERT_EQ(box.Run("--to webp --quality 60 --resize long:100 --subfolder thumbs --name '{name}_t' --save-preset thumb")
                .status,
            0);
  // Each preset run on its own gives the reference result: three inputs times two presets makes
  // the six files counted below.
  for (const char* p : {"web", "thumb"}) {
    Result one = box.Run(std::string("--preset ") + p + " --out separate photos");
    ASSERT_EQ(one.status, 0) << one.err;
  }
  const auto expected = Snapshot(box.work() / "separate");
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_TRUE(expected.count("thumbs/beach_t.webp"));

  // Two presets in one run must give files byte for byte equal to the separate runs, and the JSON
  // log names the variant of each output.
  Result both = box.Run("--preset web --preset thumb --out together --log-format json photos");
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(Snapshot(box.work() / "together") == expected);
  EXPECT_TRUE(Has(both.out, "\"variant\":\"thumb\",\"output\":\"" + (box.work() / "together/thumbs/beach_t.webp").string()))
      << both.out;

  // Each section recalls one stored preset; thumb also restates OutputFormat=webp, which must
  // leave its output unchanged.
  std::ofstream(box.work() / "variants.ini") << "; the same two outputs\n[web]\nPreset=web\n\n[thumb]\nPreset=thumb\n"
                                                "OutputFormat=webp\n";
  Result file = box.Run("--variants variants.ini --out fromfile --jobs 2 photos");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(Snapshot(box.work() / "fromfile") == expected);
  EXPECT_TRUE(Has(file.out, "Variant: thumb ...")) << file.out;
  EXPECT_TRUE(Has(file.out, "Summary: 6 files written, 0 failed, 0 skipped")) << file.out;

  // Two shards together; then a resumed run makes only the output that went missing.
  for (const char* shard : {"1/2", "0/2"}) {
    Result part = box.Run(std::string("--variants variants.ini --out sharded --shard ") + shard + " photos");
    ASSERT_EQ(part.status, 0) << part.err;
  }
  EXPECT_TRUE(Snapshot(box.work() / "sharded") == expected);
  // One thumbnail is removed, so --skip-existing must skip the five outputs still present and
  // write only the missing one.
  fs::remove(box.work() / "sharded/thumbs/harbour_t.webp");
  Result resumed = box.Run("--variants variants.ini --out sharded --skip-existing photos");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Has(resumed.out, "Summary: 1 file written, 0 failed, 5 skipped")) << resumed.out;
  EXPECT_TRUE(Snapshot(box.work() / "sharded") == expected);

  // One input with two presets plans one path per variant, the thumbs subfolder included.
  Result dry = box.Run("--preset web --preset thumb --out x --dry-run photos/trip/beach.jp2");
  EXPECT_TRUE(Has(dry.out, "beach.jp2 -> " + (box.work() / "x/beach.jpg").string() + "\n")) << dry.out;
  EXPECT_TRUE(Has(dry.out, "beach.jp2 -> " + (box.work() / "x/thumbs/beach_t.webp").string() + "\n")) << dry.out;

  std::ofstream(box.work() / "bad.ini") << "[a]\nQualty=3\n";
  Result bad = box.Run("--variants bad.ini photos");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.err, "--variants: bad.ini, line 2: unknown key \"Qualty\"")) << bad.err;
  // Saving two presets under one name is refused with status 2.
  Result save = box.Run("--preset web --preset thumb --save-preset both");
  EXPECT_EQ(save.status, 2);
}
