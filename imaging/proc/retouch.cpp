// TImageProc's crop, canvas, colour adjustment and unsharp mask: undo, progress and the stop
// request around the pixel work of canvas.cpp, adjust.cpp and unsharp.cpp.
#include <cstdio>

#include "imaging/proc/adjust.h"
#include "imaging/proc/canvas.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/unsharp.h"

void TImageProc::Crop(int x, int y, int width, int height) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  char caption[64];
  std::snprintf(caption, sizeof caption, "Crop %d, %d, %d, %d", x, y, width, height);
  SaveUndo(caption);
  // The undo entry is saved before cropping, so it exists even when IECropBitmap returns false;
  // Changed only follows a successful crop.
  if (IECropBitmap(*bmp, TIEBox{x, y, width, height})) Changed();
}

void TImageProc::PlaceOnCanvas(int width, int height, int x, int y, TColor color) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  SaveUndo("Canvas");
  // Masking with 0xFFFFFF keeps only the low three bytes of the colour and drops its top byte.
  if (IEPlaceOnCanvas(*bmp, width, height, x, y, color & 0xFFFFFF)) Changed();
}

void TImageProc::AdjustColors(const TIEColorAdjust& adjust) {
  TIEBitmap* bmp = IEBitmap();
  // An adjustment that changes nothing returns before an undo entry is saved.
  if (!bmp || bmp->IsEmpty() || !adjust.Changes()) return;
  SaveUndo("Adjust Colors");
  std::function<void(int)> progress;
  // Without an OnProgress handler the callback stays empty, so the pixel work gets no progress
  // target.
  if (OnProgress) progress = [this](int percent) { Progress(percent); };
  IEAdjustColors(*bmp, adjust, progress, Cancel);
  Changed();
}

void TImageProc::UnsharpMask(double amount, double sigma, double threshold) {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  SaveUndo("Unsharp Mask");
  std::function<void(int)> progress;
  if (OnProgress) progress = [this](int percent) { Progress(percent); };
  IEUnsharpMask(*bmp, amount, sigma, threshold, progress, Cancel);
  // Changed runs even if Cancel stopped the mask partway.
  Changed();
}
