/*
 * Shows an image holder in a scroll area whose scroll bar values are the view origin in zoomed
 * pixels, so zooming, scrolling and mouse dragging all work through those two values. Painting
 * asks RenderView for a frame the size of the viewport and keeps it in frame_ until Invalidate
 * drops it; text-object overlays are rendered again only after a holder change, and selection
 * boxes and handles are drawn on top at each paint. Holder changes arrive through the OnChange
 * callback, which clears the pixel cache and overlays and rebuilds the scroll ranges. The silent_
 * flag stops scrollContentsBy from emitting while several scroll values are set, so each compound
 * change emits ViewChanged once. A left press chooses one drag mode in order of priority: object
 * handle or object first, then layer, then panning.
 */
#include "ui/widgets/imageviewwidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/proc/imagevect.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/objectoverlay.h"

namespace {

// Zoom is held as a factor: 0.005 to 50 is 0.5 % to 5000 %, the last entry of the step table.
constexpr double kMinZoom = 0.005, kMaxZoom = 50.0;
// Zoom steps of the Zoom In and Zoom Out commands, in per cent.
constexpr double kZoomSteps[] = {1,   2,   3,   5,   8,   10,  15,  20,   25,   100.0 / 3, 50,   200.0 / 3, 75,  100,
                                 125, 150, 200, 300, 400, 500, 600, 800, 1000, 1200,       1600, 2000,      3200, 5000};

// Side of a resize handle in screen pixels, scaled for touch mode and rounded; 8 at scale 1.
int HandleSize() { return int(std::lround(8 * TouchScale())); }

}  // namespace

TImageViewWidget::TImageViewWidget(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
}

TImageViewWidget::~TImageViewWidget() {
  // Detaching the callback keeps the holder from calling back into a destroyed widget.
  if (holder_) holder_->OnChange = nullptr;
}

void TImageViewWidget::SetHolder(TImageView* holder) {
  // The previous holder's callback is released before the new one is taken; selection and any drag
  // refer to the old objects, so both are reset.
  if (holder_) holder_->OnChange = nullptr;
  holder_ = holder;
  selectedObject_ = -1;
  drag_ = TDrag::None;
  if (holder_) {
    holder_->OnChange = [this] {
      // Calls from another thread are queued onto the widget's thread, because the frame, caches
      // and scroll bars may only change there.
      if (QThread::currentThread() == thread()) HolderChanged();
      else QMetaObject::invokeMethod(this, [this] { HolderChanged(); }, Qt::QueuedConnection);
    };
  }
  // Also runs for a null holder, so the ranges collapse to zero and the view repaints empty.
  HolderChanged();
}

// Null when the holder is a plain TImageView, which turns off selection, handles and object
// dragging.
TImageVect* TImageViewWidget::Vect() const { return dynamic_cast<TImageVect*>(holder_); }

void TImageViewWidget::HolderChanged() {
  // Pixels may have changed, so cached row sources, pyramids and overlays are dropped; a selected
  // index past the new object count is cleared.
  cache_.Clear();
  overlaysValid_ = false;
  if (TImageVect* v = Vect(); v && selectedObject_ >= v->ObjectsCount()) selectedObject_ = -1;
  UpdateScrollRanges();
  Invalidate();
}

void TImageViewWidget::Invalidate() {
  frameValid_ = false;
  viewport()->update();
}

void TImageViewWidget::LayersMoved() { Invalidate(); }

// ------------------------------------------------------------------------------------ geometry

QSize TImageViewWidget::ImageSize() const {
  if (!holder_) return {};
  TIEBitmap* bmp = holder_->LayerAt(0).Bitmap.get();
  // Size of the background layer. An empty bitmap gives an empty size, which makes the scroll
  // ranges zero and makes Fit do nothing.
  return bmp->IsEmpty() ? QSize() : QSize(bmp->Width(), bmp->Height());
}

QSize TImageViewWidget::ZoomedSize() const {
  const QSize s = ImageSize();
  // Rounded to whole screen pixels: a 1001-pixel-wide image at 50 % is 501 wide.
  return {int(std::lround(s.width() * zoom_)), int(std::lround(s.height() * zoom_))};
}

