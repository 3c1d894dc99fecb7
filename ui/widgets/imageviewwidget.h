// The image view widget: shows a TImageView or TImageVect holder (not owned) with zoom, scrolling,
// background styles, its layers and its text objects, and lets the mouse pan, zoom, drag a layer and
// move or resize a text object. The holder stays GUI-free: the widget listens to its OnChange and
// draws only the visible part of the image, at the current zoom, from the holder's own rows.
//
// Coordinates: the "view origin" is the viewport's top-left corner in zoomed pixels (the scroll bars'
// values); zoom is in per cent. The holder must be used on the GUI thread while it is shown.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <vector>

#include "ui/widgets/viewrenderer.h"

class TImageView;
class TImageVect;
class QTimer;

class TImageViewWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TImageViewWidget(QWidget* parent = nullptr);
  ~TImageViewWidget() override;

  // The holder shown (null: none). The widget takes the holder's OnChange while it shows it.
  void SetHolder(TImageView* holder);
  TImageView* Holder() const { return holder_; }

  // ---- zoom and scrolling
  double Zoom() const { return zoom_; }
  // Keeps the image point at the viewport's centre where it is.
  void SetZoom(double percent);
  // Keeps the image point under the viewport position `anchor` where it is.
  void SetZoomAt(double percent, QPoint anchor);
  void ZoomIn();   // one step of the zoom table
  void ZoomOut();
  void Fit();      // the whole image inside the viewport
  QPoint ViewOrigin() const;
  void SetViewOrigin(QPoint origin);  // clamped to the scrollable range
  void CenterView();                  // scrolls to the image's centre

  // ---- appearance
  void SetBackgroundColor(const QColor& c);
  QColor BackgroundColor() const { return style_.Background; }
  void SetBackgroundStyle(TViewBackgroundStyle s);
  void SetScrollBarsVisible(bool on);
  // A smaller image sits in the middle of the viewport (otherwise at its top-left).
  void SetCenterImage(bool on);
  // Fast: nearest pixel at every zoom; otherwise zoomed-out images are averaged.
  void SetFastZoomFilter(bool on);
  bool FastZoomFilter() const { return !style_.Smooth; }

  // ---- mouse
  // The wheel zooms by this fraction of the current zoom per notch (0: the wheel scrolls).
  void SetWheelZoomStep(double fraction);
  // Dragging with the left button on no layer or object scrolls the image.
  void SetMousePan(bool on) { mousePan_ = on; }
  // Layers above the background can be dragged; LayerReleased reports the end of a drag.
  void SetLayersMovable(bool on) { layersMovable_ = on; }
  // Text objects of a TImageVect holder can be selected, moved and resized with handles.
  void SetObjectsEditable(bool on);
  int SelectedObject() const { return selectedObject_; }
  void SelectObject(int handle);  // -1: none

  // Redraws after a caller changed layer positions or transparencies (no pixels changed). Pixel
  // changes arrive through the holder's OnChange.
  void LayersMoved();

  // Viewport <-> image pixel coordinates at the current zoom and origin.
  QPointF ImageFromViewport(QPointF p) const;
  QPointF ViewportFromImage(QPointF p) const;

  // The frame the widget shows now (for tests and screenshots): what paintEvent draws.
  QImage RenderedFrame();

 signals:
  // The visible part changed: scrolled, zoomed or resized. zoomChanged tells a zoom change.
  void ViewChanged(bool zoomChanged);
  // The wheel changed the zoom (after ViewChanged).
  void ZoomedByMouse();
  void MouseButtonDown();
  void MouseButtonUp();
  // A drag of a layer ended (its LayerLeft/LayerTop hold the new position).
  void LayerReleased(int layer);
  // A move or resize of a text object ended (its corners hold the new box).
  void ObjectReleased(int handle);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  enum class TDrag { None, Pan, Layer, ObjectMove, ObjectResize };
  void HolderChanged();
  void Invalidate();  // drop the frame (geometry or layers changed)
  QSize ImageSize() const;
  QSize ZoomedSize() const;
  QPoint ImageOffset() const;
  void UpdateScrollRanges();
  TViewGeometry Geometry() const;
  TImageVect* Vect() const;
  int LayerAt(QPointF imagePoint) const;
  QRectF ObjectRectOnScreen(int handle) const;
  int HandleAt(QPointF viewportPoint) const;  // 0..7 of the selected object, -1 none
  void PaintSelection(QPainter& p);

  TImageView* holder_ = nullptr;
  double zoom_ = 1.0;  // screen pixels per image pixel
  bool centerImage_ = true;
  double wheelStep_ = 0.15;
  bool mousePan_ = true;
  bool layersMovable_ = false;
  bool objectsEditable_ = false;
  int selectedObject_ = -1;
  TViewStyle style_;
  TViewCache cache_;
  QImage frame_;
  bool frameValid_ = false;
  std::vector<TViewOverlay> overlays_;
  bool overlaysValid_ = false;
  bool silent_ = false;  // no ViewChanged while several scroll values change at once

  TDrag drag_ = TDrag::None;
  QPoint dragStart_;        // viewport position where the drag began
  QPoint dragOrigin_;       // view origin then
  int dragLayer_ = -1;
  QPoint dragLayerPos_;     // the layer's position then
  int dragHandle_ = -1;
  QRect dragObjectBox_;     // the object's box then (image pixels, inclusive corners as x1..x2)
};
