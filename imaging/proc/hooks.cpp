/*
 * Connects the processing library to the image core: the quantizer and an in-place resampler are
 * stored in the global settings, so the core's ie8p conversions and resampling requests run
 * through them.
 */
#include "imaging/proc/hooks.h"

#include "imaging/core/globals.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/quantizer.h"

namespace {

// A temporary processor without undo works straight on bmp; a filter number outside
// rfNone..rfProjectWB falls back to rfFastLinear.
void ResampleInPlace(TIEBitmap& bmp, int newWidth, int newHeight, int filter) {
  TImageProc proc;
  proc.AttachBitmap(&bmp);
  proc.AutoUndo = false;
  proc.Resample(newWidth, newHeight, TResampleFilter(filter >= rfNone && filter <= rfProjectWB ? filter : rfFastLinear));
}

}  // namespace

void IEInstallProcHooks() {
  IEGlobalSettings().Quantize24To8p = IEQuantize24To8p;
  IEGlobalSettings().ResampleBitmap = ResampleInPlace;
}