QPoint TImageViewWidget::ImageOffset() const {
  // Pads only a zoomed image smaller than the viewport. For example, 300 wide in an 800-wide
  // viewport gives 250; a larger image gets 0, because max clamps the negative difference.
  if (!centerImage_) return {};
  const QSize z = ZoomedSize(), v = viewport()->size();
  return {std::max(0, (v.width() - z.width()) / 2), std::max(0, (v.height() - z.height()) / 2)};
}

void TImageViewWidget::UpdateScrollRanges() {
  const QSize z = ZoomedSize(), v = viewport()->size();
  // Shrinking a range can clamp the scroll value and trigger scrollContentsBy. silent_ stops that
  // from emitting, and the old value is restored rather than cleared, so a call inside an already
  // silent section stays silent.
  const bool was = silent_;
  silent_ = true;
  horizontalScrollBar()->setRange(0, std::max(0, z.width() - v.width()));
  verticalScrollBar()->setRange(0, std::max(0, z.height() - v.height()));
  horizontalScrollBar()->setPageStep(std::max(1, v.width()));
  verticalScrollBar()->setPageStep(std::max(1, v.height()));
  silent_ = was;
}

TViewGeometry TImageViewWidget::Geometry() const {
  return {zoom_, ViewOrigin(), ImageOffset(), viewport()->size()};
}

QPoint TImageViewWidget::ViewOrigin() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void TImageViewWidget::SetViewOrigin(QPoint origin) {
  // The scroll bars clamp the requested origin, so the signal is sent only when the clamped origin
  // really moved.
  const QPoint before = ViewOrigin();
  silent_ = true;
  horizontalScrollBar()->setValue(origin.x());
  verticalScrollBar()->setValue(origin.y());
  silent_ = false;
  if (ViewOrigin() != before) {
    Invalidate();
    emit ViewChanged(false);
  }
}

void TImageViewWidget::CenterView() {
  const QSize z = ZoomedSize(), v = viewport()->size();
  // When the image is smaller than the viewport, the negative values are clamped to 0 by the
  // scroll bars, and ImageOffset then does the centring.
  SetViewOrigin({(z.width() - v.width()) / 2, (z.height() - v.height()) / 2});
}

QPointF TImageViewWidget::ImageFromViewport(QPointF p) const {
  // Image point = (viewport point + origin − offset) / zoom. For example, at zoom 2 with origin
  // (100, 0) and no offset, viewport x 50 maps to image x 75.
  const QPointF shift = QPointF(ViewOrigin() - ImageOffset());
  return (p + shift) / zoom_;
}

QPointF TImageViewWidget::ViewportFromImage(QPointF p) const {
  return p * zoom_ - QPointF(ViewOrigin() - ImageOffset());
}

void TImageViewWidget::SetZoom(double percent) {
  SetZoomAt(percent, QPoint(viewport()->width() / 2, viewport()->height() / 2));
}

void TImageViewWidget::SetZoomAt(double percent, QPoint anchor) {
  // The per cent value becomes a factor clamped to kMinZoom..kMaxZoom. The image point under the
  // anchor is taken before zoom_ changes.
  const double z = std::clamp(percent / 100.0, kMinZoom, kMaxZoom);
  const QPointF at = ImageFromViewport(anchor);
  const bool changed = z != zoom_;
  const QPoint before = ViewOrigin();
  zoom_ = z;
  // Ranges are widened before the values are set; otherwise the old range would clamp the new
  // origin.
  UpdateScrollRanges();
  // Puts the same image point back under the anchor, using the offset at the new zoom. For
  // example, image x 75 going to zoom 4 with anchor 50 and no offset gives origin 75·4 − 50 = 250.
  const QPointF origin = at * zoom_ + QPointF(ImageOffset()) - QPointF(anchor);
  silent_ = true;
  horizontalScrollBar()->setValue(int(std::lround(origin.x())));
  verticalScrollBar()->setValue(int(std::lround(origin.y())));
  silent_ = false;
  // One signal covers both the zoom and the scroll change, and its flag tells whether the zoom
  // itself moved.
  if (changed || ViewOrigin() != before) {
    Invalidate();
    emit ViewChanged(changed);
  }
}

