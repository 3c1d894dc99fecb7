// Unsharp mask: each colour sample moves away from a Gaussian blur of its neighbourhood.
//
//   out = in + amount * (in - blur)   when |in - blur| >= threshold, else in
//
// blur is a Gaussian of standard deviation sigma (pixels), each pixel's weight the mean of three
// samples across it, reaching as far as a weight stays above 1/65535 (about 4.4 sigma), and
// normalised; edges repeat the outermost pixels. threshold is in levels of 0..255 (scaled for
// 16-bit samples). The same operation is ImageMagick's -unsharp 0x{sigma}+{amount}+{2*threshold/255}.
// The alpha plane is not touched.
#pragma once

#include <atomic>
#include <functional>

#include "imaging/core/bitmap.h"

// The kernel's reach in pixels on either side for a sigma.
int IEUnsharpRadius(double sigma);

// Sharpens in place. ie24RGB, ie32RGB, ieRGB48, ie8g and ie16g are worked on as they are; every
// other format becomes ie24RGB (ie16g with a display range too). Rows stream through a ring of
// blurred rows, one band of rows per core when the image is held in memory. False when stopped
// or out of memory (the image may then be partly sharpened).
bool IEUnsharpMask(TIEBitmap& bmp, double amount, double sigma, double threshold,
                   const std::function<void(int)>& progress = {}, const std::atomic<bool>* cancel = nullptr);
