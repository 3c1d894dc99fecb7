/*
 * Tests the command-line effect flags against the fields of TEffectSettings. ParseAll feeds a
 * whole argument list to ParseEffectFlag one flag at a time. Each case starts from
 * SetEffectDefaults and checks the fields its flags should set. A second table holds bad values,
 * and each must raise std::invalid_argument with a message naming the flag. The last test checks
 * that non-flag arguments, unknown names and an index at the end return 0, and that
 * EffectFlagsHelp mentions every flag.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "cli/effect_flags.h"
#include "tests/testutil.h"

namespace {

// Parses every argument as an effect flag; returns how many arguments were used in total.
int ParseAll(std::vector<std::string> args, TEffectSettings& fx) {
  // The pointers point into the strings of the by-value args, which outlive every call below.
  // data() is writable on std::string, as char* requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int i = 0;
  // ParseEffectFlag returns how many arguments it consumed: 1 for a bare or "--flag=value"
  // argument, 2 for a flag followed by its value. It returns 0 for anything that is not an effect
  // flag.
  while (i < int(argv.size())) {
    int used = ParseEffectFlag(int(argv.size()), argv.data(), i, fx);
    // Stopping on 0 leaves i short of the size, which the first test's count check then reports.
    if (used == 0) break;
    i += used;
  }
  // Equals args.size() only when every argument was consumed as a flag or a flag's value.
  return i;
}

}  // namespace

TEST(EffectFlags, ValuesReachTheSettings) {
  testutil::TempDir dir;
  const std::string logo = dir.file("logo.png");
  // "--watermark" refuses a path that does not exist, so one byte is written to make the file
  // exist.
  std::ofstream(logo) << "x";

  struct Case {
    std::vector<std::string> args;
    std::function<void(const TEffectSettings&)> check;
  } cases[] = {
      {{"--resize", "800x600"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.ResizeEnabled);
         // A plain WxH value selects pixel mode and also switches resizing on.
         EXPECT_EQ(f.ResizeMode, TResizeMode::InPixels);
         EXPECT_EQ(f.NewWidth, 800);
         EXPECT_EQ(f.NewHeight, 600);
       }},
      {{"--resize=50%"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.ResizeMode, TResizeMode::InPercentage);
         EXPECT_EQ(f.Percentage, 50);
       }},
      {{"--resize", "long:1024", "--filter", "bicubic"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.ResizeMode, TResizeMode::ResizeBased);
         // The side names map to codes width 0, height 1, long 2 and short 3. Matching is
         // case-insensitive, since "HEIGHT" is accepted.
         EXPECT_EQ(f.PredefinedSide, 2);
         EXPECT_EQ(f.SideLength, 1024);
         // Filter names map to numbers: bicubic 11, None 0, fastlinear 9, and the label form
         // "Lanczos3 (Default)" 5.
         EXPECT_EQ(f.ResampleFilter, 11);
       }},
      {{"--resize", "short:10"}, [](const TEffectSettings& f) { EXPECT_EQ(f.PredefinedSide, 3); }},
      {{"--resize", "width:10"}, [](const TEffectSettings& f) { EXPECT_EQ(f.PredefinedSide, 0); }},
      {{"--resize", "HEIGHT:10"}, [](const TEffectSettings& f) { EXPECT_EQ(f.PredefinedSide, 1); }},
      {{"--filter", "None"}, [](const TEffectSettings& f) { EXPECT_EQ(f.ResampleFilter, 0); }},
      {{"--filter", "Lanczos3 (Default)"}, [](const TEffectSettings& f) { EXPECT_EQ(f.ResampleFilter, 5); }},
      {{"--filter", "fastlinear"}, [](const TEffectSettings& f) { EXPECT_EQ(f.ResampleFilter, 9); }},
      {{"--flip", "hv"},
       [](const TEffectSettings& f) {
         // "hv" sets both directions and the enabling switch together.
         EXPECT_TRUE(f.FlipEnabled && f.FlipHorizontally && f.FlipVertically);
       }},
      {{"--flip", "v"}, [](const TEffectSettings& f) { EXPECT_TRUE(f.FlipVertically && !f.FlipHorizontally); }},
      {{"--rotate", "-90"},
       [](const TEffectSettings& f) { EXPECT_TRUE(f.RotateEnabled && f.RotateMinus90 && !f.Rotate90); }},
      {{"--rotate", "90", "--rotate", "180"},  // the last choice wins, as the dialog's radio buttons
       [](const TEffectSettings& f) { EXPECT_TRUE(f.Rotate180 && !f.Rotate90 && !f.RotateMinus90); }},
      {{"--watermark", logo, "--watermark-position", "top-left", "--watermark-offset", "5,-7",
        "--watermark-opacity", "50%"},
       [&](const TEffectSettings& f) {
         EXPECT_TRUE(f.WatermarkImageEnabled);
         EXPECT_EQ(f.WatermarkFile, logo);
         // Positions are a 3 x 3 grid numbered row by row: top-left 0, top-center 1, center right
         // 5, bottom centre 7, bottom right 8.
         EXPECT_EQ(f.WatermarkPosition, 0);
         EXPECT_EQ(f.WatermarkXOffset, 5);
         EXPECT_EQ(f.WatermarkYOffset, -7);
         // A percentage opacity is scaled to 0..255, so 50% gives 128. A plain number such as 200
         // is taken as it is.
         EXPECT_EQ(f.WatermarkTransparency, 128);
       }},
      {{"--watermark-position", "Center Right", "--watermark-opacity", "200"},
       [](const TEffectSettings& f) {
         // Setting the position or opacity alone does not enable the image watermark.
         EXPECT_FALSE(f.WatermarkImageEnabled);
         EXPECT_EQ(f.WatermarkPosition, 5);
         EXPECT_EQ(f.WatermarkTransparency, 200);
       }},
      {{"--text", "Line one\\nLine two", "--text-font", "DejaVu Serif", "--text-size", "20", "--text-color",
        "#102030", "--text-style", "italic,underline", "--text-align", "centre", "--text-background", "yellow",
        "--text-shadow", "--text-box", "320x80", "--text-position", "bottom-centre", "--text-offset", "0,-4",
        "--text-opacity", "100"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.WatermarkTextEnabled);
         // The two characters backslash and n in the argument become a real newline.
         EXPECT_EQ(f.WatermarkText, "Line one\nLine two");
         EXPECT_EQ(f.TextFontName, "DejaVu Serif");
         EXPECT_EQ(f.TextFontSize, 20);
         EXPECT_EQ(f.TextFontColor, RGBColor(0x10, 0x20, 0x30));
         // A comma list combines style bits.
         EXPECT_EQ(f.TextFontStyle, fsItalic | fsUnderline);
         // The British spelling "centre" is accepted.
         EXPECT_EQ(f.TextAlignment, TTextAlignment::Center);
         EXPECT_TRUE(f.TextBackground);
         // A named background colour also switches the background on.
         EXPECT_EQ(f.TextBackgroundColor, RGBColor(255, 255, 0));
         EXPECT_TRUE(f.TextShadow);
         EXPECT_EQ(f.TextBoxWidth, 320);
         EXPECT_EQ(f.TextBoxHeight, 80);
         EXPECT_EQ(f.TextPosition, 7);
         // "0,-4" gives X 0 and Y -4; negative offsets are accepted.
         EXPECT_EQ(f.TextYOffset, -4);
         EXPECT_EQ(f.TextTransparency, 100);
       }},
      {{"--resize", "fit:1920x1080", "--no-enlarge"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.ResizeMode, TResizeMode::FitInside);
         EXPECT_EQ(f.NewWidth, 1920);
         EXPECT_EQ(f.NewHeight, 1080);
         // "--no-enlarge" takes no value and counts as one argument.
         EXPECT_TRUE(f.NeverEnlarge);
       }},
      {{"--resize", "Fill:400x300", "--fill-anchor", "top-center"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.ResizeMode, TResizeMode::Fill);
         EXPECT_EQ(f.NewWidth, 400);
         EXPECT_EQ(f.FillAnchor, 1);
       }},
      {{"--resize", "mp:2.5"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.ResizeMode, TResizeMode::Megapixels);
         EXPECT_DOUBLE_EQ(f.Megapixels, 2.5);
       }},
      {{"--sharpen"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.SharpenEnabled);
         // "--sharpen" with no value switches sharpening on with amount 75 and radius 0.75.
         EXPECT_EQ(f.SharpenAmount, 75);
         EXPECT_DOUBLE_EQ(f.SharpenRadius, 0.75);
       }},
      {{"--sharpen=120,1.5,4"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.SharpenAmount, 120);
         EXPECT_DOUBLE_EQ(f.SharpenRadius, 1.5);
         // The three values are amount, radius and threshold, in that order.
         EXPECT_EQ(f.SharpenThreshold, 4);
       }},
      {{"--crop", "800x600+10+20"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.CropEnabled);
         EXPECT_EQ(f.CropMode, TCropMode::Rectangle);
         EXPECT_FALSE(f.CropInPercent);
         EXPECT_EQ(f.CropWidth, 800);
         // The geometry WxH+X+Y gives pixel values.
         EXPECT_EQ(f.CropY, 20);
       }},
      {{"--crop", "80x0+10+5%"},
       [](const TEffectSettings& f) {
         // A trailing % marks the whole geometry as percentages. A zero height is accepted, while
         // "120x10%" in the bad table is refused.
         EXPECT_TRUE(f.CropInPercent);
         EXPECT_EQ(f.CropWidth, 80);
         EXPECT_EQ(f.CropHeight, 0);
         EXPECT_EQ(f.CropX, 10);
       }},
      {{"--crop", "16:9", "--crop-anchor", "bottom-right"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.CropMode, TCropMode::AspectRatio);
         EXPECT_EQ(f.CropAspectWidth, 16);
         EXPECT_EQ(f.CropAspectHeight, 9);
         // "W:H" selects aspect mode; the anchor uses the same 3 x 3 numbering as positions.
         EXPECT_EQ(f.CropAnchor, 8);
       }},
      {{"--trim=12.5%"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.CropMode, TCropMode::Trim);
         EXPECT_DOUBLE_EQ(f.TrimTolerance, 12.5);
       }},
      {{"--brightness", "-20", "--contrast", "35", "--gamma", "1.8", "--saturation", "40", "--auto-levels=channels",
        "--sepia"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.AdjustEnabled);
         EXPECT_EQ(f.Brightness, -20);
         EXPECT_EQ(f.Contrast, 35);
         EXPECT_DOUBLE_EQ(f.Gamma, 1.8);
         EXPECT_EQ(f.Saturation, 40);
         // "=channels" also turns on per-channel levels.
         EXPECT_TRUE(f.AutoLevels && f.AutoLevelsPerChannel);
         EXPECT_EQ(f.ColorTone, TColorTone::Sepia);
       }},
      {{"--greyscale"}, [](const TEffectSettings& f) { EXPECT_EQ(f.ColorTone, TColorTone::Grayscale); }},
      {{"--border", "5,10%"},
       [](const TEffectSettings& f) {
         EXPECT_TRUE(f.CanvasEnabled);
         EXPECT_EQ(f.CanvasMode, TCanvasMode::Border);
         EXPECT_TRUE(f.BorderInPercent);
         // Two border values give left and right first, then top and bottom; one trailing % covers
         // both.
         EXPECT_EQ(f.BorderLeft, 5);
         EXPECT_EQ(f.BorderTop, 10);
         EXPECT_EQ(f.BorderRight, 5);
         EXPECT_EQ(f.BorderBottom, 10);
       }},
      {{"--canvas", "1920x1080", "--canvas-color", "black", "--canvas-anchor", "top-left"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.CanvasMode, TCanvasMode::Size);
         EXPECT_EQ(f.CanvasWidth, 1920);
         EXPECT_EQ(f.CanvasColor, clBlack);
         // "top-left" maps to 0 here as well.
         EXPECT_EQ(f.CanvasAnchor, 0);
       }},
      {{"--canvas", "4:5"},
       [](const TEffectSettings& f) {
         EXPECT_EQ(f.CanvasMode, TCanvasMode::AspectRatio);
         EXPECT_EQ(f.CanvasAspectWidth, 4);
         EXPECT_EQ(f.CanvasAspectHeight, 5);
       }},
      {{"--text-style", "regular", "--text-shadow=off", "--text-background", "none"},
       [](const TEffectSettings& f) {
         // "regular" clears every style bit, "=off" and "none" switch shadow and background off,
         // and none of these flags enables the text watermark.
         EXPECT_EQ(f.TextFontStyle, 0);
         EXPECT_FALSE(f.TextShadow);
         EXPECT_FALSE(f.TextBackground);
         EXPECT_FALSE(f.WatermarkTextEnabled);
       }},
  };
  for (const Case& c : cases) {
    // The trace shows the first two arguments, so a failing case can be found in the table.
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    TEffectSettings fx;
    SetEffectDefaults(fx, "/opt/k/");
    // Each case must consume every argument. A flag that took too few would leave the rest
    // unconsumed.
    EXPECT_EQ(ParseAll(c.args, fx), int(c.args.size()));
    c.check(fx);
  }

  // Flags not given keep the defaults.
  TEffectSettings fx, untouched;
  SetEffectDefaults(fx, "/opt/k/");
  SetEffectDefaults(untouched, "/opt/k/");
  ParseAll({"--rotate", "180"}, fx);
  // The default watermark file is derived from the directory given to SetEffectDefaults, and an
  // unrelated flag must leave it as it was.
  EXPECT_EQ(fx.WatermarkFile, untouched.WatermarkFile);
  EXPECT_EQ(fx.TextFontName, "Verdana");
  EXPECT_EQ(fx.TextFontStyle, fsBold);
  EXPECT_FALSE(fx.ResizeEnabled);
}

TEST(EffectFlags, BadValuesAreRefusedWithTheFlagNamed) {
  // Besides malformed numbers, the table refuses values out of range. Examples are 270 as a
  // rotation, 256 as an opacity, an empty font name, a sharpen list of four values and a flag with
  // no value at all.
  const std::vector<std::vector<std::string>> bad = {
      {"--resize", "800"},        {"--resize", "0x600"},       {"--resize", "800x"},
      {"--resize", "1000%"},      {"--resize", "diagonal:5"},  {"--resize", "long:-3"},
      {"--filter", "sharp"},      {"--flip", "x"},             {"--rotate", "45"},
      {"--rotate", "270"},        {"--watermark", "/no/such/file.png"},
      {"--watermark-position", "middle"}, {"--watermark-offset", "5"}, {"--watermark-opacity", "256"},
      {"--text-size", "0"},       {"--text-color", "#12345"},  {"--text-color", "purplish"},
      {"--text-style", "bold,wide"}, {"--text-align", "justify"}, {"--text-box", "10x0"},
      {"--text-shadow=maybe"},    {"--text-opacity", "-1"},    {"--text-font", ""},
      {"--resize", "fit:0x10"},  {"--resize", "mp:0"},        {"--resize", "fill:10"},
      {"--sharpen=600"},         {"--sharpen=50,0,1"},        {"--sharpen=50,1,1,1"},
      {"--crop", "10x10+5"},     {"--crop", "120x10%"},       {"--crop", "16:0"},      {"--crop", "-5x10"},
      {"--trim=101"},            {"--brightness", "101"},     {"--gamma", "0"},        {"--saturation", "x"},
      {"--auto-levels=some"},    {"--border", "1,2,3"},       {"--border", "-1"},      {"--canvas", "0x5"},
      {"--canvas-anchor", "up"}, {"--canvas-color", "#1234567"}, {"--fill-anchor", "9"},
      {"--resize"},  // value missing
  };
  for (const auto& args : bad) {
    // No defaults are set here, because each of these arguments must raise before its value is
    // used.
    TEffectSettings fx;
    try {
      ParseAll(args, fx);
      // Reached only when parsing did not raise.
      ADD_FAILURE() << args.front() << " accepted " << (args.size() > 1 ? args[1] : "");
    } catch (const std::invalid_argument& e) {
      // For "--sharpen=600" the message must name "--sharpen". Without '=', find returns npos and
      // substr keeps the whole argument.
      std::string flag = args.front().substr(0, args.front().find('='));
      EXPECT_NE(std::string(e.what()).find(flag), std::string::npos) << e.what();
    }
  }
}

TEST(EffectFlags, OtherArgumentsAreLeftAndHelpListsEveryFlag) {
  TEffectSettings fx;
  std::vector<std::string> args = {"photo.jpg", "--resize", "10x10"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Index 0 is a file name, so nothing is consumed. Index 1 takes the flag and its value. Index 3
  // equals argc, so nothing is left.
  EXPECT_EQ(ParseEffectFlag(3, argv.data(), 0, fx), 0);
  EXPECT_EQ(ParseEffectFlag(3, argv.data(), 1, fx), 2);
  EXPECT_EQ(ParseEffectFlag(3, argv.data(), 3, fx), 0);
  std::string junk = "--resizer";
  char* one[] = {junk.data()};
  // A longer name that only starts with a flag is not taken as that flag.
  EXPECT_EQ(ParseEffectFlag(1, one, 0, fx), 0);

  std::string help = EffectFlagsHelp();
  // The trailing spaces in "--watermark ", "--text ", "--crop " and "--canvas " keep them from
  // matching only inside longer names such as "--watermark-position".
  for (const char* flag : {"--resize", "--filter", "--flip", "--rotate", "--watermark ", "--watermark-position",
                           "--watermark-offset", "--watermark-opacity", "--text ", "--text-font", "--text-size",
                           "--text-color", "--text-style", "--text-align", "--text-background", "--text-shadow",
                           "--text-box", "--text-position", "--text-offset", "--text-opacity", "--crop ",
                           "--crop-anchor", "--trim", "--fill-anchor", "--no-enlarge", "--sharpen", "--auto-levels",
                           "--brightness", "--contrast", "--gamma", "--saturation", "--grayscale", "--sepia",
                           "--border", "--canvas ", "--canvas-anchor", "--canvas-color"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
}
