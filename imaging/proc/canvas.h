// Geometry that cuts or extends an image without resampling it: crop, canvas (borders, letterbox)
// and the box inside a uniform border (trim).
#pragma once

#include "imaging/core/bitmap.h"

struct TIEBox {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  friend bool operator==(const TIEBox&, const TIEBox&) = default;
};

// The part of the image inside box becomes the image, in every pixel format, its alpha plane cut
// alike. The box is cut to the image first; a box that misses the image leaves it as it is. False
// when nothing was cut or memory ran out (the image then stays as it was).
bool IECropBitmap(TIEBitmap& bmp, const TIEBox& box);

// The image on a canvas of width x height filled with color, its top-left corner at (x, y); what
// falls outside the canvas is cut. The canvas colour is exact: an image whose format cannot hold
// it (a palette without it, gray for a colour, one bit for a colour other than black or white,
// gray with a display range, the formats without RGB samples) becomes ie24RGB first, ie16g
// becomes ieRGB48. An alpha plane gets alphaFill on the new area. False when memory ran out.
bool IEPlaceOnCanvas(TIEBitmap& bmp, int width, int height, int x, int y, TColor color, int alphaFill = 255);

// The box inside a uniform border. The border colour is the top-left pixel's; a pixel belongs to
// the border when the root mean square of its red, green and blue differences from it is at most
// tolerancePercent of the full range (with an alpha plane, its alpha must lie that close too; two
// fully transparent pixels match whatever their colour). Empty when every pixel is border.
TIEBox IETrimBox(TIEBitmap& bmp, double tolerancePercent);

// Brings an image to a format with red, green and blue samples: ie24RGB, ie32RGB and ieRGB48 stay,
// ie16g without a display range becomes ieRGB48 (every bit kept), everything else ie24RGB. A gray
// image's colour profile no longer describes it and is dropped. False when memory ran out.
bool IEMakeColor(TIEBitmap& bmp);
