// Colour adjustments: auto levels, brightness and contrast, gamma, saturation, grayscale and sepia.
//
// With samples v scaled to 0..1, applied in this order (each result clamped to 0..1):
//   auto levels   v = (v - lo) / (hi - lo); lo and hi are the darkest and brightest sample of
//                 the channel, or of all three channels when linked (a flat channel stays)
//   brightness B, contrast C (-100..100)
//                 v = slope * v + B/100 + (100 - B)/200 * (1 - slope), slope = tan(pi * (C/100 + 1) / 4)
//   gamma G       v = v ^ (1/G)
//   saturation S (-100..100, a change in per cent)
//                 c = L + (1 + S/100) * (c - L) for each of R, G, B, L = (max + min) / 2: the
//                 saturation of the HSL model scaled with hue and lightness kept
//   grayscale     R = G = B = 0.212656 R + 0.715158 G + 0.072186 B (Rec. 709 luma)
//   sepia         R' = 0.393 R + 0.769 G + 0.189 B, G' = 0.349 R + 0.686 G + 0.168 B,
//                 B' = 0.272 R + 0.534 G + 0.131 B
// The alpha plane is never touched.
#pragma once

#include <atomic>
#include <functional>

#include "imaging/core/bitmap.h"

enum class TIEColorTone : uint8_t { None = 0, Grayscale = 1, Sepia = 2 };

struct TIEColorAdjust {
  bool AutoLevels = false;
  bool AutoLevelsPerChannel = false;  // each channel stretched on its own range
  int Brightness = 0;                 // -100..100
  int Contrast = 0;                   // -100..100
  double Gamma = 1.0;                 // 0.01..100; 1 leaves the image
  int Saturation = 0;                 // -100..500
  TIEColorTone Tone = TIEColorTone::None;

  // False when every step leaves the image as it is.
  bool Changes() const;
};

// Adjusts the image in place. ie24RGB, ie32RGB and ieRGB48 are worked on as they are, ie8g and
// ie16g too unless sepia gives them colour (ie16g then becomes ieRGB48); every other format
// becomes ie24RGB. Rows go to one worker per core when the image is held in memory. False when
// stopped or out of memory, with the image then partly adjusted or as it was.
bool IEAdjustColors(TIEBitmap& bmp, const TIEColorAdjust& adjust, const std::function<void(int)>& progress = {},
                    const std::atomic<bool>* cancel = nullptr);
