// Resampling (placeholder until the filters land).
#include "imaging/proc/imageproc.h"

void TImageProc::Resample(int32_t, int32_t, TResampleFilter, bool) {}
void IEResampleBitmap(TIEBitmap&, TIEBitmap&, int32_t, int32_t, TResampleFilter, const std::function<void(int)>&) {}
