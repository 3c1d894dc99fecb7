// Colour reduction (placeholder until the quantizer lands).
#include "imaging/proc/imageproc.h"

void TImageProc::ReduceColors(int32_t, bool) {}
void TImageProc::OrderedBlackWhite() {}
void TImageProc::PromoteTo24Bit() {}
