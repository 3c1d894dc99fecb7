// TImageVect: the image holder with vector objects drawn over its layers.
#pragma once

#include "imaging/proc/imageview.h"

class TImageVect : public TImageView {
 public:
  TImageVect() = default;
};
