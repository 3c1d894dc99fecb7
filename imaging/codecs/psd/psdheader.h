// The sections in front of a Photoshop document's merged image.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/cms.h"
#include "imaging/core/stream.h"
#include "imaging/core/types.h"

namespace psd {

enum Mode : int { Bitmap = 0, Grayscale = 1, Indexed = 2, RGB = 3, CMYK = 4, Multichannel = 7, Duotone = 8, Lab = 9 };

struct Info {
  bool large = false;  // PSB: version 2
  int channels = 0, width = 0, height = 0, depth = 0, mode = 0;
  std::vector<TRGB> palette;   // indexed mode
  int transparentIndex = -1;   // indexed mode: the palette entry shown as transparent
  int dpiX = 0, dpiY = 0;      // 0: not in the file
  TIEICC icc;
  bool mergedAlpha = false;    // the first extra channel is the merged image's transparency
  bool realMerged = true;      // false: the merged image is a placeholder (version-info resource)
  int64_t layersAt = 0, layersLen = 0;  // the layer and mask information section (after its length)
  int compression = 0;         // of the merged image data
  int64_t data = 0;            // position of the merged image data (after the compression word)
};

// Reads and checks every section up to the merged image data; false for data that is no
// document or whose sections run past the stream's end.
bool ReadInfo(TIEStream& s, Info& info);

}  // namespace psd
