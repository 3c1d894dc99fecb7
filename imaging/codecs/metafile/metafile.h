// Windows metafile (WMF) and enhanced metafile (EMF) readers: the pictures are played by our own
// player of the common drawing records into an ie24RGB buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

class TMfPlayer;
class TMfCanvas;

// Pictures are drawn at this resolution, from their physical size.
constexpr int kMetafileDpi = 96;
// Largest picture drawn; bigger ones are drawn smaller, keeping their proportions.
constexpr int kMetafileMaxSide = 8192;
constexpr int64_t kMetafileMaxPixels = int64_t(1) << 24;

// Output size of a picture of a physical size in inches, bounded; the resolution it is drawn at.
struct TMfSize {
  int width = 0, height = 0;
  double dpi = kMetafileDpi;
};
TMfSize MfFitSize(double widthInches, double heightInches);

void ReadWmfStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);
void ReadEmfStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

// Shared by both: the whole file in memory (metafiles are small; larger ones are refused).
bool MfReadAll(TIEStream& stream, std::vector<uint8_t>& data);
// Fills the params of a picture and, unless paramsOnly, copies the canvas into the bitmap.
bool MfFinish(const TMfCanvas& canvas, const TMfSize& size, TIEBitmap& bitmap, TIOParamsVals& params,
              bool paramsOnly, TProgressRec& progress);
void MfSetParams(const TMfSize& size, TIOParamsVals& params);

void IERegisterCodec_metafile();
