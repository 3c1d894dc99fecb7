// JPEG reading and writing on top of the system's libjpeg (6b API).
//
// The IO engine reaches this codec through the registry; the TIFF codec calls IEReadJpegStream
// directly for JPEG-compressed strips and tiles (with its own tables stream and flags).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/types.h"

class TIEStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// A library error while writing, with the library's message text ("Corrupted" when it has none).
class EIEJpegException : public EIEException {
 public:
  using EIEException::EIEException;
};

struct TIEJpegReadOptions {
  TIEStream* Tables = nullptr;  // tables-only stream read ahead of the image (abbreviated streams)
  bool Native = false;          // keep ie8g / ieCMYK instead of converting to ie24RGB
  int RowLimit = -1;            // -1: every row
  bool ReadIccFirst = true;     // collect the APP2 profile chunks before decoding
  bool ApplyIcc = true;         // allow the embedded profile to be applied (with ApplyIccProfiles)
  bool InvertCMYK = false;      // samples hold ink amounts whatever the markers say
  bool Metadata = true;         // EXIF, IPTC and XMP into the params
  bool KeepYCbCr = false;       // rows keep the file's components (no colour conversion)
  bool ParamsOnly = false;
};

// Reads one JPEG image from the stream's position; returns the rows read. Never throws: bad data,
// unsupported variants and failed allocations set the progress record's Aborting flag.
int IEReadJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                     const TIEJpegReadOptions& options = {});

// Writes the bitmap with the params' encoder choices, markers and ICC profile. Library errors raise
// EIEJpegException; short writes and empty bitmaps set Aborting.
void IEWriteJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The JPEG save procedure of the IO engine: refreshes the IPTC, EXIF and XMP markers of the list
// from the params' metadata, then writes.
void IESaveJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Collects the "ICC_PROFILE" APP2 chunks from the stream's position up to the first scan into
// params.InputICCProfile; the stream position is restored. False when no complete profile exists.
bool IEReadJpegICC(TIEStream& stream, TIOParamsVals& params);

// Replaces the profile chunks of the params' marker list by the params' profile (32 000-byte
// chunks). Does nothing for an invalid or suppressed profile.
void IEWriteJpegICC(TIOParamsVals& params);

// The RGB profile of camera files whose interoperability index is "R03" (opRGB primaries, D65,
// gamma 563/256); empty when no colour-management engine was built in.
const std::vector<uint8_t>& IER03Profile();
