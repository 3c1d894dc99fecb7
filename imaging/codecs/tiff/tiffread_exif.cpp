#include "imaging/codecs/tiff/tiffread_exif.h"

namespace tiffr {

void ReadExifDirectories(const TIETIFFIFDReader&, TIOParamsVals&) {}

}  // namespace tiffr
