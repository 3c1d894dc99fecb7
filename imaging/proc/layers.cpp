// Layer merge (placeholder until the blending lands).
#include "imaging/proc/imageview.h"

void TImageView::MergeAllLayers() {
  layers_.resize(1);
  layers_[0]->ResetFields();
  current_ = 0;
  io_.ViewChanged();
  Update();
}
