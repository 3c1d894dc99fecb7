// The JPEG reader's two halves: libjpeg for what it decodes, our own decoder (jpegx.h) for
// lossless and 12-bit streams, with the same parameters, metadata and colour rules.
#pragma once

#include <cstdint>

#include "imaging/codecs/jpeg/jpeg.h"

// EXIF (orientation, resolution, thumbnail), IPTC and XMP from the params' kept markers.
void IEJpegReadMetadata(TIOParamsVals& params, bool wantThumbnail);

// Reads the stream from start (its SOI) with our own decoder; returns the rows read.
int IEReadJpegOwn(TIEStream& stream, int64_t start, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress,
                  const TIEJpegReadOptions& opt, bool wantThumbnail);
