/*
 * Holds the layer list of an image, whose layer 0 is the background and is never removed, together
 * with DPI, one undo copy and repaint notification. Changes to the layers or the DPI are reported
 * to the IO engine through ViewChanged, Update calls OnChange, and the undo copy is a full copy of
 * whichever layer is current when it is saved or restored.
 */
#include "imaging/proc/imageview.h"

#include "imaging/core/globals.h"

void TIELayer::ResetFields() {
  LayerWidth = LayerHeight = 0;
  LayerLeft = LayerTop = 0;
  LayerVisible = true;
  Transparency = 255;
  LayerOpacity = 1.0;
  CropToImage = false;
  Rotate = 0;
}

// The processor is bound to this view, and a background layer exists from the start, so IEBitmap
// always has a layer to return.
TImageView::TImageView() : proc_(this) {
  layers_.push_back(std::make_unique<TIELayer>());
  DpiX = IEGlobalSettings().DefaultDpiX;
  DpiY = IEGlobalSettings().DefaultDpiY;
  io_.SetAttachedView(this);
}

// IO threads are waited for before the layers they may use are destroyed.
TImageView::~TImageView() { io_.WaitThreads(); }

int TImageView::AddLayer(int width, int height, TIEPixelFormat format, int left, int top) {
  auto layer = std::make_unique<TIELayer>();
  // A layer gets pixels only for positive sizes, and it becomes the current layer.
  if (width > 0 && height > 0) layer->Bitmap->Allocate(width, height, format);
  layer->LayerLeft = left;
  layer->LayerTop = top;
  layers_.push_back(std::move(layer));
  current_ = int(layers_.size()) - 1;
  io_.ViewChanged();
  return current_;
}

void TImageView::SetCurrentLayerIndex(int index) {
  if (index < 0 || index >= int(layers_.size())) return;
  current_ = index;
  io_.ViewChanged();
}

void TImageView::RemoveLayer(int index) {
  // Index 0 is refused; removing the last layer moves the current index back onto the new last
  // one.
  if (index <= 0 || index >= int(layers_.size())) return;
  layers_.erase(layers_.begin() + index);
  if (current_ >= int(layers_.size())) current_ = int(layers_.size()) - 1;
  io_.ViewChanged();
}

void TImageView::SetDpi(int x, int y) {
  DpiX = x;
  DpiY = y;
  io_.ViewChanged();
}

void TImageView::Update() {
  if (OnChange) OnChange();
}

void TImageView::SaveUndo(const std::string& caption) {
  // Each save replaces the previous copy, so only one step can be undone.
  undo_ = std::make_unique<TIEBitmap>();
  undo_->Assign(*IEBitmap());
  undoCaption_ = caption;
}

bool TImageView::Undo() {
  if (!undo_) return false;
  // The copy goes back into whatever layer is current now.
  IEBitmap()->Assign(*undo_);
  undo_.reset();
  undoCaption_.clear();
  Update();
  return true;
}

void TImageView::ClearUndo() {
  undo_.reset();
  undoCaption_.clear();
}

void TImageView::AssignImage(TImageView& source) {
  layers_[0]->Bitmap->Assign(*source.layers_[0]->Bitmap);
  Background = source.Background;
  SetDpi(source.DpiX, source.DpiY);
  Update();
}

void TImageView::TakeImage(TImageView& source) {
  // Taking from itself would empty its own background layer, so it is skipped.
  if (&source == this) return;
  layers_[0]->Bitmap->TakeImage(*source.layers_[0]->Bitmap);
  Background = source.Background;
  SetDpi(source.DpiX, source.DpiY);
  Update();
}

void TImageView::Clear() {
  TIEBitmap* bmp = layers_[0]->Bitmap.get();
  // A 1-bit bitmap is filled with 1 for any non-zero RGB background and 0 for black.
  bmp->Fill(bmp->PixelFormat() == ie1g ? ((Background & 0xFFFFFF) ? 1 : 0) : Background);
  bmp->RemoveAlphaChannel(false);
  Update();
}