void TImageViewWidget::ZoomIn() {
  const double now = zoom_ * 100;
  // The 1.0001 tolerance skips a step equal to the current zoom despite rounding, so 100 % goes to
  // 125 %. Past the last step nothing happens; ZoomOut mirrors this at the first step.
  for (double s : kZoomSteps)
    if (s > now * 1.0001) return SetZoom(s);
}

void TImageViewWidget::ZoomOut() {
  const double now = zoom_ * 100;
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < now * 0.9999) return SetZoom(*it);
}

void TImageViewWidget::Fit() {
  const QSize s = ImageSize(), v = viewport()->size();
  if (s.isEmpty() || v.isEmpty()) return;
  // The smaller ratio makes both sides fit: an 800×600 viewport and a 1600×900 image give min(0.5,
  // 0.667), which is 50 %.
  SetZoom(100.0 * std::min(double(v.width()) / s.width(), double(v.height()) / s.height()));
  // Centres after zooming. When the image fits and centring is on, the origin clamps to 0 and the
  // offset places the image.
  CenterView();
}

// ------------------------------------------------------------------------------------ appearance

void TImageViewWidget::SetBackgroundColor(const QColor& c) {
  style_.Background = c;
  Invalidate();
}

void TImageViewWidget::SetBackgroundStyle(TViewBackgroundStyle s) {
  style_.BackgroundStyle = s;
  Invalidate();
}

void TImageViewWidget::SetScrollBarsVisible(bool on) {
  // Bars that are turned off still hold the ranges and values used as the view origin, so panning
  // and wheel zoom keep working.
  const Qt::ScrollBarPolicy p = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(p);
  setVerticalScrollBarPolicy(p);
}

void TImageViewWidget::SetCenterImage(bool on) {
  centerImage_ = on;
  Invalidate();
}

void TImageViewWidget::SetFastZoomFilter(bool on) {
  // Smooth means pyramid averaging and bilinear sampling below 100 %, so the fast filter turns it
  // off.
  style_.Smooth = !on;
  Invalidate();
}

// A negative fraction is stored as 0, which hands the wheel back to scrolling.
void TImageViewWidget::SetWheelZoomStep(double fraction) { wheelStep_ = std::max(0.0, fraction); }

void TImageViewWidget::SetObjectsEditable(bool on) {
  objectsEditable_ = on;
  // Any selection is dropped when editing is turned off, so no handles stay on screen.
  if (!on) selectedObject_ = -1;
  viewport()->update();
}

void TImageViewWidget::SelectObject(int handle) {
  TImageVect* v = Vect();
  selectedObject_ = v && handle >= 0 && handle < v->ObjectsCount() ? handle : -1;
  viewport()->update();
}

// ------------------------------------------------------------------------------------ painting

QImage TImageViewWidget::RenderedFrame() {
  // The frame is reused while nothing has invalidated it and the viewport size still matches, so
  // repeated paints cost no rendering.
  if (frameValid_ && frame_.size() == viewport()->size()) return frame_;
  if (!holder_) {
    frame_ = QImage(viewport()->size(), QImage::Format_RGB32);
    frame_.fill(style_.Background);
  } else {
    TImageVect* v = Vect();
    if (!overlaysValid_) {
      // Overlays are rebuilt only after a holder change, not on scrolling or zooming, since they
      // are in image pixels.
      overlays_ = v ? RenderObjectOverlays(*v) : std::vector<TViewOverlay>();
      overlaysValid_ = true;
    }
    frame_ = RenderView(*holder_, Geometry(), style_, cache_, overlays_);
  }
  frameValid_ = true;
  return frame_;
}

void TImageViewWidget::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QImage frame = RenderedFrame();
  // RenderView returns a null image for an empty viewport or a failed allocation; the background
  // fill covers that case.
  if (frame.isNull()) p.fillRect(viewport()->rect(), style_.Background);
  else p.drawImage(0, 0, frame);
  // Selection is drawn over the cached frame at every paint, so selection changes need only
  // update(), not a new frame.
  PaintSelection(p);
}

