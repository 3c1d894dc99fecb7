// Decoded JPEG 2000 components turned into rows of a TIEBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"

// One decoded component: w x h samples on a grid of dx x dy image pixels starting at (x0, y0)
// in component coordinates.
struct TJp2Plane {
  const int32_t* data = nullptr;
  int w = 0, h = 0;
  int64_t x0 = 0, y0 = 0;
  int dx = 1, dy = 1;
  int prec = 8;
  bool sgnd = false;
};

enum class TJp2Colour { Gray, RGB, YCC, CMYK, Lab };

// Ranges and offsets of the CIELab colour space (defaults when the file gives none).
struct TJp2LabParams {
  bool given = false;          // the file's colour space is CIELab
  bool offsetsGiven = false;   // ranges and offsets below come from the file
  double rl = 100, ol = 0, ra = 170, oa = 0, rb = 200, ob = 0;
};

struct TJp2Layout {
  // The image is sampled on a grid of gridDx x gridDy reference points (the finest component
  // grid): a file whose every component is subsampled has the size of its components.
  int width = 0, height = 0;
  int gridDx = 1, gridDy = 1;
  int64_t x0 = 0, y0 = 0;              // image origin in grid units
  std::vector<TJp2Plane> colour;       // 1 (gray), 3 (RGB, YCC, Lab) or 4 (CMYK)
  std::vector<TJp2Plane> alpha;        // empty or one plane
  TJp2Colour kind = TJp2Colour::Gray;
  TJp2LabParams lab;
};

class TIEStream;

// The CIELab parameters of a JP2 file whose colour specification says CIELab (given stays false
// for every other file). The stream position is restored.
TJp2LabParams ReadJp2Lab(TIEStream& stream);

// The pixel format the layout is read into: ie1g for 1-bit gray, ie8g / ie16g for gray when native
// formats are wanted, ie24RGB otherwise.
TIEPixelFormat Jp2TargetFormat(const TJp2Layout& layout, bool native);

// Allocates the bitmap and fills it row by row (alpha into its alpha channel). False when the
// allocation fails or the progress record asks to stop; rows written so far stay.
bool Jp2WriteRows(const TJp2Layout& layout, TIEBitmap& bmp, TIEPixelFormat format, TProgressRec& progress);
