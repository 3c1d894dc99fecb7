// The keys of the later effects in presets: every field survives the round trip; hand-edited
// values out of range or not numbers keep what the caller had.
#include <gtest/gtest.h>

#include "engine/effectkeys.h"
#include "engine/inifile.h"
#include "engine/presets.h"

// Fills every later-effect field with a value other than its default, writes a preset, reads it
// into fresh settings and writes again. Equal texts show that each field was read back as written,
// because a key lost on reading would leave its default and change the second text.
TEST(EffectKeys, LaterEffectsSurviveAPreset) {
  TEffectSettings fx;
  fx.ResizeMode = TResizeMode::Megapixels;
  fx.FillAnchor = 2;
  fx.Megapixels = 2.75;
  fx.NeverEnlarge = fx.SharpenEnabled = fx.CropEnabled = fx.CropInPercent = fx.AdjustEnabled = true;
  fx.SharpenAmount = 140;
  fx.SharpenRadius = 1.2;
  fx.SharpenThreshold = 3;
  fx.CropMode = TCropMode::AspectRatio;
  fx.CropX = 1, fx.CropY = 2, fx.CropWidth = 3, fx.CropHeight = 4;
  fx.CropAspectWidth = 4, fx.CropAspectHeight = 5, fx.CropAnchor = 7;
  fx.TrimTolerance = 7.5;
  fx.Brightness = -15, fx.Contrast = 22, fx.Gamma = 0.8, fx.Saturation = -40;
  fx.AutoLevels = fx.AutoLevelsPerChannel = true;
  fx.ColorTone = TColorTone::Sepia;
  fx.CanvasEnabled = fx.BorderInPercent = true;
  fx.CanvasMode = TCanvasMode::AspectRatio;
  fx.BorderLeft = 5, fx.BorderTop = 6, fx.BorderRight = 7, fx.BorderBottom = 8;
  fx.CanvasWidth = 1920, fx.CanvasHeight = 1080, fx.CanvasAspectWidth = 3, fx.CanvasAspectHeight = 2;
  fx.CanvasAnchor = 6;
  fx.CanvasColor = RGBColor(1, 2, 3);

  TIniDocument ini;
  WritePreset(ini, TAppSettings(), fx);
  // Decimals are checked in their written form too, since the round trip alone would also pass
  // with any stable format.
  EXPECT_NE(ini.Text().find("Megapixels=2.75\n"), std::string::npos);
  EXPECT_NE(ini.Text().find("Gamma=0.8\n"), std::string::npos);
  TAppSettings s;
  TEffectSettings back;
  ReadPreset(TIniDocument(ini.Text()), s, back);
  TIniDocument again;
  WritePreset(again, TAppSettings(), back);
  EXPECT_EQ(again.Text(), ini.Text());
  EXPECT_EQ(back.ResizeMode, TResizeMode::Megapixels);
  EXPECT_EQ(back.CanvasColor, RGBColor(1, 2, 3));
}

TEST(EffectKeys, HandEditedValuesOutOfRangeAreIgnored) {
  // Rejected keys: "1,5" uses a comma, Gamma 0 and Brightness -101 are out of range, "nan" is not
  // a number, CanvasColor needs more than 24 bits, and CropAspectWidth is 0. Accepted keys: spaces
  // around 3.5, Contrast 100 and CropMode 2.
  TIniDocument ini("[Effects]\nMegapixels=1,5\nGamma=0\nSharpenRadius=nan\nTrimTolerance= 3.5 \nBrightness=-101\n"
                   "Contrast=100\nColorTone=3\nCropMode=2\nCanvasColor=16777216\nResizeMode=5\nCropAspectWidth=0\n");
  TAppSettings s;
  TEffectSettings fx;
  ReadPreset(ini, s, fx);
  // A default-built object holds what a rejected key must leave, because fx started from the same
  // defaults.
  const TEffectSettings d;
  EXPECT_EQ(fx.Megapixels, d.Megapixels);
  EXPECT_EQ(fx.Gamma, d.Gamma);
  EXPECT_EQ(fx.SharpenRadius, d.SharpenRadius);
  EXPECT_EQ(fx.TrimTolerance, 3.5);
  EXPECT_EQ(fx.Brightness, d.Brightness);
  EXPECT_EQ(fx.Contrast, 100);
  EXPECT_EQ(fx.ColorTone, d.ColorTone);
  EXPECT_EQ(fx.CropMode, TCropMode::Trim);
  EXPECT_EQ(fx.CanvasColor, d.CanvasColor);
  // ResizeMode 5 is taken as Megapixels.
  EXPECT_EQ(fx.ResizeMode, TResizeMode::Megapixels);
  EXPECT_EQ(fx.CropAspectWidth, d.CropAspectWidth);

  double v = 0;
  // Only plain decimals pass: no exponent, infinity, hex, lone sign, empty text or second point. A
  // leading plus is allowed, as the next check shows.
  for (const char* bad : {"", "1e3", "inf", "-", "1.2.3", "0x10"}) EXPECT_FALSE(ParseDecimal(bad, v)) << bad;
  EXPECT_TRUE(ParseDecimal("+0.25", v));
  EXPECT_EQ(v, 0.25);
  // A whole value prints without a fraction, and 0.1 prints as "0.1" rather than its full binary
  // expansion.
  EXPECT_EQ(FormatDecimal(12), "12");
  EXPECT_EQ(FormatDecimal(0.1), "0.1");
}
