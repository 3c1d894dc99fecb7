// TIFF reader (placeholder until it lands: every read fails cleanly).
#include "imaging/codecs/tiff/tiff.h"

void IEReadTiff(TIEStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec& progress) { progress.Abort(); }