QRectF TImageViewWidget::ObjectRectOnScreen(int handle) const {
  TImageVect* v = Vect();
  if (!v || handle < 0 || handle >= v->ObjectsCount()) return {};
  const VectObject& o = v->Object(handle);
  // Corners are inclusive image pixels, so the far corner adds 1 to cover the last pixel. An
  // object from x 10 to 19 spans 10 to 20 in image space, which is 20 screen pixels at 200 %.
  const QPointF a = ViewportFromImage(QPointF(std::min(o.x1, o.x2), std::min(o.y1, o.y2)));
  const QPointF b = ViewportFromImage(QPointF(std::max(o.x1, o.x2) + 1, std::max(o.y1, o.y2) + 1));
  return QRectF(a, b);
}

namespace {

// Handle centres of a box: corners and edge middles, clockwise from the top-left.
std::array<QPointF, 8> HandleCentres(const QRectF& r) {
  const double cx = r.center().x(), cy = r.center().y();
  return {QPointF(r.left(), r.top()),     QPointF(cx, r.top()),      QPointF(r.right(), r.top()),
          QPointF(r.right(), cy),         QPointF(r.right(), r.bottom()), QPointF(cx, r.bottom()),
          QPointF(r.left(), r.bottom()), QPointF(r.left(), cy)};
}

Qt::CursorShape HandleCursor(int handle) {
  switch (handle) {
    case 0: case 4: return Qt::SizeFDiagCursor;
    case 2: case 6: return Qt::SizeBDiagCursor;
    case 1: case 5: return Qt::SizeVerCursor;
    default: return Qt::SizeHorCursor;
  }
}

}  // namespace

int TImageViewWidget::HandleAt(QPointF p) const {
  if (!objectsEditable_ || selectedObject_ < 0) return -1;
  const auto centres = HandleCentres(ObjectRectOnScreen(selectedObject_));
  // The hit area reaches two pixels beyond the drawn handle, 6 pixels from the centre at scale 1.
  // Where handles overlap on a tiny box, the lower index wins.
  const double reach = HandleSize() / 2.0 + 2;
  for (int i = 0; i < 8; ++i)
    if (std::abs(p.x() - centres[size_t(i)].x()) <= reach && std::abs(p.y() - centres[size_t(i)].y()) <= reach)
      return i;
  return -1;
}

