#include "imaging/codecs/tiff/tiffread_coders.h"

namespace tiffr {

bool HavePackBitsDecoder() { return false; }
int64_t PackBitsDecodeChunk(const uint8_t*, int64_t, uint8_t*, int64_t) { return 0; }
bool HaveFaxDecoder() { return false; }
std::unique_ptr<TChunkRows> OpenFaxRows(const TTiffFile&, const TTIFFReaderContext&, const TChunk&) { return nullptr; }

}  // namespace tiffr
