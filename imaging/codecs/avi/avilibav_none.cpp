// Without libavcodec the frames of other codecs are refused.
#include "imaging/codecs/avi/avilibav.h"

bool AviLibavDecodes(const TAviVideo&) { return false; }

bool AviLibavDecode(TIEStream&, const TAviVideo&, TIEBitmap&, TProgressRec&) { return false; }
