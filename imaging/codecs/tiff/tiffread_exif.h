// The EXIF, GPS and interoperability directories of a TIFF page into the params' EXIF fields.
#pragma once

#include "imaging/codecs/tiff/tiffread_ifd.h"
#include "imaging/core/params.h"

namespace tiffr {

void ReadExifDirectories(const TIETIFFIFDReader& page, TIOParamsVals& params);

}  // namespace tiffr
