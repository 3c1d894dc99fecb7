/*
 * Tests presets. SavePreset writes a named preset into a folder, creating the folder, and
 * ListPresets returns the preset names while passing over other files. LoadPreset reads a preset
 * back, but folders are never stored. WritePreset and ReadPreset map settings to and from an ini
 * document, so matching document text after a save and load shows every field round-tripped.
 * Preset names go through IsPresetName, and bad values in a hand-edited file are dropped one field
 * at a time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/inifile.h"
#include "engine/presets.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

TEST(Presets, EverySettingSurvivesTheRoundTrip) {
  testutil::TempDir tmp;
  const std::string folder = (tmp.path() / "cfg" / "presets").string();
  TAppSettings s;
  s.OutputFormat = 4;
  s.BMPColorIndex = 3;
  s.JPGQualityIndex = 7;
  s.PNGCompressionIndex = 2;
  s.PNGFilter = 5;
  s.TIFFCompressionIndex = 5;
  s.GIFColorIndex = 6;
  s.WebPQuality = 41;
  s.JXLQuality = 42;
  s.AVIFQuality = 43;
  s.WebPLossless = s.JXLLossless = s.JXLFromJPEG = s.AVIFLossless = true;
  s.KeepMetadata = s.StripGPS = s.ConvertToSRGB = true;
  s.JPGOptimize = s.JPGProgressive = s.PNGReduce = true;
  s.OutputFolder = "/not/in/a/preset";
  // A pattern with quotes and braces tests quoting; 100 << 10 is 102400.
  s.OutputOptions = {"\"{name}\" {w}x{h}", "_", " ", TNameCase::Upper, "thumbs", TFileDate::SourceModified, 100 << 10};
  TEffectSettings fx;
  fx.ResizeEnabled = fx.FlipEnabled = fx.RotateEnabled = fx.WatermarkImageEnabled = fx.WatermarkTextEnabled = true;
  fx.ResampleFilter = 9;
  fx.ResizeMode = TResizeMode::ResizeBased;
  fx.NewWidth = 640;
  fx.NewHeight = 480;
  fx.Percentage = 250;
  fx.PredefinedSide = 2;
  fx.SideLength = 1024;
  fx.FlipVertically = fx.Rotate90 = true;
  // The "=" inside the value must not split the ini key from its value.
  fx.WatermarkFile = "/img/logo = mine.png";
  fx.WatermarkTransparency = 128;
  fx.WatermarkPosition = 4;
  fx.WatermarkXOffset = -12;
  fx.WatermarkYOffset = 7;
  fx.WatermarkWidth = 50;
  fx.WatermarkHeight = 40;
  // A literal backslash-n, a real newline and a lone backslash must each come back unchanged.
  fx.WatermarkText = "Line one\\n\nline two \\ end";
  fx.TextAlignment = TTextAlignment::Right;
  fx.TextShadow = fx.TextBackground = true;
  fx.TextBackgroundColor = 0x123456;
  fx.TextFontName = "DejaVu Sans";
  fx.TextFontSize = 33;
  fx.TextFontColor = 0xABCDEF;
  fx.TextFontStyle = fsItalic | fsUnderline;
  fx.TextPosition = 0;
  fx.TextXOffset = 3;
  fx.TextYOffset = -4;
  fx.TextBoxWidth = 320;
  fx.TextBoxHeight = 90;
  fx.TextTransparency = 200;
  SavePreset(folder, "web small", s, fx);
  SavePreset(folder, "b", TAppSettings(), TEffectSettings());
  std::ofstream(fs::path(folder) / "notes.txt") << "not a preset";
  // "b" lists before "web small" though it was saved second, and notes.txt is not listed.
  EXPECT_EQ(ListPresets(folder), (std::vector<std::string>{"b", "web small"}));

  TAppSettings s2;
  TEffectSettings fx2;
  ASSERT_TRUE(LoadPreset(folder, "web small", s2, fx2));
  EXPECT_EQ(s2.OutputFolder, TAppSettings().OutputFolder);  // presets hold no folders
  // Putting the folder back removes the one known difference before the documents are compared.
  s2.OutputFolder = s.OutputFolder;
  TIniDocument a, b;
  WritePreset(a, s, fx);
  WritePreset(b, s2, fx2);
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_EQ(fx2.WatermarkText, fx.WatermarkText);
  EXPECT_EQ(s2.OutputOptions.NamePattern, s.OutputOptions.NamePattern);
  // A replacement of a single space comes back untrimmed.
  EXPECT_EQ(s2.OutputOptions.NameReplace, " ");
  EXPECT_FALSE(LoadPreset(folder, "missing", s2, fx2));
}

TEST(Presets, NamesAndHandEditedValues) {
  // Rejected: empty, a leading dot, separators, "..", control characters and backslashes. Spaces,
  // non-ASCII letters and an inner dot are allowed.
  for (const char* bad : {"", ".hidden", "a/b", "..", "tab\there", "back\\slash"}) EXPECT_FALSE(IsPresetName(bad)) << bad;
  for (const char* good : {"web", "Print 300 dpi", "größer", "a.b"}) EXPECT_TRUE(IsPresetName(good)) << good;
  testutil::TempDir tmp;
  // The escaping name throws, and nothing is written above the folder.
  EXPECT_THROW(SavePreset(tmp.path().string(), "../escape", TAppSettings(), TEffectSettings()), std::runtime_error);
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escape.ini"));

  // Values out of range (or no numbers) keep what the caller had; the rest applies.
  TIniDocument ini("[Output]\nOutputFormat=10\nJPGQualityIndex=3\nWebPQuality=101\n[Effects]\nTextFontSize=0\nWatermarkPosition=x\n"
                   "TextTransparency=17\nResizeMode=-1\n");
  TAppSettings s;
  TEffectSettings fx;
  ReadPreset(ini, s, fx);
  EXPECT_EQ(s.OutputFormat, TAppSettings().OutputFormat);
  EXPECT_EQ(s.WebPQuality, TAppSettings().WebPQuality);
  EXPECT_EQ(s.JPGQualityIndex, 3);
  EXPECT_EQ(fx.TextFontSize, TEffectSettings().TextFontSize);
  EXPECT_EQ(fx.WatermarkPosition, TEffectSettings().WatermarkPosition);
  EXPECT_EQ(fx.ResizeMode, TEffectSettings().ResizeMode);
  EXPECT_EQ(fx.TextTransparency, 17);
}
