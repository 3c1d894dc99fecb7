/*
 * Tests the path and naming helpers. The main subject is MakeOutputFileName, which builds an
 * output path from a source path, a new extension and the settings. It numbers past names already
 * taken unless overwriting, can keep a subfolder tree that is held below the output folder, and
 * gives up with ENoOutputName after kMaxOutputNumber tries. Smaller helpers are covered too:
 * extensions and separators, color-count text, readable extensions, comma-tolerant integer
 * parsing, XDG-based shell folders, nested busy cursors and the folder picker hook. Tests that
 * change process-wide state (environment variables, handlers) put it back before they end, either
 * through ScopedEnv destructors or by resetting the handler to nullptr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/paths.h"
#include "engine/shell.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Creates or truncates the file with one byte, so it exists on disk and counts as a taken name.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Settings that write next to the source; overwrite decides whether an existing output name is
// reused instead of numbered.
TAppSettings SameFolder(bool overwrite = false) {
  TAppSettings s;
  s.OutputSameAsInput = true;
  s.OverwriteFile = overwrite;
  return s;
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // Saves the previous value before changing it so the destructor can restore it; a nullopt value
  // unsets the variable, and if it was unset before, the destructor unsets it again.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Holds only the pointer, so the name must outlive the object; every caller here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// photo.jpg and photo(1).jpg both exist, so the first free number is 2; with overwrite the plain
// name comes back even though it exists.
TEST(OutputName, NumbersPastTakenNamesUnlessOverwriting) {
  testutil::TempDir dir;
  const std::string in = AddTrailingBackslash(dir.path().string());
  Touch(in + "photo.jpg");
  Touch(in + "photo(1).jpg");
  EXPECT_EQ(MakeOutputFileName(in + "photo.png", ".jpg", SameFolder()), in + "photo(2).jpg");
  EXPECT_EQ(MakeOutputFileName(in + "photo.png", ".jpg", SameFolder(true)), in + "photo.jpg");
  // The source's own extension goes whatever its case; a folder does not take a name.
  fs::create_directory(in + "shot.jpg");
  EXPECT_EQ(MakeOutputFileName(in + "shot.JPG", ".jpg", SameFolder()), in + "shot.jpg");
}

TEST(OutputName, NameShapes) {
  testutil::TempDir dir;
  const std::string in = AddTrailingBackslash(dir.path().string());
  // Only 50%.jpg exists, so only the first case collides and is numbered.
  Touch(in + "50%.jpg");
  struct Case {
    std::string source, ext, expected;
  } cases[] = {
      {in + "50%.png", ".jpg", in + "50%(1).jpg"},  // the number goes in as text
      {in + "README", ".jpg", in + "README.jpg"},
      {in + ".jpg", ".png", in + ".png"},  // a name that begins with its only dot loses all of it
      {in + "archive.tar.gz", ".bmp", in + "archive.tar.bmp"},
      {in + "dotted.dir/file", ".tga", in + "dotted.dir/file.tga"},
  };
  // Streaming the source names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(MakeOutputFileName(c.source, c.ext, SameFolder()), c.expected) << c.source;
}

TEST(OutputName, OutputFolderSetting) {
  TAppSettings s;
  s.OutputSameAsInput = false;
  s.OutputFolder = "/nonexistent-out";
  // With or without a trailing slash, the folder is joined with exactly one separator, and the
  // source's own folder is dropped.
  EXPECT_EQ(MakeOutputFileName("/in/a/photo.bmp", ".png", s), "/nonexistent-out/photo.png");
  s.OutputFolder = "/nonexistent-out/";
  EXPECT_EQ(MakeOutputFileName("/in/a/photo.bmp", ".png", s), "/nonexistent-out/photo.png");
}

// The kept tree goes below the output folder and never out of it, whatever a row claims.
TEST(OutputName, KeptFolderTree) {
  TAppSettings s;
  s.OutputSameAsInput = false;
  s.OutputFolder = "/out";
  // KeepFolderTree is still false, so the given subfolder is ignored.
  EXPECT_EQ(MakeOutputFileName("/in/2019/a.jpg", ".png", s, {}, "2019/"), "/out/a.png");  // off
  s.KeepFolderTree = true;
  // A subfolder without a trailing slash still gets one, and an empty one adds nothing. Any
  // subfolder that climbs with .. or is absolute falls back to the output folder itself, while
  // "..x/" is an ordinary name and is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"2019/", "/out/2019/a.png"}, {"2019/summer", "/out/2019/summer/a.png"}, {"", "/out/a.png"},
      {"../up/", "/out/a.png"},     {"2019/../../x/", "/out/a.png"},        {"/etc/", "/out/a.png"},
      {"..x/", "/out/..x/a.png"},
  };
  for (auto [sub, expected] : cases) EXPECT_EQ(MakeOutputFileName("/in/a.jpg", ".png", s, {}, sub), expected) << sub;
  // Writing beside the source means the subfolder is not appended again; the probe reports every
  // name free.
  s.OutputSameAsInput = true;
  EXPECT_EQ(MakeOutputFileName("/in/2019/a.jpg", ".png", s, [](const std::string&) { return false; }, "2019/"),
            "/in/2019/a.png");

  // Gives the file's folder relative to the root, with a trailing slash. "/px" is not below "/p"
  // because a match needs a separator boundary, and root "/" yields the whole folder path.
  EXPECT_EQ(SubfolderBelow("/p/2019/x/a.jpg", "/p"), "2019/x/");
  EXPECT_EQ(SubfolderBelow("/p/2019/a.jpg", "/p/"), "2019/");
  EXPECT_EQ(SubfolderBelow("/p/a.jpg", "/p"), "");
  EXPECT_EQ(SubfolderBelow("/px/a.jpg", "/p"), "");
  EXPECT_EQ(SubfolderBelow("/p/a/b.jpg", "/"), "p/a/");
}

TEST(OutputName, LastNumberThenAClearError) {
  // Counts existence probes; it is reset before the second call so the final check counts only
  // that call.
  int asked = 0;
  // Returns a probe that reports every path taken except free; free is captured by value because
  // the returned lambda outlives this call.
  auto allTakenBut = [&](const std::string& free) {
    return [&, free](const std::string& p) {
      ++asked;
      return p != free;
    };
  };
  // Only the (32767) name is free, and it is still found and returned.
  EXPECT_EQ(MakeOutputFileName("/d/p.png", ".jpg", SameFolder(), allTakenBut("/d/p(32767).jpg")), "/d/p(32767).jpg");
  asked = 0;
  try {
    // An empty free string matches no candidate, so every name is taken and the call must throw;
    // the message must contain the plain target name.
    MakeOutputFileName("/d/p.png", ".jpg", SameFolder(), allTakenBut(""));
    FAIL() << "expected ENoOutputName";
  } catch (const ENoOutputName& e) {
    EXPECT_NE(std::string(e.what()).find("/d/p.jpg"), std::string::npos) << e.what();
  }
  // One probe for the plain name plus one for each number from 1 to kMaxOutputNumber, then the
  // throw.
  EXPECT_EQ(asked, 1 + kMaxOutputNumber);
}

TEST(PathHelpers, ExtensionsAndSeparators) {
  struct Case {
    std::string path, ext, withoutExt;
  } cases[] = {
      {"/a/b/photo.JPG", ".JPG", "/a/b/photo"}, {"/a.b/photo", "", "/a.b/photo"}, {"/a/.jpg", ".jpg", "/a/"},
      {"photo.", ".", "photo"},                 {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(RemoveFileExt(c.path), c.withoutExt) << c.path;
  }
  // Despite the name, a forward slash is appended, and only when one is not already there.
  EXPECT_EQ(AddTrailingBackslash("/out"), "/out/");
  EXPECT_EQ(AddTrailingBackslash("/out/"), "/out/");
  EXPECT_EQ(AddTrailingBackslash(""), "");  // never the root folder by accident
  // The folder part keeps its trailing separator.
  EXPECT_EQ(ExtractFilePath("/a/b/c.png"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.png"), "c.png");
}

TEST(PathHelpers, ColorCountText) {
  // Depths 1 to 8 and 16 give 2 to the power of bits (16 gives 65,536 with a comma); 24 and 32
  // have word forms; 0, 48 and negative values give "Unknown".
  const std::pair<int, const char*> cases[] = {{1, "2"},      {2, "4"},       {3, "8"},          {4, "16"},
                                               {5, "32"},     {6, "64"},      {7, "128"},        {8, "256"},
                                               {16, "65,536"}, {24, "16 Million"}, {32, "32 Million"}, {0, "Unknown"},
                                               {48, "Unknown"}, {-8, "Unknown"}};
  for (auto [bits, text] : cases) EXPECT_EQ(ColorCountText(bits), text) << bits;
}

TEST(PathHelpers, ReadableExtensions) {
  // Matching ignores case but needs the leading dot and the exact extension, so "jpg" and ".jpgx"
  // fail.
  for (const char* e : {".JPEG", ".tif", ".Avi", ".j2c", ".pix"}) EXPECT_TRUE(IsSupportedImageExt(e)) << e;
  for (const char* e : {".gif", ".psd", "", "jpg", ".jpgx"}) EXPECT_FALSE(IsSupportedImageExt(e)) << e;
}

TEST(PathHelpers, ParseIntIgnoringCommas) {
  EXPECT_EQ(ParseIntIgnoringCommas("1,024"), 1024);
  EXPECT_EQ(ParseIntIgnoringCommas("-1,000,000"), -1000000);
  // The full 32-bit range is accepted; -2147483647 - 1 avoids an overflowing literal. One past the
  // maximum, stray text, decimals, a lone sign or commas, and blanks all throw instead of parsing
  // partially.
  EXPECT_EQ(ParseIntIgnoringCommas("2147483647"), 2147483647);
  EXPECT_EQ(ParseIntIgnoringCommas("-2147483648"), -2147483647 - 1);
  for (const char* bad : {"", ",", "12a", "1.5", "2147483648", "-", " "})
    EXPECT_THROW(ParseIntIgnoringCommas(bad), std::invalid_argument) << bad;
}

TEST(ShellFolders, XdgMapping) {
  testutil::TempDir dir;
  const std::string home = dir.file("home");
  fs::create_directories(home + "/cfg");
  // HOME and XDG_CONFIG_HOME point into the temp folder, so the mapping reads only files the test
  // creates.
  ScopedEnv h("HOME", home), x("XDG_CONFIG_HOME", home + "/cfg");
  EXPECT_EQ(GetShellFolder("AppData"), home + "/cfg");
  EXPECT_EQ(GetShellFolder("Personal"), home);  // no documents folder yet
  fs::create_directory(home + "/Documents");
  EXPECT_EQ(GetShellFolder("Personal"), home + "/Documents");
  // user-dirs.dirs in the config folder overrides Documents, with $HOME expanded; comment lines
  // are skipped.
  std::ofstream(home + "/cfg/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  EXPECT_EQ(GetShellFolder("Personal"), home + "/Docs");
  // A name with no mapping falls back to home.
  EXPECT_EQ(GetShellFolder("Fonts"), home);
  {
    // Leaving this block restores XDG_CONFIG_HOME in reverse order: relative is destroyed first
    // and unsets it, then noXdg brings back home/cfg.
    ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(GetShellFolder("AppData"), home + "/.config");
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(GetShellFolder("AppData"), home + "/.config");
  }
  ScopedEnv noHome("HOME", std::nullopt);
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  // With neither HOME nor XDG_CONFIG_HOME set, both names fall back to the root.
  EXPECT_EQ(GetShellFolder("AppData"), "/");
  EXPECT_EQ(GetShellFolder("Personal"), "/");
}

TEST(BusyCursor, OnlyTheOutermostEndRestores) {
  std::vector<bool> calls;
  // The handler records each transition it is told about.
  SetBusyCursorHandler([&](bool busy) { calls.push_back(busy); });
  // At level 0 an end neither calls the handler nor drops the level below zero.
  EndBusyCursor();  // unmatched: nothing
  BeginBusyCursor();
  {
    TBusyCursor inner;
    EXPECT_EQ(BusyCursorLevel(), 2);
  }
  // Both begins, the explicit one and the inner guard, reported true; the inner guard's end at
  // level 2 reported nothing.
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
  EndBusyCursor();
  EXPECT_EQ(calls, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(BusyCursorLevel(), 0);
  // Cleared so later tests never call a lambda holding this test's dead local.
  SetBusyCursorHandler(nullptr);
}

TEST(ShellServices, FolderPickerChangesTheFolderOnlyWhenConfirmed) {
  std::string folder = "/start";
  // With no picker installed the call fails and leaves the folder as it was.
  EXPECT_FALSE(BrowseForFolder(nullptr, folder, "Please select a folder", kBrowseFileSystemFolders));  // no picker
  bool confirm = false;
  SetBrowseForFolderHandler([&](void*, std::string& f, const std::string&, int) {
    f = "/chosen";
    return confirm;
  });
  // The handler wrote /chosen but returned false, and the caller's folder stays /start, so the
  // choice is taken only on a true return.
  EXPECT_FALSE(BrowseForFolder(nullptr, folder, "t", kBrowseFileSystemFolders));
  EXPECT_EQ(folder, "/start");
  confirm = true;
  EXPECT_TRUE(BrowseForFolder(nullptr, folder, "t", kBrowseFileSystemFolders));
  EXPECT_EQ(folder, "/chosen");
  SetBrowseForFolderHandler(nullptr);
}
