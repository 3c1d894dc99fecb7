/*
 * Resolves which bitmap a TImageProc works on, a directly attached bitmap before the view's
 * current layer, and passes undo, repaint and background queries to the view when one is attached.
 */
#include "imaging/proc/imageproc.h"

#include "imaging/proc/imageview.h"

TIEBitmap* TImageProc::IEBitmap() {
  if (bitmap_) return bitmap_;
  if (view_) return view_->IEBitmap();
  return nullptr;
}

void TImageProc::SaveUndo(const std::string& caption) {
  if (AutoUndo && view_) view_->SaveUndo(caption);
}

void TImageProc::Changed() {
  if (view_) view_->Update();
}

TColor TImageProc::EffectiveBackground() const { return view_ ? view_->Background : Background; }
