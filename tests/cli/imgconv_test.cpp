// imgconv as a user runs it: a separate process, its own settings folder, real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/paths.h"
#include "imaging/core/registry.h"
#include "tests/cli/clitest.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;
using namespace clitest;
using testutil::Shell;

namespace {

// FNV-1a over every file's name and bytes, in name order.
uint64_t Checksum(const std::map<std::string, std::string>& files) {
  uint64_t h = 0xcbf29ce484222325u;
  // A NUL byte follows each name so that a name's end cannot run into the file's bytes: "ab"
  // holding "c" hashes apart from "a" holding "bc". The map is walked in name order, so the
  // checksum does not depend on the order in which the folder was listed.
  for (const auto& [name, bytes] : files)
    for (const std::string& part : {name + std::string(1, '\0'), bytes})
      for (unsigned char b : part) h = (h ^ b) * 0x100000001b3u;
  return h;
}

}  // namespace

// The three information flags each end with status 0 and print to standard output, so each check
// reads r.out and never r.err.
TEST(Imgconv, InformationFlags) {
  Sandbox box;
  Result help = box.Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "Usage: imgconv [options] FILES-OR-FOLDERS..."));
  for (const char* flag : {"--to TYPE", "--quality Q", "--jobs N", "--list-formats", "--png-filter F", "--shrink-on-load"})
    EXPECT_TRUE(Has(help.out, flag));
  Result version = box.Run("--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can only match at the start, so comparing its result with 0 is a prefix
  // test on the version line.
  EXPECT_EQ(version.out.rfind("Korvanto Image Converter ", 0), 0u) << version.out;
  // The padded numbers such as "   3  " and "  24  " are the codec numbers as they appear in the
  // table's first column; the spaces are part of what is matched.
  Result formats = box.Run("--list-formats");
  EXPECT_EQ(formats.status, 0);
  for (const char* line : {"   3  ", "JPEG Bitmap", "jpg jpeg jpe jif", "  24  ", "Photoshop PSD", "Output types (--to)"})
    EXPECT_TRUE(Has(formats.out, line)) << line;
}

// Every case must fail while the command line is read: status 2, the message on standard error and
// nothing at all on standard output.
TEST(Imgconv, BadCommandLinesExitWithUsageStatus) {
  Sandbox box;
  // a.jpg exists but holds a single byte, so none of these cases fails as a missing file; a case
  // that reached decoding would report a reading error instead.
  std::ofstream(box.work() / "a.jpg") << "x";
  const std::pair<const char*, const char*> cases[] = {
      {"--to bpg a.jpg", "--to: unknown value 'bpg'"},
      {"--to webp --quality 101 a.jpg", "--quality: 101 is out of range"},
      {"--keep-metadata=1 a.jpg", "--keep-metadata takes no value"},
      {"--quality 91 a.jpg", "--quality: 91 is not offered"},
      {"--quality high a.jpg", "--quality: 'high' is not a number"},
      {"--to bmp --colors 128 a.jpg", "--colors: unknown value '128'"},
      {"--to png --colors 16 a.jpg", "--colors applies to bmp and gif output only"},
      {"--jobs 0 a.jpg", "--jobs: 0 is out of range"},
      {"--png-level=12 a.jpg", "--png-level: 12 is out of range"},
      {"--png-filter best a.jpg", "--png-filter: unknown value 'best' (one of none, sub, up, average, paeth, adaptive)"},
      {"--shrink-on-load=yes a.jpg", "--shrink-on-load takes no value"},
      {"--bogus a.jpg", "unknown option: --bogus"},
      {"a.jpg --out", "--out needs a value"},
      {"--overwrite=yes a.jpg", "--overwrite takes no value"},
      {"--shard 4/4 a.jpg", "--shard: the shard number must be 0 to 3"},
      {"--shard 1 a.jpg", "--shard: expected K/N"},
      {"--skip-existing --overwrite a.jpg", "--skip-existing and --overwrite exclude each other"},
      {"--log-format xml a.jpg", "--log-format: unknown value 'xml'"},
      {"--preset nope a.jpg", "--preset: no preset named 'nope'"},
      {"--save-preset up/../x a.jpg", "--save-preset: a preset name cannot hold"},
      {"--files-from nothere.txt", "--files-from: cannot read nothere.txt: No such file or directory"},
      {"--files-from - --files-from - a.jpg", "standard input can be read once only"},
      {"", "no files or folders given"},
  };
  // The arguments go to the shell unquoted, so each case is split into words there; the empty case
  // runs imgconv with no arguments at all.
  for (auto [args, message] : cases) {
    Result r = box.Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(Has(r.err, message)) << args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

// A copy of the binary alone in a new folder must stop at start-up with status 2, and the message
// must name a file in the copy's own folder rather than one next to the real build.
TEST(Imgconv, MissingProductFileEndsStartUp) {
  Sandbox box;
  const fs::path lonely = box.root() / "bin" / "imgconv";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(Sandbox::Imgconv(), lonely);
  Result r = box.Run("--version", false, lonely.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "Cannot open file \"" + (lonely.parent_path() / "ieCore.dll").string() + "\"")) << r.err;
}

// Three kinds of input that cannot be read: a text file, a name that does not exist, and a
// symbolic link whose target was never made.
TEST(Imgconv, InputsThatAreNoImagesAreReportedAndCount) {
  Sandbox box;
  std::ofstream(box.work() / "notes.txt") << "hello";
  // The link points at deleted.jpg, which is never created, so the test expects the dangling link
  // to be reported in the same words as a missing file.
  fs::create_symlink(box.work() / "deleted.jpg", box.work() / "dangling.jpg");
  Result r = box.Run("notes.txt nothere.png dangling.jpg --to png");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "imgconv: unsupported input type: notes.txt")) << r.err;
  EXPECT_TRUE(Has(r.err, "imgconv: no such file or folder: nothere.png")) << r.err;
  EXPECT_TRUE(Has(r.err, "imgconv: no such file or folder: dangling.jpg")) << r.err;
  // Snapshot keeps regular files only, and is_regular_file follows the dangling link and finds
  // nothing, so the count of 1 is notes.txt alone.
  EXPECT_EQ(Snapshot(box.work()).size(), 1u);  // nothing written
}

