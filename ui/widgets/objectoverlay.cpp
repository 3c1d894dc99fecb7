/*
 * Builds a preview image for each text object. It renders the object with the library's own object
 * renderer into a scratch holder whose background is a copy of just the area the object can reach.
 * The result becomes a premultiplied QImage placed at that area's image position, so the view
 * draws it in place of the background there.
 */
#include "ui/widgets/objectoverlay.h"

#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/proc/imagevect.h"
#include "imaging/proc/textbox.h"
#include "imaging/proc/textshadow.h"

namespace {

// The background's pixels of `area` as ie24RGB (with its alpha plane when it has one) in `dst`.
bool CopyArea(TIEBitmap& bg, const TIERect& area, TIEBitmap& dst) {
  // A failed allocation returns false, and the caller skips that object.
  if (!dst.Allocate(area.Width(), area.Height(), ie24RGB)) return false;
  TIERowSource src(bg, true);
  std::vector<uint32_t> row(size_t(area.Width()));
  TIEBitmap* alpha = src.HasAlpha() ? dst.AlphaChannel() : nullptr;
  for (int y = 0; y < area.Height(); ++y) {
    src.Read(area.T + y, area.L, area.Width(), row.data());
    uint8_t* d = dst.Scanline(y);
    uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int x = 0; x < area.Width(); ++x, d += 3) {
      const uint32_t p = row[size_t(x)];
      // Splits Read's 0xAARRGGBB value into the blue-green-red byte order of ie24RGB; the top byte
      // goes to the alpha plane when there is one.
      d[0] = uint8_t(p);
      d[1] = uint8_t(p >> 8);
      d[2] = uint8_t(p >> 16);
      if (a) a[x] = uint8_t(p >> 24);
    }
  }
  return true;
}

QImage ToPremultiplied(TIEBitmap& bmp) {
  QImage img(bmp.Width(), bmp.Height(), QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return img;
  TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* s = bmp.Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
    // Bytes are put back in red-green-blue order and premultiplied; without an alpha plane each
    // pixel is opaque.
    for (int x = 0; x < bmp.Width(); ++x, s += 3) d[x] = qPremultiply(qRgba(s[2], s[1], s[0], a ? a[x] : 255));
  }
  return img;
}

}  // namespace

std::vector<TViewOverlay> RenderObjectOverlays(TImageVect& holder) {
  std::vector<TViewOverlay> out;
  TIEBitmap& bg = *holder.LayerAt(0).Bitmap;
  if (bg.IsEmpty() || holder.ObjectsCount() == 0) return out;
  const TIERect image{0, 0, bg.Width(), bg.Height()};
  for (int h = 0; h < holder.ObjectsCount(); ++h) {
    const VectObject& o = holder.Object(h);
    const bool shadow = holder.ShadowsEnabled() && o.ObjectShadow.Enabled;
    // Everything the renderer may touch for this object, and a little more.
    const int reach = o.PenWidth + (shadow ? IEShadowMargin(o.ObjectShadow) : 0) + 2;
    // The area is the object's box grown by that margin and cut to the image, so an object partly
    // outside still gets an overlay for its visible part.
    const TIERect area = IEObjectRect(o).Inflate(reach).Intersect(image);
    if (area.Empty()) continue;
    try {
      TImageVect scratch;
      scratch.Proc().AutoUndo = false;
      if (!CopyArea(bg, area, *scratch.LayerAt(0).Bitmap)) continue;
      scratch.ShadowsEnabled(holder.ShadowsEnabled());
      VectObject& t = scratch.Object(TImageVect::NewObjectTemplate);
      t = o;
      // Shifting by the area's corner places the copy at the same spot relative to the copied
      // pixels as the original has on the full background.
      t.x1 -= area.L, t.x2 -= area.L, t.y1 -= area.T, t.y2 -= area.T;
      scratch.AddObject(false);
      scratch.RenderObjectsToBackground(true, true);
      TViewOverlay overlay{QPoint(area.L, area.T), ToPremultiplied(*scratch.LayerAt(0).Bitmap)};
      // A null image from a failed allocation is dropped, and the view then shows the background
      // alone there.
      if (!overlay.Image.isNull()) out.push_back(std::move(overlay));
    } catch (const std::bad_alloc&) {
      // Too little memory for a preview of this object: the view shows the background alone.
    }
  }
  return out;
}
