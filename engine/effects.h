// The effect settings chosen by the user, their placement arithmetic and the effect stage.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/types.h"

class TImageView;
class TImageVect;

// The first three are the classic modes; the others keep the aspect ratio (Fit, Megapixels) or
// cover a box and cut it (Fill).
enum class TResizeMode { InPixels, InPercentage, ResizeBased, FitInside, Fill, Megapixels };
enum class TCropMode { Rectangle, AspectRatio, Trim };
enum class TCanvasMode { Border, Size, AspectRatio };
enum class TColorTone { None, Grayscale, Sepia };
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

  // ---- later effects. Each is off by default, and off leaves every output as it was without it.
  // Resize: Fit and Fill use NewWidth x NewHeight.
  int32_t FillAnchor = 4;        // the part of the covering image that Fill keeps (the nine positions)
  double Megapixels = 0;         // Megapixels: the largest area, in millions of pixels
  bool NeverEnlarge = false;     // every mode: an image the resize would enlarge keeps its size
  // Sharpen (unsharp mask), applied right after the resize step.
  bool SharpenEnabled = false;
  int32_t SharpenAmount = 75;    // per cent: 100 adds the whole difference from the blur once
  double SharpenRadius = 0.75;   // the blur's standard deviation in pixels
  int32_t SharpenThreshold = 1;  // levels (0..255) a sample must differ from the blur to change
  // Crop, the first effect, in the pixels of the image as read.
  bool CropEnabled = false;
  TCropMode CropMode = TCropMode::Rectangle;
  bool CropInPercent = false;    // the rectangle in per cent of the width and height
  int32_t CropX = 0, CropY = 0;
  int32_t CropWidth = 0, CropHeight = 0;  // 0: to the right or bottom edge
  int32_t CropAspectWidth = 16, CropAspectHeight = 9;
  int32_t CropAnchor = 4;        // where the aspect ratio is cut (the nine positions)
  double TrimTolerance = 0;      // per cent of full range (root mean square over R, G, B)
  // Adjustments, after flip and rotate.
  bool AdjustEnabled = false;
  int32_t Brightness = 0, Contrast = 0;  // -100..100
  double Gamma = 1.0;                    // 0.1..10
  int32_t Saturation = 0;                // -100..100, a change in per cent
  bool AutoLevels = false;
  bool AutoLevelsPerChannel = false;     // each channel stretched on its own (else linked)
  TColorTone ColorTone = TColorTone::None;
  // Canvas, after the adjustments and before the watermarks.
  bool CanvasEnabled = false;
  TCanvasMode CanvasMode = TCanvasMode::Border;
  bool BorderInPercent = false;  // left and right in per cent of the width, top and bottom of the height
  int32_t BorderLeft = 0, BorderTop = 0, BorderRight = 0, BorderBottom = 0;
  int32_t CanvasWidth = 0, CanvasHeight = 0;
  int32_t CanvasAspectWidth = 1, CanvasAspectHeight = 1;
  int32_t CanvasAnchor = 4;      // where the image sits on a larger canvas (the nine positions)
  TColor CanvasColor = 0xFFFFFF;
};

// Sets every field to its default; programFolder gives the default watermark file.
void SetEffectDefaults(TEffectSettings& fx, const std::string& programFolder);

struct TIESize {
  int32_t Width = 0, Height = 0;
};
struct TIEPoint {
  int32_t X = 0, Y = 0;
};

struct TIECutBox {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  friend bool operator==(const TIECutBox&, const TIECutBox&) = default;
};

// The size the resize step resamples an image of w x h pixels to (for Fill the size that covers
// the box, before the cut), with NeverEnlarge applied: an image it would enlarge keeps w x h.
TIESize ComputeResizeTarget(const TEffectSettings& fx, int32_t w, int32_t h);
// Fill: the part of the resampled w x h image that is kept; the whole image in other modes.
TIECutBox ComputeFillCut(const TEffectSettings& fx, int32_t w, int32_t h);
// The rectangle and aspect-ratio crops of a w x h image, cut to the image; the whole image for
// trim (which depends on the pixels) and when the rectangle misses the image.
TIECutBox ComputeCropBox(const TEffectSettings& fx, int32_t w, int32_t h);
// The canvas around a w x h image: its size and where the image's top-left corner goes.
struct TIECanvasPlan {
  int32_t Width = 0, Height = 0, X = 0, Y = 0;
};
TIECanvasPlan ComputeCanvas(const TEffectSettings& fx, int32_t w, int32_t h);
// Shrink on load: the smallest size the effect stage needs of an image of w x h pixels to resize it
// exactly (a crop before the resize counted in), or 0 x 0 when it needs all of it (resize off, a
// target that keeps a side, a trim, whose box depends on the pixels, or a projection filter, whose
// result depends on every pixel).
TIESize ShrinkOnLoadTarget(const TEffectSettings& fx, int32_t w, int32_t h);
// The size ApplyEffects gives an image of w x h pixels (upright, as read), worked out without
// pixels: for the name pattern's {w} and {h}. An effect that changes the size must be told here.
TIESize EffectOutputSize(const TEffectSettings& fx, int32_t w, int32_t h);
TIEPoint ComputePlacement(int32_t position, int32_t w, int32_t h, int32_t boxWidth, int32_t boxHeight,
                          int32_t xOffset, int32_t yOffset);

// The effect stage, in this order: crop, resize, sharpen, flip, rotate, adjustments, canvas, image
// watermark, text watermark. Crop and resize count in the size the source's background layer is
// drawn at: the size of the image in its file even when the reader shrank it on load or its pixels
// were handed to the destination.
void ApplyEffects(const TEffectSettings& fx, TImageView& source, TImageVect& dest);
