// The pieces of the DICOM reader: tags into the params and the frame decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/codecs/dicom/dicomdata.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"

void IEFillDicomTags(const dicom::DataSet& ds, TIOParamsVals& params);

namespace dicom {

// The image pixel module and the presentation values the reader applies.
struct Image {
  int rows = 0, cols = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0;
  bool isSigned = false, planar = false;
  int frames = 1;
  std::string photometric;
  double slope = 1, intercept = 0;
  bool window = false;
  double center = 0, width = 0;
  // Palette colour: entries of red, green and blue as 8-bit values, and the first index mapped.
  std::vector<uint8_t> lut[3];
  int lutFirst = 0;

  int64_t FrameBytes() const;  // uncompressed size of one frame
};

// Reads and checks the module; false for images this reader cannot show.
bool ReadImage(const DataSet& ds, Image& img);

// Whether the smallest picture a frame of this module can become may be allocated: when even that
// cannot be held, no frame is decoded for nothing.
bool OutputFits(const Image& img, bool native);

// The raw bytes of one uncompressed frame (little endian after RLE decoding) to the bitmap.
bool StoreFrame(const Image& img, const uint8_t* frame, bool bigEndian, bool native, TIEBitmap& bmp,
                TProgressRec& prog);

// Full-range YCbCr to blue, green, red.
void YbrToBgr(int y, int cb, int cr, uint8_t* bgr);

// RLE-coded frame to uncompressed little-endian bytes; false for damaged data.
bool DecodeRleFrame(const Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame);

// Coded frames to the little-endian, pixel-interleaved bytes of an uncompressed frame; img is
// adjusted to what the bytes hold (colour the codec converted, chroma brought to full size).
// False for damaged data, a frame that is not the module's, or one its data cannot justify.
bool DecodeJpegxFrame(Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame,
                      const std::atomic<bool>* aborting);  // lossless and 12-bit JPEG
bool DecodeJpegLsFrame(Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame);
bool DecodeJpeg2000Frame(Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame);

}  // namespace dicom