void TImageViewWidget::PaintSelection(QPainter& p) {
  if (!holder_) return;
  const QColor dark(20, 20, 20), light(250, 250, 250);
  if (layersMovable_) {
    // Layer 0 is the background and gets no box. Each visible layer gets a light solid line under
    // a dark dashed one, so the box shows on both light and dark images.
    for (int i = 1; i < holder_->LayersCount(); ++i) {
      TIELayer& l = holder_->LayerAt(i);
      if (!l.LayerVisible || l.Bitmap->IsEmpty()) continue;
      const QRectF r(ViewportFromImage(QPointF(l.LayerLeft, l.LayerTop)),
                     ViewportFromImage(QPointF(l.LayerLeft + l.DrawnWidth(), l.LayerTop + l.DrawnHeight())));
      p.setPen(QPen(light, 1));
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(QPen(dark, 1, Qt::DashLine));
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
  if (!objectsEditable_ || selectedObject_ < 0) return;
  const QRectF r = ObjectRectOnScreen(selectedObject_);
  // A box with zero size on screen gets no frame and no handles.
  if (r.isEmpty()) return;
  p.setPen(QPen(light, 1));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(QPen(dark, 1, Qt::DashLine));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  const int hs = HandleSize();
  p.setPen(QPen(dark, 1));
  p.setBrush(light);
  // Handles are centred on the corners and on the middles of the edges, in the same order HandleAt
  // and the resize code use.
  for (const QPointF& c : HandleCentres(r)) p.drawRect(QRectF(c.x() - hs / 2.0, c.y() - hs / 2.0, hs, hs));
}

// ------------------------------------------------------------------------------------ events

void TImageViewWidget::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // A new viewport size changes the scroll ranges, the centring offset and the frame size.
  UpdateScrollRanges();
  Invalidate();
  emit ViewChanged(false);
}

void TImageViewWidget::scrollContentsBy(int, int) {
  Invalidate();
  // Scroll bar drags and keyboard scrolling emit here; moves made under silent_ do not, because
  // the code that made them emits once itself.
  if (!silent_) emit ViewChanged(false);
}

void TImageViewWidget::wheelEvent(QWheelEvent* e) {
  // With wheel zoom off or no holder, the scroll area's own scrolling runs.
  if (wheelStep_ <= 0 || !holder_) {
    QAbstractScrollArea::wheelEvent(e);
    return;
  }
  // angleDelta is in eighths of a degree, 120 per standard notch; high-resolution wheels send
  // parts of a notch.
  const double notches = e->angleDelta().y() / 120.0;
  if (notches == 0) return;
  double z = zoom_;
  // Whole notches one by one (each 15% of the zoom it meets), a fraction of a notch proportionally.
  double left = std::abs(notches);
  // Steps compound: two notches at 0.15 from zoom 1 give 1.15 and then 1.3225, and two notches out
  // give 0.85 and then 0.7225.
  for (; left >= 1; left -= 1) z = notches > 0 ? z + z * wheelStep_ : z - z * wheelStep_;
  if (left > 0) z = notches > 0 ? z + z * wheelStep_ * left : z - z * wheelStep_ * left;
  // SetZoomAt clamps the result and keeps the image point under the cursor in place.
  SetZoomAt(z * 100, e->position().toPoint());
  emit ZoomedByMouse();
  e->accept();
}

int TImageViewWidget::LayerAt(QPointF ip) const {
  // The search runs from the top layer down, because RenderView draws higher indices last, so the
  // layer the user sees is the one grabbed.
  for (int i = holder_->LayersCount() - 1; i >= 1; --i) {
    TIELayer& l = holder_->LayerAt(i);
    if (!l.LayerVisible || l.Bitmap->IsEmpty()) continue;
    if (ip.x() >= l.LayerLeft && ip.x() < l.LayerLeft + l.DrawnWidth() && ip.y() >= l.LayerTop &&
        ip.y() < l.LayerTop + l.DrawnHeight())
      return i;
  }
  return -1;
}

void TImageViewWidget::mousePressEvent(QMouseEvent* e) {
  // Emitted for every button, even with no holder.
  emit MouseButtonDown();
  if (!holder_ || e->button() != Qt::LeftButton) return;
  const QPointF pos = e->position();
  // The start point and origin are stored so each move is measured from the press, not from the
  // last move.
  dragStart_ = pos.toPoint();
  dragOrigin_ = ViewOrigin();
  drag_ = TDrag::None;
  if (TImageVect* v = Vect(); v && objectsEditable_) {
    dragHandle_ = HandleAt(pos);
    // A press on a handle keeps the current selection. Otherwise objects are searched from the
    // highest index (drawn last) down, and a miss clears the selection.
    int hit = dragHandle_ >= 0 ? selectedObject_ : -1;
    for (int h = v->ObjectsCount() - 1; hit < 0 && h >= 0; --h)
      if (ObjectRectOnScreen(h).contains(pos)) hit = h;
    SelectObject(hit);
    if (hit >= 0) {
      const VectObject& o = v->Object(hit);
      // The box is normalised because x1 may lie right of x2 or y1 below y2.
      dragObjectBox_ = QRect(QPoint(std::min(o.x1, o.x2), std::min(o.y1, o.y2)),
                             QPoint(std::max(o.x1, o.x2), std::max(o.y1, o.y2)));
      drag_ = dragHandle_ >= 0 ? TDrag::ObjectResize : TDrag::ObjectMove;
      // An object hit takes priority over layer dragging and panning.
      return;
    }
  }
  if (layersMovable_) {
    dragLayer_ = LayerAt(ImageFromViewport(pos));
    if (dragLayer_ >= 0) {
      TIELayer& l = holder_->LayerAt(dragLayer_);
      dragLayerPos_ = QPoint(l.LayerLeft, l.LayerTop);
      drag_ = TDrag::Layer;
      return;
    }
  }
  if (mousePan_) {
    drag_ = TDrag::Pan;
    // The closed hand stays until release, which restores the open hand.
    viewport()->setCursor(Qt::ClosedHandCursor);
  }
}

void TImageViewWidget::mouseMoveEvent(QMouseEvent* e) {
  const QPointF pos = e->position();
  if (drag_ == TDrag::None) {
    // Hover feedback: what a press here would do.
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (holder_) {
      const int handle = HandleAt(pos);
      if (handle >= 0) shape = HandleCursor(handle);
      else if (objectsEditable_ && Vect()) {
        // Any object under the pointer gives the move cursor.
        for (int h = 0; h < Vect()->ObjectsCount(); ++h)
          if (ObjectRectOnScreen(h).contains(pos)) shape = Qt::SizeAllCursor;
      }
      if (shape == Qt::ArrowCursor && layersMovable_ && LayerAt(ImageFromViewport(pos)) >= 0) shape = Qt::SizeAllCursor;
      // The hand appears only when a scroll bar has room to move.
      if (shape == Qt::ArrowCursor && mousePan_ && ZoomedSize().width() > 0 &&
          (horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0))
        shape = Qt::OpenHandCursor;
    }
    viewport()->setCursor(shape);
    return;
  }
  const QPoint delta = pos.toPoint() - dragStart_;
  // Image pixels moved, rounded: the mouse moves a box by whole pixels.
  const QPoint moved(int(std::lround(delta.x() / zoom_)), int(std::lround(delta.y() / zoom_)));
  switch (drag_) {
    case TDrag::Pan:
      // The origin moves against the pointer so the image follows it; SetViewOrigin clamps at the
      // edges.
      SetViewOrigin(dragOrigin_ - delta);
      break;
    case TDrag::Layer: {
      TIELayer& l = holder_->LayerAt(dragLayer_);
      l.LayerLeft = dragLayerPos_.x() + moved.x();
      l.LayerTop = dragLayerPos_.y() + moved.y();
      // Only the position changed, so the frame is redrawn while the pixel cache stays valid.
      LayersMoved();
      break;
    }
    case TDrag::ObjectMove: {
      TImageVect* v = Vect();
      // Offsets are added to the box as it was at the press, so rounding does not build up over
      // many moves.
      v->ObjectLeft(selectedObject_, dragObjectBox_.left() + moved.x());
      v->ObjectTop(selectedObject_, dragObjectBox_.top() + moved.y());
      break;
    }
    case TDrag::ObjectResize: {
      QRect r = dragObjectBox_;
      const int h = dragHandle_;
      // Handle numbers follow HandleCentres: 0, 6 and 7 are on the left edge, 2, 3 and 4 on the
      // right, 0, 1 and 2 on top, and 4, 5 and 6 at the bottom. Each moved edge stops 3 pixels
      // short of the opposite one, so the box can neither collapse nor flip.
      if (h == 0 || h == 6 || h == 7) r.setLeft(std::min(r.left() + moved.x(), r.right() - 3));
      if (h == 2 || h == 3 || h == 4) r.setRight(std::max(r.right() + moved.x(), r.left() + 3));
      if (h == 0 || h == 1 || h == 2) r.setTop(std::min(r.top() + moved.y(), r.bottom() - 3));
      if (h == 4 || h == 5 || h == 6) r.setBottom(std::max(r.bottom() + moved.y(), r.top() + 3));
      TImageVect* v = Vect();
      v->ObjectLeft(selectedObject_, r.left());
      v->ObjectTop(selectedObject_, r.top());
      v->ObjectWidth(selectedObject_, r.width());
      v->ObjectHeight(selectedObject_, r.height());
      break;
    }
    case TDrag::None:
      break;
  }
}

void TImageViewWidget::mouseReleaseEvent(QMouseEvent* e) {
  // The drag mode is cleared before any signal is emitted, so handlers see no drag in progress.
  const TDrag drag = drag_;
  drag_ = TDrag::None;
  if (drag == TDrag::Pan) viewport()->setCursor(Qt::OpenHandCursor);
  const bool moved = e->position().toPoint() != dragStart_;
  emit MouseButtonUp();
  // A press and release at the same point only selects: no release signal is sent.
  if (!moved) return;
  if (drag == TDrag::Layer) emit LayerReleased(dragLayer_);
  if ((drag == TDrag::ObjectMove || drag == TDrag::ObjectResize) && selectedObject_ >= 0)
    emit ObjectReleased(selectedObject_);
}
