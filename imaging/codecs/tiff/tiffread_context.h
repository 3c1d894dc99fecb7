// The tag values of the TIFF page being read (`TTIFFReaderContext`) and what they give the params.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/codecs/tiff/tiffread_ifd.h"
#include "imaging/core/params.h"

namespace tiffr {

// Compression codes of tag 259 that the reader knows.
enum : uint32_t {
  kCompNone = 1,
  kCompMH = 2,
  kCompG3 = 3,
  kCompG4 = 4,
  kCompLZW = 5,
  kCompOJPEG = 6,
  kCompJPEG = 7,
  kCompDeflate = 8,
  kCompPackBits = 32773,
  kCompThunderScan = 32809,
  kCompAdobeDeflate = 32946,
  kCompSGILog = 34676,
  kCompSGILog24 = 34677,
  kCompLZMA = 34925,
  kCompZstd = 50000,
  kCompWebP = 50001,
};

// Photometric interpretations of tag 262.
enum : uint32_t {
  kPhotoWhiteIsZero = 0,
  kPhotoBlackIsZero = 1,
  kPhotoRGB = 2,
  kPhotoPalette = 3,
  kPhotoMask = 4,
  kPhotoSeparated = 5,
  kPhotoYCbCr = 6,
  kPhotoCIELab = 8,
  kPhotoLogL = 32844,
  kPhotoLogLuv = 32845,
};

// How a LogL or LogLuv page's samples are stored (the page is read as 8-bit gray or RGB).
enum class TLogLuv { None, L16, Luv32, Luv24 };

// Sample formats of tag 339.
enum : uint32_t { kFormatUInt = 1, kFormatInt = 2, kFormatFloat = 3 };

struct TTIFFReaderContext {
  bool BigEndian = false;  // byte order of samples wider than a byte
  int64_t Width = 0, Height = 0;
  int SamplesPerPixel = 1;
  int BitsPerSample = 1;
  int64_t RowsPerStrip = 0;
  uint32_t SampleFormat = kFormatUInt;
  uint32_t Photometric = kPhotoRGB;
  uint32_t PlanarConfig = 1;
  int Orientation = 1;
  uint32_t Compression = kCompNone;
  uint32_t Predictor = 1;
  uint32_t T4Options = 0, T6Options = 0;
  int FillOrder = 1;
  std::string Software;

  // JPEG: tables of compression 7, and the old-style fields.
  std::vector<uint8_t> JpegTables;
  bool HasJpegProc = false;
  uint32_t JpegProc = 0;
  bool HasJpegIF = false;  // tag 513
  uint64_t JpegIFOffset = 0, JpegIFLength = 0;
  uint32_t JpegRestartInterval = 0;
  std::vector<uint64_t> JpegQTables, JpegDCTables, JpegACTables;

  std::vector<uint64_t> ExtraSamples;
  std::vector<uint64_t> ColorMap;  // 3 x 2^bits values: all red, then green, then blue
  int SubsamplingH = 2, SubsamplingV = 2;
  double YCbCrCoefficients[3] = {0.299, 0.587, 0.114};
  double ReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};

  // Strips, or tiles when Tiled. Arrays hold at most the number of chunks the geometry needs.
  bool Tiled = false;
  int64_t TileWidth = 0, TileLength = 0;
  std::vector<uint64_t> Offsets, ByteCounts;
  bool HasOffsets = false;
  uint64_t SubIfds = 0;  // entries of tag 330

  // Page-level reading choices derived from the tags.
  bool OldJpeg = false;
  TLogLuv LogLuv = TLogLuv::None;
  uint64_t IfdOffset = 0;  // of the page being read
  bool ExtraSampleIsAlpha() const;

  int64_t ChunksAcross() const;
  int64_t ChunksDown() const;
  int Planes() const { return PlanarConfig == 2 ? SamplesPerPixel : 1; }
  int64_t ChunkCount() const { return ChunksAcross() * ChunksDown() * Planes(); }
};

// Reads the page's tags. False (the page cannot be read) when the BitsPerSample values differ.
// `tileIndex` >= 0 reads the page as that one tile: the size becomes the tile's.
bool ReadPageTags(const TIETIFFIFDReader& ifd, int tileIndex, TTIFFReaderContext& ctx);

// Fills the params from the page (sizes, compression and photometric codes, texts, page numbers,
// palette, resolution, metadata blocks).
void FillPageParams(const TIETIFFIFDReader& ifd, const TTIFFReaderContext& ctx, TIOParamsVals& params);

// The TiffCompression code of the params for a Compression tag value.
uint8_t TiffCompressionCode(uint32_t compression, uint32_t t4Options);

}  // namespace tiffr