// "file" is a regular file, so no folder can be made beneath it and the output folder file/sub
// cannot exist.
TEST(Imgconv, OutputFolderThatCannotBeMade) {
  Sandbox box;
  // REQUIRE_CODEC expands to an if whose GTEST_SKIP returns from the test body, so it has to come
  // before anything that needs a JPEG reader.
  REQUIRE_CODEC(ioJPEG, "JPEG");
  MakeJpeg(box.work() / "a.jpg", 8, 8, 1);
  std::ofstream(box.work() / "file") << "x";
  Result r = box.Run("--out file/sub a.jpg");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "Fail to create directory! Please check if output folder have the right format.")) << r.err;
}

// The settings file sits in the sandbox's XDG_CONFIG_HOME, which Sandbox::Run passes to imgconv,
// so its values become the defaults of a run that gives no flags.
TEST(Imgconv, DesktopSettingsGiveTheDefaultsAndFlagsWin) {
  Sandbox box;
  REQUIRE_CODEC(ioJPEG, "JPEG");
  MakeJpeg(box.work() / "a.jpg", 8, 8, 1);
  const fs::path folder = box.home() / ".config" / "Korvanto Image Converter";
  fs::create_directories(folder);
  std::ofstream(folder / "korvantoimageconverterSystem.dat")
      << "[System]\nOutputSameAsInput=0\nOutputFolder=" << (box.root() / "fromini").string() << "\nOutputFormat=5\n";
  // With no --to, the type comes from OutputFormat=5, which the expectation ties to .pcx output in
  // the folder the settings name.
  Result r = box.Run("a.jpg");
  EXPECT_TRUE(Has(r.out, "Writing " + (box.root() / "fromini" / "a.pcx").string() + " ...")) << r.out;
  // --to and --same-folder override OutputFormat and OutputFolder, so the output lands in the work
  // folder as a.tga.
  r = box.Run("--to tga --same-folder a.jpg");
  EXPECT_TRUE(Has(r.out, "Writing " + (box.work() / "a.tga").string() + " ...")) << r.out;
  // A --settings file that does not exist is a command-line error with status 2, not a failure of
  // one file.
  r = box.Run("--settings " + Shell((box.root() / "none.ini").string()) + " a.jpg");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "--settings: no such file")) << r.err;
}

// Good, corrupt, mislabelled, unreadable and non-image files side by side: each good one is
// converted, each bad one is reported, and the sources stay as they were.
TEST(Imgconv, BatchWithBrokenFilesConvertsEveryGoodOne) {
  Sandbox box;
  REQUIRE_CODEC(ioJPEG, "JPEG");
  const fs::path in = box.work() / "in";
  fs::create_directories(in / "deeper");
  // The seed is the fifth character of each name: '1' for good1.jpg, 'e' for deeper/good2.jpg and
  // '3' for good3.jpeg, so each of the three has different pixels.
  for (const char* name : {"good1.jpg", "deeper/good2.jpg", "good3.jpeg"}) MakeJpeg(in / name, 40, 30, int(name[4]));
  // Twelve bytes: four bytes of JPEG markers and the eight characters " garbage". The length is
  // given because the literal holds bytes above 0x7F.
  std::ofstream(in / "corrupt.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 garbage", 12);
  std::ofstream(in / "mislabelled.jpg", std::ios::binary) << "GIF89a not really";
  MakeJpeg(in / "locked.jpg", 16, 16, 9);
  // Removing every permission bit only makes the file unreadable to its owner when the run is not
  // root; the asUser flag below covers runs as root.
  fs::permissions(in / "locked.jpg", fs::perms::none);
  std::ofstream(in / "readme.txt") << "skipped by the folder search";
  const auto before = Snapshot(in);

  // "../out" is resolved from the work folder, so outputs land in the sandbox root's out folder;
  // vanished.jpg is a name with no file behind it.
  Result r = box.Run("--out ../out --to jpg --jobs 2 in vanished.jpg", true);
  // The owner gets read and write back as soon as imgconv has finished.
  fs::permissions(in / "locked.jpg", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Snapshot(in), before);  // sources untouched
  std::vector<std::string> outputs;
  for (auto& [name, bytes] : Snapshot(box.root() / "out")) outputs.push_back(name);
  // Only the three good files appear, each whole: good2.jpg is written at the top of out and not
  // under deeper, and good3.jpeg takes the .jpg extension.
  EXPECT_EQ(outputs, (std::vector<std::string>{"good1.jpg", "good2.jpg", "good3.jpg"}));  // nothing partial
  EXPECT_TRUE(Has(r.err, "no such file or folder: vanished.jpg")) << r.err;
  EXPECT_TRUE(Has(r.out, "Error reading corrupt.jpg ...\n\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Error reading mislabelled.jpg ...\n\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Cannot open file \"" + (in / "locked.jpg").string() + "\".")) << r.out;
  // The readme is never mentioned, because the folder search skips files that are not images.
  EXPECT_FALSE(Has(r.out, "readme.txt"));
}

