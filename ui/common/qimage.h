// The bridge from the library's bitmap to a Qt image, for thumbnails and small previews.
#pragma once

#include <QImage>

class TIEBitmap;

// A Qt image of the bitmap: RGB, or premultiplied ARGB when it has an alpha channel. Formats other
// than ie24RGB go through the library's own conversion rules. A null image for an empty bitmap or when
// memory runs out.
QImage IEBitmapToQImage(TIEBitmap& bmp);
