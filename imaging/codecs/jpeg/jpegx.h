// Our own decoder of the JPEG processes the system's libjpeg lacks: lossless (SOF3, 2 to 16 bits,
// every predictor and point transform) and extended DCT at 12 bits (SOF1 sequential, SOF2
// progressive). Huffman coding only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The frame as decoded: every component brought to the image's full size.
struct TJpegxImage {
  int Width = 0, Height = 0;
  int Precision = 8;  // bits of each sample
  bool Lossless = false, Progressive = false;
  std::vector<int> ComponentIds;
  int AdobeTransform = -1;  // APP14 transform flag; -1 without the marker
  bool Jfif = false;
  std::vector<std::vector<uint16_t>> Planes;  // Width x Height samples of each component

  // The colour model the markers give 3- and 4-component frames, by the rules libjpeg applies.
  bool IsYCbCr() const;
  bool IsYcck() const;
};

// What the frame of a stream is: its SOF marker and sample precision (0 when none is found
// before the first scan).
struct TJpegxFrameKind {
  int Sof = -1;
  int Precision = 0;
  int Width = 0, Height = 0, Components = 0;
  // Lossless, or DCT at a precision other than 8: a stream for this decoder.
  bool NeedsOwnDecoder() const { return Sof == 0xC3 || ((Sof == 0xC1 || Sof == 0xC2) && Precision != 8); }
};
TJpegxFrameKind JpegxFrameKind(const uint8_t* data, size_t size);

class TIEStream;
// The same from the stream's position, which is restored; markers are stepped over by their
// lengths, so large ones cost no reading.
TJpegxFrameKind JpegxFrameKind(TIEStream& stream);

// Decodes the stream; false for damaged or unsupported data, or when aborting is set. Frames of
// more than maxSamples samples (all components) are refused before anything is allocated. Data
// that end early leave the rest of the image at mid-gray, as libjpeg does.
bool JpegxDecode(const uint8_t* data, size_t size, TJpegxImage& out, uint64_t maxSamples,
                 const std::atomic<bool>* aborting);