// Forty inputs spread over two folders, where fifteen names occur in both, are converted once with
// one worker and once with two; both runs must write the same names and bytes.
TEST(Imgconv, ParallelRunGivesTheSameFilesAsOneByOne) {
  REQUIRE_CODEC(ioJPEG, "JPEG");
  Sandbox box;
  const fs::path in = box.work() / "in";
  // i and i + 25 share a name but differ in parity, so they go to different folders: i = 3 gives
  // a/photo3.jpg and i = 28 gives b/photo3.jpg. The width 48 + i makes every picture distinct.
  for (int i = 0; i < 40; ++i) {
    const fs::path sub = in / (i % 2 ? "a" : "b");
    fs::create_directories(sub);
    MakeJpeg(sub / ("photo" + std::to_string(i % 25) + ".jpg"), 48 + i, 32, i);
  }
  // results[0] is the run with one worker and results[1] the run with two.
  std::map<std::string, std::string> results[2];
  for (int pass = 0; pass < 2; ++pass) {
    const std::string out = "out" + std::to_string(pass);
    Result r = box.Run("--to jpg --quality 80 --out " + out + " --jobs " + (pass ? "2" : "1") + " in");
    ASSERT_EQ(r.status, 0) << r.err;
    results[pass] = Snapshot(box.work() / out);
  }
  EXPECT_EQ(results[0].size(), 40u);
  // Both photo3.jpg files end up in one output folder, so one of them gets the "(1)" name.
  EXPECT_TRUE(results[0].count("photo3(1).jpg"));  // same names from both subfolders are numbered
  // Equal maps mean that even which duplicate gets the "(1)" is the same with two workers as with
  // one.
  EXPECT_EQ(results[0], results[1]);
}

TEST(Imgconv, EveryReadableFormatIsTaken) {
  REQUIRE_CODEC(ioGIF, "GIF");
  REQUIRE_CODEC(ioPSD, "PSD");
  REQUIRE_CODEC(ioDCX, "DCX");
  // This test needs a PNG writer rather than a reader, so the macro, which checks Read, does not
  // fit here.
  if (!FindCodec(ioPNG) || !FindCodec(ioPNG)->Write) GTEST_SKIP() << "no PNG writer in this build";
  Sandbox box;
  const fs::path corpus = testutil::CorpusDir();
  fs::copy_file(corpus / "gif" / "GIF.gif", box.work() / "a.gif");
  fs::copy_file(corpus / "psd" / "1layer.psd", box.work() / "b.psd");
  fs::copy_file(corpus / "dcx" / "hopper.dcx", box.work() / "c.dcx");
  // Without --out, and with the empty settings folder, each output is expected beside its source.
  Result r = box.Run("a.gif b.psd c.dcx --to png");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* out : {"a.png", "b.png", "c.png"}) EXPECT_TRUE(fs::exists(box.work() / out)) << out;

  fs::create_directories(box.work() / "gifs" / "more");
  fs::copy_file(corpus / "gif" / "all-blues.gif", box.work() / "gifs" / "blues.gif");
  fs::copy_file(corpus / "gif" / "all-greens.gif", box.work() / "gifs" / "more" / "greens.gif");
  // A folder argument is searched into its subfolders, and here each output lands beside its
  // source: more/greens.gif gives more/greens.png.
  r = box.Run("gifs --to png");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(box.work() / "gifs" / "blues.png"));
  EXPECT_TRUE(fs::exists(box.work() / "gifs" / "more" / "greens.png"));
}

// --quiet silences the log and the bar, never the failures: one line each on standard error, with
// the file and the reason, so that a script knows what to look at.
TEST(Imgconv, QuietPrintsOnlyFailures) {
  REQUIRE_CODEC(ioJPEG, "JPEG");
  Sandbox box;
  MakeJpeg(box.work() / "a.jpg", 8, 8, 1);
  // A successful quiet run leaves both streams empty.
  Result r = box.Run("--quiet a.jpg");
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());

  // A real PNG signature followed by text, so the file is taken as a PNG and then fails while it
  // is decoded.
  std::ofstream(box.work() / "broken.png") << "\x89PNG\r\n\x1a\n not really";
  Result failed = box.Run("--quiet --to png --out o a.jpg broken.png");
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.empty()) << failed.out;
  // Exact equality: the one failure gives exactly one line, holding the full path and the reason.
  EXPECT_EQ(failed.err, "imgconv: " + (box.work() / "broken.png").string() +
                            ": Error reading broken.png: the file is damaged, cut short or not an image of a type the "
                            "library reads\n");
  // Without --quiet the same line comes on standard error beside the log and the summary.
  Result loud = box.Run("--to png --out o2 a.jpg broken.png");
  EXPECT_TRUE(Has(loud.err, "imgconv: " + (box.work() / "broken.png").string() + ": Error reading")) << loud.err;
  EXPECT_TRUE(Has(loud.out, "\nSummary: 1 file written, 1 failed, 0 skipped in ")) << loud.out;
}

