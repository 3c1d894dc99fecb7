/*
 * Tests the settings file and the helpers around it. It covers defaults written on first start in
 * a fixed key order under [System], saving that keeps other sections, lenient reading of
 * hand-edited text, the settings file name and folder, window placement fitted to a screen, the
 * byte-complemented product file and the table from output-format index to extension. Tests that
 * touch files work inside a testutil::TempDir. ReadText and WriteText move raw bytes, so expected
 * text is compared exactly, CR and all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/inifile.h"
#include "engine/paths.h"
#include "engine/placement.h"
#include "engine/settings.h"
#include "imaging/core/types.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so no line ends are translated and the comparisons below
// see the exact bytes written.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary binary ofstream replaces any earlier content and closes when the statement ends,
// before the code under test opens the file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(Settings, FirstStartWritesEveryDefaultInTableOrder) {
  testutil::TempDir dir;
  const std::string path = dir.file("t.dat");
  TAppSettings s;
  // The three folder keys have no fixed default in the expected text, so they are set here to make
  // the written file predictable.
  s.OutputFolder = s.AddFolderPath = s.LastOpenDir = "/home/u/Documents";
  // With no file yet, LoadSettings reports false but still writes every default; the expected
  // string shows the key order, for example PNGCompressionIndex=9 and JPGQualityIndex=22.
  EXPECT_FALSE(LoadSettings(s, path));
  EXPECT_EQ(ReadText(path),
            "[System]\n"
            "OutputSameAsInput=1\nOutputFolder=/home/u/Documents\nOverwriteFile=0\nPromptRemove=0\n"
            "PromptOpenOuput=1\nPlayASoundWhenFinished=1\nOutputFormat=1\nBMPColorIndex=0\nJPGQualityIndex=22\n"
            "PNGCompressionIndex=9\nTIFFCompressionIndex=0\nGIFColorIndex=0\nRibbonForm=1\nApplicationButton=1\n"
            "TouchMode=0\nVisible=1\nASkinName=White\nRadialMenu=1\nAddFolderPath=/home/u/Documents\n"
            "LastOpenDir=/home/u/Documents\nPNGFilter=0\nShrinkOnLoad=0\nKeepFolderTree=0\nKeepMetadata=0\nStripGPS=0\nConvertToSRGB=0\n"
            "WebPQuality=75\nWebPLossless=0\nJXLQuality=90\nJXLLossless=0\nJXLFromJPEG=0\nAVIFQuality=60\n"
            "AVIFLossless=0\nJPGOptimize=0\nJPGProgressive=0\nPNGReduce=0\n"
            "NamePattern=\nNameFind=\nNameReplace=\nNameCase=0\nOutputSubfolder=\nOutputFileDate=0\n"
            "MaxOutputSize=0\nPresetsRunTogether=\n");
  // The file now exists, so the same call reports true.
  EXPECT_TRUE(LoadSettings(s, path));
}

TEST(Settings, RoundTripKeepsOtherSections) {
  testutil::TempDir dir;
  const std::string path = dir.file("t.dat");
  // Other sections and a comment line exist before saving; the check at the end shows they come
  // back unchanged, ahead of [System].
  WriteText(path, "[Form]\nx=10\n; note\n[Other]\nkeep=me\n");
  TAppSettings s;
  s.OutputSameAsInput = false;
  // A value holding spaces and an '=' must read back whole, so only the first '=' on a line can
  // separate key from value.
  s.OutputFolder = "/out/with spaces=and equals";
  s.OverwriteFile = s.PromptRemove = s.TouchMode = true;
  s.PromptOpenOuput = s.PlayASoundWhenFinished = s.RibbonForm = s.ApplicationButton = s.Visible = s.RadialMenu = false;
  s.OutputFormat = 6;
  s.BMPColorIndex = 4;
  s.JPGQualityIndex = 0;
  s.PNGCompressionIndex = 3;
  s.TIFFCompressionIndex = 6;
  s.GIFColorIndex = 7;
  s.ASkinName = "Office 2013 Dark Gray";
  s.AddFolderPath = "/a";
  s.LastOpenDir = "/b";
  s.PNGFilter = 5;
  s.ShrinkOnLoad = true;
  s.KeepFolderTree = true;
  s.KeepMetadata = s.StripGPS = s.ConvertToSRGB = s.WebPLossless = s.JXLLossless = s.JXLFromJPEG = s.AVIFLossless = true;
  s.JPGOptimize = s.JPGProgressive = s.PNGReduce = true;
  s.WebPQuality = 11;
  s.JXLQuality = 22;
  s.AVIFQuality = 33;
  // The braces fill OutputOptions in the order NamePattern, NameFind, NameReplace, NameCase,
  // Subfolder, FileDate, MaxSize, as the checks below read them.
  s.OutputOptions = {"{date:%Y/%m}/{name}_{n:001}", "IMG_", " ", TNameCase::Lower, "web", TFileDate::DateTaken, 512000};
  s.PresetsRunTogether = "web/thumb";
  SaveSettings(s, path);
  TAppSettings back;
  EXPECT_TRUE(LoadSettings(back, path));
  EXPECT_EQ(back.OutputSameAsInput, s.OutputSameAsInput);
  EXPECT_EQ(back.OutputFolder, s.OutputFolder);
  EXPECT_EQ(back.OverwriteFile, s.OverwriteFile);
  EXPECT_EQ(back.PromptRemove, s.PromptRemove);
  EXPECT_EQ(back.PromptOpenOuput, s.PromptOpenOuput);
  EXPECT_EQ(back.PlayASoundWhenFinished, s.PlayASoundWhenFinished);
  EXPECT_EQ(back.OutputFormat, s.OutputFormat);
  EXPECT_EQ(back.BMPColorIndex, s.BMPColorIndex);
  EXPECT_EQ(back.JPGQualityIndex, s.JPGQualityIndex);
  EXPECT_EQ(back.PNGCompressionIndex, s.PNGCompressionIndex);
  EXPECT_EQ(back.TIFFCompressionIndex, s.TIFFCompressionIndex);
  EXPECT_EQ(back.GIFColorIndex, s.GIFColorIndex);
  EXPECT_EQ(back.RibbonForm, s.RibbonForm);
  EXPECT_EQ(back.ApplicationButton, s.ApplicationButton);
  EXPECT_EQ(back.TouchMode, s.TouchMode);
  EXPECT_EQ(back.Visible, s.Visible);
  EXPECT_EQ(back.ASkinName, s.ASkinName);
  EXPECT_EQ(back.RadialMenu, s.RadialMenu);
  EXPECT_EQ(back.AddFolderPath, s.AddFolderPath);
  EXPECT_EQ(back.LastOpenDir, s.LastOpenDir);
  EXPECT_EQ(back.PNGFilter, s.PNGFilter);
  EXPECT_EQ(back.ShrinkOnLoad, s.ShrinkOnLoad);
  EXPECT_EQ(back.KeepFolderTree, s.KeepFolderTree);
  EXPECT_EQ(back.KeepMetadata, s.KeepMetadata);
  EXPECT_EQ(back.StripGPS, s.StripGPS);
  EXPECT_EQ(back.ConvertToSRGB, s.ConvertToSRGB);
  EXPECT_EQ(back.WebPQuality, s.WebPQuality);
  EXPECT_EQ(back.WebPLossless, s.WebPLossless);
  EXPECT_EQ(back.JXLQuality, s.JXLQuality);
  EXPECT_EQ(back.JXLLossless, s.JXLLossless);
  EXPECT_EQ(back.JXLFromJPEG, s.JXLFromJPEG);
  EXPECT_EQ(back.AVIFQuality, s.AVIFQuality);
  EXPECT_EQ(back.AVIFLossless, s.AVIFLossless);
  EXPECT_EQ(back.JPGOptimize, s.JPGOptimize);
  EXPECT_EQ(back.JPGProgressive, s.JPGProgressive);
  EXPECT_EQ(back.PNGReduce, s.PNGReduce);
  EXPECT_EQ(back.OutputOptions.NamePattern, s.OutputOptions.NamePattern);
  EXPECT_EQ(back.OutputOptions.NameFind, s.OutputOptions.NameFind);
  EXPECT_EQ(back.OutputOptions.NameReplace, " ");  // kept in quotes, since values are trimmed
  EXPECT_EQ(back.OutputOptions.NameCase, s.OutputOptions.NameCase);
  EXPECT_EQ(back.OutputOptions.Subfolder, s.OutputOptions.Subfolder);
  EXPECT_EQ(back.OutputOptions.FileDate, s.OutputOptions.FileDate);
  EXPECT_EQ(back.OutputOptions.MaxSize, s.OutputOptions.MaxSize);
  EXPECT_EQ(back.PresetsRunTogether, s.PresetsRunTogether);
  const std::string text = ReadText(path);
  // rfind at position 0 tests for a prefix: the untouched [Form] and [Other] text, a blank line,
  // then the appended [System] section.
  EXPECT_EQ(text.rfind("[Form]\nx=10\n; note\n[Other]\nkeep=me\n\n[System]\nOutputSameAsInput=0\n", 0), 0u) << text;
}

TEST(Settings, OddContentKeepsCurrentValues) {
  // Written by hand or by another program: CR LF, a byte-order mark, other letter case, blanks,
  // comments, duplicates and values that are no integers.
  const std::string text =
      "\xEF\xBB\xBF; settings\r\n"
      "[system]\r\n"
      "  outputformat = 3 \r\n"
      "JPGQualityIndex=high\r\n"
      "PNGCompressionIndex=99999999999\r\n"
      "OverwriteFile=-7\r\n"
      "PromptRemove=yes\r\n"
      "TIFFCompressionIndex=5\r\n"
      "TIFFCompressionIndex=1\r\n"
      "GIFColorIndex=\r\n"
      "no equals sign here\r\n"
      "ASkinName=  Black  \r\n"
      "[Form]\r\n"
      "BMPColorIndex=4\r\n"
      "[System]\r\n"
      "BMPColorIndex=3\r\n";
  TAppSettings s;
  // Set to a non-default value so the check below can tell that a non-integer value leaves the
  // current value rather than restoring the default.
  s.JPGQualityIndex = 7;
  // Reads from an in-memory document: the byte-order mark is skipped, section and key names match
  // regardless of case, and values are trimmed, so "  outputformat = 3 " sets OutputFormat to 3.
  ReadSettings(s, TIniDocument(text));
  EXPECT_EQ(s.OutputFormat, 3);
  EXPECT_EQ(s.JPGQualityIndex, 7);        // not an integer
  // 99999999999 does not fit a 32-bit int, so the value is rejected and the default of 9 stays.
  EXPECT_EQ(s.PNGCompressionIndex, 9);    // out of range
  EXPECT_TRUE(s.OverwriteFile);           // any integer but 0
  EXPECT_FALSE(s.PromptRemove);           // not an integer
  EXPECT_EQ(s.TIFFCompressionIndex, 5);   // the first of two
  EXPECT_EQ(s.GIFColorIndex, 0);          // empty
  EXPECT_EQ(s.ASkinName, "Black");
  EXPECT_EQ(s.BMPColorIndex, 0);          // only the first [System] counts, and not [Form]
  EXPECT_EQ(s.LastOpenDir, "");           // missing
}

TEST(Settings, SaveFailureNamesTheFile) {
  testutil::TempDir dir;
  // The parent folder is never created, so the save has to fail.
  const std::string path = dir.file("missing-folder/t.dat");
  try {
    SaveSettings(TAppSettings(), path);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    // The message must contain the full path, so the user can tell which file could not be
    // written.
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(Settings, FileNameAndFolder) {
  // Letters are lowercased and spaces and path separators dropped before "System.dat" is appended;
  // an empty name gives just "System.dat".
  EXPECT_EQ(SettingsFileName("My Converter 2"), "myconverter2System.dat");
  EXPECT_EQ(SettingsFileName("Korvanto Image Converter"), "korvantoimageconverterSystem.dat");
  EXPECT_EQ(SettingsFileName("A/B\\C"), "abcSystem.dat");
  EXPECT_EQ(SettingsFileName(""), "System.dat");

  testutil::TempDir dir;
  const std::string cfg = dir.file("cfg");  // does not exist yet
  ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  // With the second argument false the path is only computed: the check after it shows nothing is
  // created.
  EXPECT_EQ(SettingsFolderFor("Demo", false), cfg + "/Demo/");
  EXPECT_FALSE(fs::exists(cfg));
  // With true the same path comes back and the folder now exists, although cfg itself was missing
  // before.
  EXPECT_EQ(SettingsFolderFor("Demo", true), cfg + "/Demo/");
  EXPECT_TRUE(fs::is_directory(cfg + "/Demo"));
  // An empty title gives the configuration folder itself, still ending in a slash.
  EXPECT_EQ(SettingsFolderFor("", true), cfg + "/");
  // Only one level is made: a title with a separator falls back to the configuration folder.
  EXPECT_EQ(SettingsFolderFor("x/y", true), cfg + "/");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(FormPlacement, FitsTheScreen) {
  testutil::TempDir dir;
  const std::string path = dir.file("t.dat");
  const TScreenSize screen{1920, 1080};
  // The window's current placement; LoadFormPlacement falls back to it for every key the section
  // lacks.
  const TFormPlacement window{100, 50, 800, 600, false};
  struct Case {
    const char* form;
    int extra;
    TFormPlacement expected;
  } cases[] = {
      {"", 0, {100, 50, 800, 600, false}},                                          // no section: the window's own
      {"x=10\ny=20\nwidth=1000\nheight=700\nmaximized=1\n", 0, {10, 20, 1000, 700, true}},
      {"x=500\nwidth=2500\n", 0, {0, 50, 1920, 600, false}},                         // too wide
      {"x=-50\ny=-5\n", 0, {0, 0, 800, 600, false}},
      {"x=1800\ny=900\n", 0, {1120, 480, 800, 600, false}},                         // pushed back on screen
      {"width=0\nheight=-3\nx=2147483647\n", 0, {1120, 50, 800, 600, false}},      // no such sizes
      {"height=700\n", 31, {100, 50, 800, 731, false}},                             // ribbon caption added last
  };
  for (const Case& c : cases) {
    WriteText(path, std::string("[Form]\n") + c.form);
    // Each case rewrites the file with only a [Form] section. Worked examples: x=1800 with width
    // 800 on a 1920-wide screen gives Left 1920-800=1120, and y=900 gives Top 1080-600=480. Width
    // 2500 shrinks to 1920 and Left to 0. Sizes of 0 or below are ignored. The extra 31 is added
    // after fitting, so height 700 becomes 731.
    TFormPlacement p = LoadFormPlacement("Form", window, screen, c.extra, path);
    EXPECT_EQ(p.Left, c.expected.Left) << c.form;
    EXPECT_EQ(p.Top, c.expected.Top) << c.form;
    EXPECT_EQ(p.Width, c.expected.Width) << c.form;
    EXPECT_EQ(p.Height, c.expected.Height) << c.form;
    EXPECT_EQ(p.Maximized, c.expected.Maximized) << c.form;
  }
  // Integer halves of the spare space: (1920-801)/2 = 559 and (1080-601)/2 = 239, the .5 dropped.
  const TFormPlacement centred = CenterOnScreen({0, 0, 801, 601, false}, screen);
  EXPECT_EQ(centred.Left, 559);
  EXPECT_EQ(centred.Top, 239);
}

TEST(FormPlacement, SaveWritesItsKeysBesideTheSettings) {
  testutil::TempDir dir;
  const std::string path = dir.file("t.dat");
  SaveSettings(TAppSettings(), path);
  // Writes x, y, height, width, maximized in that order into its own section of the file the
  // settings were saved to.
  SaveFormPlacement("Form", {12, 34, 640, 480, true}, path);
  const std::string text = ReadText(path);
  EXPECT_NE(text.find("\n[Form]\nx=12\ny=34\nheight=480\nwidth=640\nmaximized=1\n"), std::string::npos) << text;
  TAppSettings s;
  s.OutputFormat = 5;
  EXPECT_TRUE(LoadSettings(s, path));
  // Loading after the placement save still finds [System] intact: the saved default 1 replaces the
  // 5 set just before.
  EXPECT_EQ(s.OutputFormat, 1);
}

TEST(ProductInfo, DecodesComplementedLines) {
  // Complementing twice restores every byte, including 0x01 and 0xFF, so the same function encodes
  // and decodes.
  EXPECT_EQ(InvertBytes(InvertBytes("Name=Demo\x01\xFF")), "Name=Demo\x01\xFF");
  EXPECT_EQ(InvertBytes("A"), "\xBE");
  testutil::TempDir dir;
  // Every line-end convention, and a last line without one.
  for (const char* sep : {"\r\n", "\n", "\r"}) {
    const std::string path = dir.file("ieCore.dll");
    // Each line is complemented on its own and joined by a plain separator; the last line has
    // none, so reading must also take a final unterminated line.
    WriteText(path, InvertBytes("[SYSTEM]") + sep + InvertBytes("Name=Demo") + sep + InvertBytes("Version=1.2"));
    const TProductInfo p = ReadProductInfo(LoadProductInfo(path));
    EXPECT_EQ(p.Name, "Demo");
    EXPECT_EQ(p.Version, "1.2");
    // A key absent from the file comes back empty.
    EXPECT_EQ(p.HelpSupportLink, "");
    EXPECT_EQ(SettingsFileName(p.Name), "demoSystem.dat");
  }
  // A missing product file raises EFOpenError instead of yielding empty info.
  EXPECT_THROW(LoadProductInfo(dir.file("absent.dll")), EFOpenError);
}

TEST(ProductInfo, ShippedFileNamesTheProduct) {
  const TProductInfo p =
      ReadProductInfo(LoadProductInfo((testutil::SourceDir() / "packaging" / kProductFileName).string()));
  EXPECT_EQ(p.Name, "Korvanto Image Converter");
  EXPECT_FALSE(p.Version.empty());
  EXPECT_FALSE(p.Copyright.empty());
  for (const std::string* link : {&p.HelpContectLink, &p.HelpHomePageLink, &p.HelpCheckForUpdatesLink,
                                  &p.HelpSupportLink, &p.HelpMoreFreeToolsLink})
    EXPECT_EQ(link->rfind("https://", 0), 0u) << *link;
}

TEST(Settings, OutputTypeIndexesKeepTheirMeaning) {
  // Indexes 0 to 9 each have their own extension; any other index, such as 10, -1 or 99, falls
  // back to ".tga", the same as 6.
  const std::pair<int32_t, const char*> cases[] = {{0, ".bmp"},  {1, ".jpg"},  {2, ".png"},  {3, ".tif"},
                                                   {4, ".gif"},  {5, ".pcx"},  {6, ".tga"},  {7, ".webp"},
                                                   {8, ".jxl"},  {9, ".avif"}, {10, ".tga"}, {-1, ".tga"},
                                                   {99, ".tga"}};
  for (auto [index, ext] : cases) EXPECT_STREQ(OutputExtensionOf(index), ext) << index;
}
