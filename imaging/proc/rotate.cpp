// Flip and rotate (quarter turns only until the shear routes land).
#include <cmath>

#include "imaging/proc/imageproc.h"

void TImageProc::Flip(TIEFlipDir direction) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  SaveUndo(direction == FlipHorizontal ? "Flip H" : "Flip V");
  IEFlipBitmap(*bmp, direction);
  Changed();
}

void TImageProc::Rotate(double angle, int, int64_t) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty() || angle == 0) return;
  SaveUndo("Rotate");
  IERotateQuarters(*bmp, int(std::lround(angle / 90.0)));
  Changed();
}