// A disk that fills up: every output is either whole or absent, and the log, the JSON log and standard
// error say why the others failed.
TEST(Imgconv, FullDiskGivesTheReasonAndLeavesNothingPartial) {
  // mount needs root, so the test skips for other users rather than failing.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Sandbox box;
  const fs::path disk = box.root() / "disk";
  fs::create_directories(disk);
  // A 2 MB tmpfs stands for a disk that fills during the run.
  if (testutil::Run("mount -t tmpfs -o size=2m tmpfs " + Shell(disk.string()) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // The destructor runs on every way out of the test, including an ASSERT that returns early, so
  // the tmpfs is always unmounted before the sandbox is deleted.
  struct Unmount {
    std::string path;
    ~Unmount() { testutil::Run("umount " + Shell(path)); }
  } unmount{disk.string()};
  // Noise compresses badly: 20 PNGs of about 300 KB each cannot all fit in 2 MB.
  const fs::path in = box.work() / "in";
  fs::create_directories(in);
  {
    std::string ppm = "P6\n320 320\n255\n";
    uint32_t x = 12345;
    // Each byte is the top eight bits of a linear congruential generator, whose high bits vary far
    // more than its low ones. A 320x320 RGB picture is 307200 bytes, and with --png-level 0 twenty
    // of them need about 6 MB.
    for (int i = 0; i < 320 * 320 * 3; ++i) ppm += char((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream(in / "noise.ppm", std::ios::binary) << ppm;
  }
  // The twenty copies are made and then the seed file is removed, so exactly 20 inputs are left
  // and the summary arithmetic below holds.
  for (int i = 0; i < 20; ++i) fs::copy_file(in / "noise.ppm", in / ("n" + std::to_string(i) + ".ppm"));
  fs::remove(in / "noise.ppm");
  Result human = box.Run("--to png --png-level 0 --jobs 2 --out " + Shell(disk.string()) + " in");
  EXPECT_EQ(human.status, 1);
  EXPECT_TRUE(Has(human.out, "Error writing file ...\nNo space left on device ...\n")) << human.out;
  EXPECT_TRUE(Has(human.err, ": Error writing file: No space left on device")) << human.err;
  int whole = 0;
  for (auto& e : fs::directory_iterator(disk)) {
    const std::string name = e.path().filename().string();
    // A name starting with '.' would be a leftover temporary file.
    EXPECT_NE(name.front(), '.') << "a temporary stayed: " << name;
    // pngtopnm fails on a cut-short PNG, so every file that is left must decode completely.
    EXPECT_EQ(testutil::Run("pngtopnm " + Shell(e.path().string()) + " > /dev/null 2>&1"), 0) << name << " is cut short";
    ++whole;
  }
  EXPECT_GT(whole, 0);
  // Between 1 and 19 outputs fit, so the disk filled part of the way through the run.
  EXPECT_LT(whole, 20);
  // The summary must count every file that is left as written and every missing one as failed:
  // with 6 whole files it reads "6 files written, 14 failed".
  EXPECT_TRUE(Has(human.out, "Summary: " + std::to_string(whole) + " files written, " + std::to_string(20 - whole) +
                                 " failed, 0 skipped in "))
      << human.out;

  // The second run writes into a subfolder of the disk that is already full, and only its JSON
  // error text is checked.
  Result json = box.Run("--to png --png-level 0 --log-format json --out " + Shell((disk / "more").string()) + " in");
  EXPECT_TRUE(Has(json.out, "\"error\":\"Error writing file: No space left on device\"")) << json.out;
}

// Ctrl+C or a SIGTERM from a scheduler stops the run: exit status 130, the files finished before the
// stop complete and counted in the last log line, nothing half-written and no temporary left behind.
TEST(Imgconv, StopSignalEndsTheRunCleanly) {
  REQUIRE_CODEC(ioJPEG, "JPEG");
  Sandbox box;
  const fs::path in = box.work() / "in";
  fs::create_directories(in);
  // One seed plus 40 copies gives 41 inputs, which is why fewer than 41 outputs are expected. A
  // 1200x900 picture at --png-level 9 takes long enough for the stop to arrive in the middle of
  // the run.
  MakeJpeg(in / "seed.jpg", 1200, 900, 1);
  for (int i = 0; i < 40; ++i) fs::copy_file(in / "seed.jpg", in / ("p" + std::to_string(i) + ".jpg"));
  // Started in the background and stopped the moment its log reports the first file written.
  const std::string script =
      "mkfifo log.fifo; " + Shell(Sandbox::Imgconv()) +
      " --to png --png-level 9 --jobs 2 --out out in > log.fifo 2>err.txt & pid=$!; "
      "stopped=; while IFS= read -r line; do printf '%s\\n' \"$line\" >> log.txt; "
      "case $line in 'File written'*) [ -n \"$stopped\" ] || { kill -TERM $pid; stopped=1; };; esac; "
      "done < log.fifo; wait $pid; echo $? > status.txt";
  // The script starts imgconv in the background with its log going to a FIFO, copies each line to
  // log.txt, and sends SIGTERM once, on the first "File written" line. It keeps reading until
  // imgconv closes the FIFO, and then wait hands over imgconv's exit status. HOME alone is set;
  // with no XDG_CONFIG_HOME, the XDG default is $HOME/.config, the same folder Sandbox::Run
  // passes.
  ASSERT_EQ(testutil::Run("cd " + Shell(box.work().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                          Shell(box.home().string()) + " bash -c " + Shell(script)),
            0);
  // 130 is the exit status expected of a run stopped by a signal.
  EXPECT_EQ(ReadBytes(box.work() / "status.txt"), "130\n");
  int pngs = 0;
  for (auto& e : fs::directory_iterator(box.work() / "out")) {
    const std::string name = e.path().filename().string();
    // ".part-" names and names starting with a dot would be half-written outputs.
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    EXPECT_EQ(name.front() == '.', false) << name;
    ++pngs;
    EXPECT_EQ(testutil::Run("pngtopnm " + Shell(e.path().string()) + " > /dev/null 2>&1"), 0) << name;
  }
  EXPECT_GT(pngs, 0);
  EXPECT_LT(pngs, 41);
  const std::string log = ReadBytes(box.work() / "log.txt");
  // Singular and plural are chosen here to match the log's wording, so that one finished file
  // reads "1 file was".
  const std::string cancelled = "Conversion cancelled: " + std::to_string(pngs) +
                                (pngs == 1 ? " file was" : " files were") + " converted before the stop ...\n";
  const std::string summary = "Summary: " + std::to_string(pngs) + (pngs == 1 ? " file" : " files") + " written, 0 failed, 0 skipped in ";
  // rfind finds the last cancellation line, so an earlier line with the same text could not
  // satisfy the checks below.
  const size_t at = log.rfind(cancelled);
  ASSERT_NE(at, std::string::npos) << log;
  // The summary must start right after the cancellation line and give the same count of files.
  EXPECT_EQ(log.substr(at + cancelled.size(), summary.size()), summary) << log;
  EXPECT_EQ(log.back(), '\n');
  // The first newline after the summary is the log's final byte, so nothing follows the summary
  // line.
  EXPECT_EQ(log.find('\n', at + cancelled.size()), log.size() - 1) << "the summary is the last line:\n" << log;
}

// The files a plain run writes do not change from one version to the next unless a change means
// them to: one checksum per output type and effect over every sample, taken from the build before
// the speed and memory work on large photos.
TEST(Imgconv, OutputsAreByteIdenticalToEarlierVersions) {
  // Each case converts the whole samples folder with one worker and compares the count of files
  // and one checksum over all names and bytes against a fixed value.
  REQUIRE_CODEC(ioJPEG, "JPEG");
  struct Case {
    const char* flags;
    uint64_t checksum;
    size_t files;
  };
  // The checksum covers file names as well as contents, so a renamed output changes it just as a
  // changed byte does.
  const Case cases[] = {
      {"--to png", 0x019c49858d7dc03bu, 8},
      {"--to png --png-level 6 --resize 50% --filter Lanczos3", 0xe174beacffaf749eu, 8},
      {"--to jpg --quality 90", 0x240685c7b611e5a3u, 8},
      {"--to jpg --resize 300% --filter Bicubic --rotate 90", 0xf2c3c5c426196d8bu, 8},
      {"--to tif --tiff lzw --resize 400%", 0x80e471b0c8be437du, 8},
      {"--to gif --colors 256 --resize 300%", 0x6d92b1b5b8a348d5u, 8},
      {"--to bmp --colors 256", 0x2305a8923a751cc5u, 8},
      {"--to tif --flip hv", 0x32852eb4b8db9ea1u, 8},
  };
  Sandbox box;
  const std::string samples = Shell((testutil::SourceDir() / "samples").string());
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = box.root() / ("out" + std::to_string(n++));
    // One worker, so the order of work cannot vary between runs.
    Result r = box.Run("--quiet --jobs 1 --out " + Shell(out.string()) + " " + c.flags + " " + samples);
    ASSERT_EQ(r.status, 0) << c.flags << "\n" << r.err;
    const auto files = Snapshot(out);
    std::string names;
    // The names are only collected for the failure message.
    for (const auto& f : files) names += f.first + " ";
    EXPECT_EQ(files.size(), c.files) << c.flags;
    EXPECT_EQ(Checksum(files), c.checksum) << c.flags << ": " << names;
  }
}

// Large images are resampled in bands of rows: the files come out as they did when the whole
// intermediate image was held (checksums from the build before bands). The photo's intermediate
// rows take three bands; the deep gray one fits in one.
TEST(Imgconv, BandedResamplingWritesTheSameBytes) {
  // A colour picture of 4000x3000 (36 MB of samples) and a 16-bit grey picture of 2600x2000 are
  // written into the input folder, and each case converts both.
  Sandbox box;
  const fs::path in = box.work() / "in";
  fs::create_directories(in);
  {
    std::ofstream f(in / "big.ppm", std::ios::binary);
    f << "P6\n4000 3000\n255\n";
    std::vector<char> row(4000 * 3);
    for (uint32_t y = 0; y < 3000; ++y) {
      for (uint32_t x = 0; x < 4000; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          // The hash of the coordinates, cut to 0..15, adds an irregular term, so that
          // neighbouring samples differ by more than a smooth gradient would.
          const uint32_t n = (((x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u)) >> 13) & 15;
          // The sum wraps at 256 through the mask, so the bytes cycle across the picture.
          row[3 * x + c] = char((x * 7 + y * 3 + c * 50 + ((x * y) >> 7) + n) & 255);
        }
      f.write(row.data(), std::streamsize(row.size()));
    }
  }
  {
    std::ofstream f(in / "deep.pgm", std::ios::binary);
    // With a maximum value of 65535 each PGM sample takes two bytes, the high byte first as the
    // PNM format requires, which the next lines write.
    f << "P5\n2600 2000\n65535\n";
    std::vector<char> row(2600 * 2);
    for (uint32_t y = 0; y < 2000; ++y) {
      for (uint32_t x = 0; x < 2600; ++x) {
        const uint32_t n = (((x * 73856093u) ^ (y * 19349663u)) >> 13) & 255;
        const uint32_t v = (x * 13 + y * 29 + ((x * y) >> 5) + n * 7) & 0xFFFF;
        row[2 * x] = char(v >> 8);
        row[2 * x + 1] = char(v & 255);
      }
      f.write(row.data(), std::streamsize(row.size()));
    }
  }
  struct Case {
    const char* flags;
    uint64_t checksum;
  };
  // Each case is a different filter or size; BMP output stores the resampled pixels without any
  // further coding.
  const Case cases[] = {
      {"--to bmp --resize 50% --filter Lanczos3", 0xcd121e814a87401du},
      {"--to bmp --resize 1333x1000 --filter Mitchell", 0x836f6f6fecf8cb0bu},
      {"--to bmp --resize 37% --filter FastLinear", 0xcc478c30da5c60f9u},
      {"--to bmp --resize 45% --filter Hermite", 0x8a718f377577461eu},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = box.root() / ("out" + std::to_string(n++));
    // The input is the folder, so each checksum covers both outputs.
    Result r = box.Run("--quiet --jobs 1 --out " + Shell(out.string()) + " " + c.flags + " in");
    ASSERT_EQ(r.status, 0) << c.flags << "\n" << r.err;
    EXPECT_EQ(Checksum(Snapshot(out)), c.checksum) << c.flags;
  }
}

TEST(Imgconv, LaterOutputTypesAndMetadataFlags) {
  // Both tools are needed to check the WebP output and the tags it carries.
  if (!testutil::HaveTool("exiftool") || !testutil::HaveTool("webpinfo")) GTEST_SKIP() << "exiftool or webp tools missing";
  Sandbox box;
  MakeJpeg(box.work() / "a.jpg", 40, 30, 3);
  // exiftool -s3 prints only the tag's value and a newline, and nothing at all when the tag is
  // absent, so an empty string means the tag was not carried.
  auto tag = [&](const std::string& file, const std::string& name) {
    std::string out;
    testutil::Run("exiftool -s3 -" + name + " " + Shell((box.work() / file).string()), &out);
    return out;
  };
  // The source JPEG is given a Make tag and a GPS position, so each output can show which of the
  // two it kept.
  ASSERT_EQ(testutil::Run("exiftool -q -q -overwrite_original -Make=Kamera -GPSLatitude=1 -GPSLatitudeRef=N " +
                          Shell((box.work() / "a.jpg").string())),
            0);

  Result formats = box.Run("--list-formats");
  // These lines are expected in the format table, besides those of the older types.
  for (const char* line : {"1001  yes   yes    WebP Image", "JPEG XL", "tga webp jxl"})
    EXPECT_TRUE(Has(formats.out, line)) << line << "\n" << formats.out;

  // The WebP is expected to keep Make while --strip-gps removes the position.
  Result webp = box.Run("--to webp --quality 60 --strip-gps a.jpg");
  EXPECT_EQ(webp.status, 0) << webp.err;
  EXPECT_TRUE(Has(webp.out, "WebP Quality: 60 ...")) << webp.out;
  EXPECT_EQ(testutil::Run("webpinfo -quiet " + Shell((box.work() / "a.webp").string())), 0);
  EXPECT_EQ(tag("a.webp", "Make"), "Kamera\n");
  EXPECT_EQ(tag("a.webp", "GPSLatitudeRef"), "");

  // --jxl-lossless appears in the log line, and the expectation shows that without a metadata flag
  // nothing is carried.
  Result jxl = box.Run("--to jxl --jxl-lossless a.jpg");
  EXPECT_EQ(jxl.status, 0) << jxl.err;
  EXPECT_TRUE(Has(jxl.out, "JPEG XL Compression: lossless ...")) << jxl.out;
  EXPECT_EQ(tag("a.jxl", "Make"), "") << "nothing carried unless asked";

  // "../keep.ini" is resolved from the work folder, so it reaches the file in the sandbox root.
  std::ofstream(box.root() / "keep.ini") << "[System]\nKeepMetadata=1\n";
  Result kept = box.Run("--settings ../keep.ini --to png a.jpg");
  // With KeepMetadata=1 from the settings, the GPS position is kept, and exiftool prints its
  // reference as "North".
  EXPECT_EQ(tag("a.png", "GPSLatitudeRef"), "North\n") << kept.err;
  // --no-keep-metadata overrides the settings file; --overwrite is needed because a.png is already
  // there from the run before.
  Result dropped = box.Run("--settings ../keep.ini --no-keep-metadata --overwrite --to png a.jpg");
  EXPECT_EQ(tag("a.png", "Make"), "") << dropped.err;

  // Whether AVIF can be written depends on the build: either a file is written, or a usage error
  // with status 2 says the type cannot be written.
  Result avif = box.Run("--to avif a.jpg");
  if (FindCodec(ioAVIF) && FindCodec(ioAVIF)->Write) {
    EXPECT_EQ(avif.status, 0) << avif.err;
    EXPECT_TRUE(fs::exists(box.work() / "a.avif"));
  } else {
    EXPECT_EQ(avif.status, 2);
    EXPECT_TRUE(Has(avif.err, "cannot write .avif files here")) << avif.err;
  }
}

// Stored whole, a JPEG comes back from the JPEG XL file byte for byte, in a run with several workers
// as in one with one: the check that the pixels are unchanged cannot depend on the image handed over.
TEST(Imgconv, JpegStoredWholeInJpegXlComesBackIdentical) {
  // djxl rebuilds the JPEG from the JPEG XL file, so it is required.
  if (!testutil::HaveTool("djxl")) GTEST_SKIP() << "djxl missing";
  Sandbox box;
  const std::pair<int, int> sizes[] = {{8, 8}, {333, 217}, {1024, 768}};
  // Three sizes, from a single 8x8 block upward, each seeded with its own width.
  for (const auto& [w, h] : sizes) MakeJpeg(box.work() / ("p" + std::to_string(w) + ".jpg"), w, h, w);
  for (const char* jobs : {"--jobs 1", "--jobs 2"}) {
    // jobs[7] is the digit in "--jobs 1" or "--jobs 2", so the outputs go to out1 and out2.
    const std::string out = std::string("out") + jobs[7];
    Result r = box.Run(std::string("--quiet --to jxl --jxl-from-jpeg ") + jobs + " --out " + out + " p8.jpg p333.jpg p1024.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [w, h] : sizes) {
      const std::string name = "p" + std::to_string(w);
      const fs::path jxl = box.work() / out / (name + ".jxl"), back = box.work() / out / (name + "-back.jpg");
      ASSERT_EQ(testutil::Run("djxl " + Shell(jxl.string()) + " " + Shell(back.string()) + " >/dev/null 2>&1"), 0)
          << jobs << " " << name;
      // The rebuilt JPEG must equal the source byte for byte, with one worker and with two.
      EXPECT_EQ(ReadBytes(back), ReadBytes(box.work() / (name + ".jpg"))) << jobs << " " << name;
    }
  }
  // Changed pixels are encoded as pixels: the original JPEG cannot come back.
  Result flipped = box.Run("--quiet --to jxl --jxl-from-jpeg --flip h --out flipped p333.jpg");
  ASSERT_EQ(flipped.status, 0) << flipped.err;
  const fs::path back = box.work() / "flipped" / "back.jpg";
  testutil::Run("djxl " + Shell((box.work() / "flipped" / "p333.jxl").string()) + " " + Shell(back.string()) +
                " >/dev/null 2>&1");
  EXPECT_NE(ReadBytes(back), ReadBytes(box.work() / "p333.jpg"));
}

// The lossless size switches on the sample files: the plain outputs' pixels in fewer bytes. PNG:
// the same RGBA through PIL, a photograph left byte for byte; JPEG: the same coefficients (the
// reference transcoder recodes both files to identical bytes), and no larger than jpegoptim makes
// the plain files.
TEST(Imgconv, OptimisedOutputsHoldThePlainPixels) {
  // jpegtran normalises the coding of each JPEG and jpegoptim gives the sizes to beat.
  if (!testutil::HaveTool("jpegtran") || !testutil::HaveTool("jpegoptim")) GTEST_SKIP() << "jpegtran or jpegoptim missing";
  Sandbox box;
  const std::string samples = Shell((testutil::SourceDir() / "samples").string());
  // Converts the samples into work/out with the flags and returns that folder's files by relative
  // name.
  auto convert = [&](const std::string& out, const std::string& flags) {
    Result r = box.Run("--quiet --out " + out + " " + flags + " " + samples);
    EXPECT_EQ(r.status, 0) << flags << "\n" << r.err;
    return Snapshot(box.work() / out);
  };
  const auto plainPng = convert("png", "--to png --png-filter adaptive");
  const auto reduced = convert("png-reduced", "--to png --png-filter adaptive --png-reduce");
  ASSERT_EQ(reduced.size(), plainPng.size());
  std::set<int> types;
  for (const auto& [name, bytes] : plainPng) {
    // at throws if the reduced run lacks a name the plain one has, which fails the test there.
    const std::string& small = reduced.at(name);
    EXPECT_LE(small.size(), bytes.size()) << name;
    // Byte 25 of a PNG is the colour type in IHDR: 8 bytes of signature, 4 of length, 4 of chunk
    // type, 4 of width, 4 of height and 1 of bit depth come first.
    if (small.size() > 25) types.insert(small[25]);
    // The Python program exits with True, that is status 1, when the two files' RGBA bytes differ,
    // so status 0 means the same pixels.
    Result same = box.Script("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                             "a, b = (Image.open(f).convert('RGBA').tobytes() for f in sys.argv[1:]); "
                             "sys.exit(a != b)\" " +
                             Shell("png/" + name) + " " + Shell("png-reduced/" + name));
    EXPECT_EQ(same.status, 0) << name << same.err;
  }
  // A photograph has too many colours for any reduction, so the reduced file must equal the plain
  // one exactly.
  EXPECT_EQ(reduced.at("sunset.png"), plainPng.at("sunset.png")) << "a photograph has nothing to reduce";
  // PNG colour types 0, 2 and 3 are grey, RGB and palette, and all three must occur among the
  // reduced outputs.
  EXPECT_EQ(types, (std::set<int>{0, 2, 3})) << "grey, RGB and palette outputs";

  const auto plainJpeg = convert("jpg", "--to jpg --quality 90");
  const auto optimised = convert("jpg-optimised", "--to jpg --quality 90 --jpeg-optimize");
  const auto progressive = convert("jpg-progressive", "--to jpg --quality 90 --jpeg-progressive");
  ASSERT_EQ(optimised.size(), plainJpeg.size());
  ASSERT_EQ(progressive.size(), plainJpeg.size());
  for (const auto& [name, bytes] : plainJpeg) {
    SCOPED_TRACE(name);
    // jpegtran recodes each of the three variants the same way; sort -u leaves one line for each
    // distinct md5, so "1" means all three hold the same coefficients.
    Result recoded = box.Script("for d in jpg jpg-optimised jpg-progressive; do jpegtran -copy none -optimize \"$d\"/" +
                                Shell(name) + " | md5sum; done | sort -u | wc -l");
    EXPECT_EQ(recoded.out, "1\n") << recoded.err;
    // Both switches must make each file strictly smaller than the plain one.
    EXPECT_LT(optimised.at(name).size(), bytes.size());
    EXPECT_LT(progressive.at(name).size(), bytes.size());
    // jpegoptim works on copies named n.jpg and p.jpg in the work folder, and stat prints their
    // two sizes in that order, which the stream below reads back.
    Result peer = box.Script("cp jpg/" + Shell(name) + " n.jpg && cp jpg/" + Shell(name) +
                             " p.jpg && jpegoptim -q --all-normal n.jpg && jpegoptim -q --all-progressive p.jpg && "
                             "stat -c %s n.jpg p.jpg");
    std::istringstream sizes(peer.out);
    size_t normal = 0, prog = 0;
    ASSERT_TRUE(sizes >> normal >> prog) << peer.err;
    // The optimised files may not be larger than jpegoptim's results from the same plain files.
    EXPECT_LE(optimised.at(name).size(), normal);
    EXPECT_LE(progressive.at(name).size(), prog);
  }
}

// A reduced output keeps what --keep-metadata carries: the EXIF, and an RGB colour profile, which
// makes a grey picture a palette rather than grey (a grey PNG cannot hold an RGB profile).
TEST(Imgconv, ReducedPngKeepsTheMetadata) {
  // The sRGB profile that ships with Ghostscript supplies the RGB colour profile; without it the
  // test skips.
  const std::string profile = "/usr/share/color/icc/ghostscript/srgb.icc";
  if (!testutil::HaveTool("exiftool") || !fs::exists(profile)) GTEST_SKIP() << "exiftool or the sRGB profile missing";
  Sandbox box;
  {
    // Every pixel has R = G = B = (x + y) & 255 in a colour file, and 256x192 is large enough that
    // the output is more than a tiny picture.
    std::string ppm = "P6\n256 192\n255\n";  // grey pixels in a colour file, beyond the small pictures
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 256; ++x) ppm.append(3, char((x + y) & 255));
    std::ofstream(box.work() / "g.ppm", std::ios::binary) << ppm;
  }
  // cjpeg writes a colour JPEG, and exiftool then adds the Make tag and embeds the profile.
  ASSERT_EQ(box.Script("cjpeg -quality 90 g.ppm > g.jpg && exiftool -q -q -overwrite_original -Make=Kamera "
                       "'-ICC_Profile<=" + profile + "' g.jpg").status, 0);
  auto run = [&](const std::string& out, const std::string& flags) {
    Result r = box.Run("--quiet --to png --png-filter adaptive --out " + out + " " + flags + " g.jpg");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string png = ReadBytes(box.work() / out / "g.png");
    // Returns the colour type byte of the output, or -1 when the file is too short to hold it.
    return png.size() > 25 ? int(png[25]) : -1;
  };
  // Without reduction the grey-valued colour JPEG comes out as RGB, type 2; reduced with the
  // profile kept it is a palette, type 3; reduced with no profile it is grey, type 0.
  EXPECT_EQ(run("plain", "--keep-metadata"), 2);
  EXPECT_EQ(run("reduced", "--keep-metadata --png-reduce"), 3);
  EXPECT_EQ(run("bare", "--png-reduce"), 0) << "grey without the profile";
  auto tags = [&](const std::string& dir) { return box.Script("exiftool -s3 -Make -ProfileDescription " + dir + "/g.png").out; };
  // exiftool prints the Make and then the profile's description, one line each.
  EXPECT_EQ(tags("plain"), "Kamera\nArtifex Software sRGB ICC Profile\n");
  // Reduction may change how the pixels are stored, but the tags must stay the same.
  EXPECT_EQ(tags("reduced"), tags("plain"));
  // The same RGBA comparison as before checks that the palette output holds the plain output's
  // pixels.
  Result same = box.Script("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "a, b = (Image.open(f).convert('RGBA').tobytes() for f in sys.argv[1:]); "
                           "sys.exit(a != b)\" plain/g.png reduced/g.png");
  EXPECT_EQ(same.status, 0) << same.err;
}
