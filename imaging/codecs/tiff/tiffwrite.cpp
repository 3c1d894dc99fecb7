// TIFF writer (placeholder until it lands: nothing is written).
#include "imaging/codecs/tiff/tiff.h"

void IEWriteTiff(TIEStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) { progress.Abort(); }
