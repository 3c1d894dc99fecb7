// TIFF writer (placeholder until it lands: nothing is written).
#include "imaging/codecs/tiff/tiff.h"
#include "imaging/codecs/tiff/tifflzw.h"

namespace {
// The codec's registration does not install the TIFF LZW coders; this unit is linked whenever
// the codec is, so it does so at start-up.
const bool kLzwInstalled = (IEInstallTiffLzwCoders(), true);
}  // namespace

void IEWriteTiff(TIEStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) { progress.Abort(); }
