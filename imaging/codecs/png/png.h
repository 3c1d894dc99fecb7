// PNG reader and writer on libpng.
#pragma once

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Keyword of the international text chunk that holds an XMP packet.
inline constexpr char kPngXmpKey[] = "XML:com.adobe.xmp";

// Raised by the writer when the library rejects the image or fails while encoding.
class EIEPngException : public EIEException {
 public:
  using EIEException::EIEException;
};

// The decoder of the image data. Builtin decodes non-interlaced images with 8- or 16-bit samples
// itself (byte for byte libpng's result, accepting and refusing the same files, faster) and leaves
// the others to libpng; Libpng leaves every image to libpng.
enum class TPngRowPath { Builtin, Libpng };

// Reads one PNG from the stream's position. paramsOnly fills the parameters without pixels. The
// profile (iCCP), EXIF (eXIf) and XMP (iTXt) ahead of the image data go into the params.
// Never throws: failures set *progress.Aborting; what was decoded stays in the bitmap. Returns
// the decoder that read the image data.
TPngRowPath ReadPngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                          TProgressRec& progress, TPngRowPath rows = TPngRowPath::Builtin);

// How the writer compresses filtered image data (PngFilter 1 to 5). Libdeflate: filtered here and
// compressed by libdeflate in one piece when the image fits TPngImageData, else as Zlib; Zlib:
// libpng filters and zlib compresses, row by row. Unfiltered data (PngFilter 0) takes zlib unless
// PngReduce changed the colour type or depth. With PngReduce, filtered data held in one piece is
// also tried unfiltered, and the smaller of the two is written.
enum class TPngDeflate { Libdeflate, Zlib };

// Writes the bitmap as PNG; alpha (may be null) gives the transparency. The params' profile (when
// its colour space fits the image), EXIF and XMP are written ahead of the image data. Library failures raise
// EIEPngException("Error on creating PNG"); short writes set *progress.Aborting.
void WritePngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha,
                    TProgressRec& progress, TPngDeflate deflate = TPngDeflate::Libdeflate);

void IERegisterCodec_png();
