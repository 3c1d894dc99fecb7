/*
 * Copies a library bitmap into a QImage row by row. A 24-bit RGB bitmap is read directly, and any
 * other format is first converted on a copy. An alpha channel turns the result into premultiplied
 * ARGB, and an empty bitmap or running out of memory gives a null image.
 */
#include "ui/common/qimage.h"

#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"

namespace {

QImage RowsToQImage(TIEBitmap& rgb, TIEBitmap* alpha) {
  const int w = rgb.Width(), h = rgb.Height();
  QImage out(w, h, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB888);
  // QImage gives a null image when it cannot allocate the pixels.
  if (out.isNull()) return out;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rgb.Scanline(y);
    uchar* d = out.scanLine(y);
    if (!alpha) {
      for (int x = 0; x < w; ++x, s += 3, d += 3) {
        // The source bytes of each pixel are reversed into RGB888's order.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
      continue;
    }
    const uint8_t* a = alpha->Scanline(y);
    auto* p = reinterpret_cast<QRgb*>(d);
    // The alpha bitmap holds one byte per pixel, read at x beside the colour triple.
    for (int x = 0; x < w; ++x, s += 3) p[x] = qPremultiply(qRgba(s[2], s[1], s[0], a[x]));
  }
  return out;
}

}  // namespace

QImage IEBitmapToQImage(TIEBitmap& bmp) {
  if (bmp.IsEmpty()) return {};
  try {
    TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
    if (bmp.PixelFormat() == ie24RGB) return RowsToQImage(bmp, alpha);
    TIEBitmap copy;
    // The caller's bitmap stays unchanged; alpha is still read from the original.
    copy.AssignImage(bmp);
    copy.ConvertPixelFormat(ie24RGB);
    // A conversion that did not reach ie24RGB gives a null image rather than misread rows.
    if (copy.PixelFormat() != ie24RGB || copy.IsEmpty()) return {};
    return RowsToQImage(copy, alpha);
  } catch (const std::bad_alloc&) {
    return {};
  }
}
