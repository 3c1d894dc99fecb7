// The effect settings chosen by the user, their placement arithmetic and the effect stage.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/types.h"

class TImageView;
class TImageVect;

enum class TResizeMode { InPixels, InPercentage, ResizeBased };
enum class TTextAlignment { Left, Center, Right };

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TEffectSettings {
  bool ResizeEnabled = false;
  bool FlipEnabled = false;
  bool RotateEnabled = false;
  bool WatermarkImageEnabled = false;
  bool WatermarkTextEnabled = false;
  int32_t ResampleFilter = 5;  // rfLanczos3
  TResizeMode ResizeMode = TResizeMode::InPixels;
  int32_t NewWidth = 0, NewHeight = 0;
  int32_t Percentage = 0;
  int32_t PredefinedSide = 0;  // 0 width, 1 height, 2 long side, 3 short side
  int32_t SideLength = 0;
  bool FlipHorizontally = false;
  bool FlipVertically = false;
  bool RotateMinus90 = false, Rotate90 = false, Rotate180 = false;
  std::string WatermarkFile;  // program folder + "logo.png"
  int32_t WatermarkTransparency = 255;
  int32_t WatermarkPosition = 8;
  int32_t WatermarkXOffset = 0, WatermarkYOffset = 0;
  int32_t WatermarkWidth = 0, WatermarkHeight = 0;
  std::string WatermarkText = "Copyright by YourName, all rights reserved.";
  TTextAlignment TextAlignment = TTextAlignment::Left;
  bool TextShadow = false;
  bool TextBackground = false;
  TColor TextBackgroundColor = 0x0000FF;  // pure red
  std::string TextFontName = "Verdana";
  int32_t TextFontSize = 15;
  TColor TextFontColor = 0xFFFFFF;
  uint8_t TextFontStyle = fsBold;
  int32_t TextPosition = 8;
  int32_t TextXOffset = 0, TextYOffset = 0;
  int32_t TextBoxWidth = 500, TextBoxHeight = 50;
  int32_t TextTransparency = 255;
};

// Sets every field to its default; programFolder gives the default watermark file.
void SetEffectDefaults(TEffectSettings& fx, const std::string& programFolder);

struct TIESize {
  int32_t Width = 0, Height = 0;
};
struct TIEPoint {
  int32_t X = 0, Y = 0;
};

TIESize ComputeResizeTarget(const TEffectSettings& fx, int32_t w, int32_t h);
// Shrink on load: the smallest size the effect stage needs of an image of w x h pixels to resize it
// exactly, or 0 x 0 when it needs all of it (resize off, a target that keeps a side, or a
// projection filter, whose result depends on every pixel).
TIESize ShrinkOnLoadTarget(const TEffectSettings& fx, int32_t w, int32_t h);
// The size ApplyEffects gives an image of w x h pixels (upright, as read), worked out without
// pixels: for the name pattern's {w} and {h}. An effect that changes the size must be told here.
TIESize EffectOutputSize(const TEffectSettings& fx, int32_t w, int32_t h);
TIEPoint ComputePlacement(int32_t position, int32_t w, int32_t h, int32_t boxWidth, int32_t boxHeight,
                          int32_t xOffset, int32_t yOffset);

// The effect stage: resize, flip, rotate, image watermark, text watermark, in this order. The
// resize starts from the size the source's background layer is drawn at: the size of the image in
// its file even when the reader shrank it on load or its pixels were handed to the destination.
void ApplyEffects(const TEffectSettings& fx, TImageView& source, TImageVect& dest);
