// The image holder behind every view: a list of layers with a current layer, a background
// colour, a resolution, undo (limit 1), change notifications, one IO engine and one processor
// bound to the current layer. It needs no screen; the Qt widget only displays and edits one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "imaging/proc/imageproc.h"

struct TIELayer {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  int32_t LayerWidth = 0, LayerHeight = 0;  // 0: the bitmap's own size
  int32_t LayerLeft = 0, LayerTop = 0;
  bool LayerVisible = true;
  int32_t Transparency = 255;
  double LayerOpacity = 1.0;
  bool CropToImage = false;
  double Rotate = 0;

  int DrawnWidth() const { return LayerWidth ? LayerWidth : Bitmap->Width(); }
  int DrawnHeight() const { return LayerHeight ? LayerHeight : Bitmap->Height(); }
  void ResetFields();  // back to the values of a new layer (the bitmap stays)
};

class TImageView : public TIEViewLink {
 public:
  TImageView();
  ~TImageView() override;
  TImageView(const TImageView&) = delete;
  TImageView& operator=(const TImageView&) = delete;

  // The current layer's bitmap.
  TIEBitmap* IEBitmap() { return layers_[size_t(current_)]->Bitmap.get(); }
  TImageIO& IO() { return io_; }
  TImageProc& Proc() { return proc_; }

  // ---- layers
  int AddLayer(int width, int height, TIEPixelFormat format, int left, int top);
  TIELayer& CurrentLayer() { return *layers_[size_t(current_)]; }
  TIELayer& LayerAt(int index) { return *layers_.at(size_t(index)); }
  int LayersCount() const { return int(layers_.size()); }
  int CurrentLayerIndex() const { return current_; }
  void SetCurrentLayerIndex(int index);
  void RemoveLayer(int index);  // the background (0) stays
  void MergeAllLayers();
  bool EnableAlphaChannel = true;

  // ---- view state
  TColor Background = clWhite;
  int DpiX = 300, DpiY = 300;
  void SetDpi(int x, int y);
  // Repaint and change notification (the GUI widget hooks OnChange).
  void Update();
  std::function<void()> OnChange;

  // ---- undo (limit 1)
  void SaveUndo(const std::string& caption);
  bool Undo();
  int UndoCount() const { return undo_ ? 1 : 0; }
  const std::string& UndoCaption() const { return undoCaption_; }
  void ClearUndo();

  // Copies another view's background image, background colour and resolution.
  void AssignImage(TImageView& source);
  // The same without the copy: the pixels move, and source's background layer is left empty.
  void TakeImage(TImageView& source);
  // Fills the background layer with the background colour and drops its alpha channel.
  void Clear();

  // ---- TIEViewLink
  TIEBitmap* CurrentBitmap() override { return IEBitmap(); }
  int ViewDpiX() const override { return DpiX; }
  int ViewDpiY() const override { return DpiY; }
  void SetViewDpi(int x, int y) override { SetDpi(x, y); }
  TColor ViewBackground() const override { return Background; }
  void SetViewBackground(TColor c) override { Background = c; }
  void ViewUpdate() override { Update(); }

 protected:
  std::vector<std::unique_ptr<TIELayer>> layers_;
  int current_ = 0;
  TImageIO io_;
  TImageProc proc_;
  std::unique_ptr<TIEBitmap> undo_;
  std::string undoCaption_;
};
