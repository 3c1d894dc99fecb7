/*
 * Turns one TIFF directory into the reader's page description and copies its descriptive tags into
 * the load parameters. ReadPageTags resets the context and fills it, clamping sizes and capping
 * every array to what the geometry can use; when a tile index is given, it reshapes the page to
 * that single tile. FillPageParams must run after it, since it takes sizes, photometric, fill
 * order and colour map from the filled context, and reads the remaining text, resolution and
 * metadata tags straight from the directory. The chunk-count helpers derive strip or tile grids
 * from the same context.
 */
#include "imaging/codecs/tiff/tiffread_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/globals.h"

namespace tiffr {

namespace {

// Tag codes.
enum : uint16_t {
  tNewSubfileType = 254,
  tImageWidth = 256,
  tImageLength = 257,
  tBitsPerSample = 258,
  tCompression = 259,
  tPhotometric = 262,
  tFillOrder = 266,
  tDocumentName = 269,
  tImageDescription = 270,
  tMake = 271,
  tModel = 272,
  tStripOffsets = 273,
  tOrientation = 274,
  tSamplesPerPixel = 277,
  tRowsPerStrip = 278,
  tStripByteCounts = 279,
  tXResolution = 282,
  tYResolution = 283,
  tPlanarConfig = 284,
  tPageName = 285,
  tXPosition = 286,
  tYPosition = 287,
  tT4Options = 292,
  tT6Options = 293,
  tResolutionUnit = 296,
  tPageNumber = 297,
  tSoftware = 305,
  tDateTime = 306,
  tPredictor = 317,
  tColorMap = 320,
  tTileWidth = 322,
  tTileLength = 323,
  tTileOffsets = 324,
  tTileByteCounts = 325,
  tSubIfds = 330,
  tExtraSamples = 338,
  tSampleFormat = 339,
  tJpegTables = 347,
  tJpegProc = 512,
  tJpegIF = 513,
  tJpegIFLength = 514,
  tJpegRestart = 515,
  tJpegQTables = 519,
  tJpegDCTables = 520,
  tJpegACTables = 521,
  tYCbCrCoefficients = 529,
  tYCbCrSubsampling = 530,
  tReferenceBlackWhite = 532,
  tXmp = 700,
  tIptc = 33723,
  tIcc = 34675,
};

// Tables ahead of JPEG strips are a few kilobytes; anything far larger is not a table block.
constexpr uint64_t kMaxJpegTables = 1 << 20;
// Caps handed to GetBytes: 64 MiB for ICC profiles and 16 MiB for XMP.
constexpr uint64_t kMaxIcc = 64 << 20;
constexpr uint64_t kMaxXmp = 16 << 20;
// The record goes out in one JPEG marker with its resource header, so larger ones are left.
constexpr uint64_t kMaxIptc = 65000;

// Returns 0 for a divisor of 0 or less, so a missing tile size gives zero chunks instead of a
// fault.
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? a / b + (a % b != 0) : 0; }

// Clamps to the int64 maximum instead of wrapping, and gives 0 for any factor that is not
// positive.
int64_t SatMul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > std::numeric_limits<int64_t>::max() / b ? std::numeric_limits<int64_t>::max() : a * b;
}

// 32-bit sizes and counts: a value that does not fit an int32 makes the page unreadable (0).
int64_t Dim(const TIETIFFIFDReader& ifd, uint16_t tag) {
  // A missing tag is also 0. The reader then rejects the page as having no width or height.
  const uint64_t v = ifd.UInt(tag, 0);
  return v <= uint64_t(std::numeric_limits<int32_t>::max()) ? int64_t(v) : 0;
}

}  // namespace

bool TTIFFReaderContext::ExtraSampleIsAlpha() const {
  // Only the first extra sample is tested; values 1 and 2 count as alpha.
  return !ExtraSamples.empty() && (ExtraSamples[0] == 1 || ExtraSamples[0] == 2);
}

// Strips span the full width, so there is one strip across.
int64_t TTIFFReaderContext::ChunksAcross() const { return Tiled ? CeilDiv(Width, TileWidth) : 1; }

// Height 100 with RowsPerStrip 30 gives 4 strips.
int64_t TTIFFReaderContext::ChunksDown() const {
  return Tiled ? CeilDiv(Height, TileLength) : CeilDiv(Height, RowsPerStrip);
}

// G3 splits on bit 0 of T4Options: 3 when set, 2 otherwise. Any code not listed gives 11.
uint8_t TiffCompressionCode(uint32_t compression, uint32_t t4Options) {
  switch (compression) {
    case kCompNone: return 0;
    case kCompMH: return 1;
    case kCompG3: return (t4Options & 1) ? 3 : 2;
    case kCompG4: return 4;
    case kCompLZW: return 5;
    case kCompOJPEG: return 6;
    case kCompJPEG: return 7;
    case kCompPackBits: return 8;
    case kCompAdobeDeflate: return 9;
    case kCompDeflate: return 10;
    default: return 11;
  }
}

// Starts from a fresh context so nothing from an earlier page remains. It returns false only for
// mixed BitsPerSample values.
bool ReadPageTags(const TIETIFFIFDReader& ifd, int tileIndex, TTIFFReaderContext& ctx) {
  ctx = TTIFFReaderContext();
  ctx.BigEndian = ifd.File().Order.Big;
  ctx.Width = Dim(ifd, tImageWidth);
  ctx.Height = Dim(ifd, tImageLength);
  ctx.SamplesPerPixel = int(std::min<uint64_t>(ifd.UInt(tSamplesPerPixel, 1), 65535));

  std::vector<uint64_t> v;
  if (ifd.GetUInts(tBitsPerSample, v, 65536)) {
    // A page whose samples differ in width is refused.
    if (std::any_of(v.begin(), v.end(), [&](uint64_t b) { return b != v[0]; })) return false;
    ctx.BitsPerSample = int(std::min<uint64_t>(v[0], 65535));
  }
  // Clamped to the height, and 0 means one strip for the whole image. Height 480 with the tag
  // missing or set to 2^32−1 gives 480.
  ctx.RowsPerStrip = int64_t(std::min<uint64_t>(ifd.UInt(tRowsPerStrip, 0), uint64_t(ctx.Height)));
  if (ctx.RowsPerStrip == 0) ctx.RowsPerStrip = ctx.Height;
  ctx.SampleFormat = uint32_t(ifd.UInt(tSampleFormat, kFormatUInt));
  ctx.Photometric = uint32_t(ifd.UInt(tPhotometric, kPhotoRGB));
  // Planar layout only counts with more than one sample; every other value reads as 1.
  ctx.PlanarConfig = ifd.UInt(tPlanarConfig, 1) == 2 && ctx.SamplesPerPixel > 1 ? 2 : 1;
  ctx.Orientation = int(std::min<uint64_t>(ifd.UInt(tOrientation, 1), 65535));
  ctx.Compression = uint32_t(ifd.UInt(tCompression, kCompNone));
  ctx.Predictor = uint32_t(ifd.UInt(tPredictor, 1));
  ctx.T4Options = uint32_t(ifd.UInt(tT4Options, 0));
  ctx.T6Options = uint32_t(ifd.UInt(tT6Options, 0));
  ctx.FillOrder = ifd.UInt(tFillOrder, 1) == 2 ? 2 : 1;
  ctx.Software = ifd.Text(tSoftware);

  ifd.GetBytes(tJpegTables, ctx.JpegTables, kMaxJpegTables);
  ctx.HasJpegProc = ifd.Has(tJpegProc);
  ctx.JpegProc = uint32_t(ifd.UInt(tJpegProc, 0));
  ctx.HasJpegIF = ifd.Has(tJpegIF);
  ctx.JpegIFOffset = ifd.UInt(tJpegIF, 0);
  ctx.JpegIFLength = ifd.UInt(tJpegIFLength, 0);
  ctx.JpegRestartInterval = uint32_t(ifd.UInt(tJpegRestart, 0));
  ifd.GetUInts(tJpegQTables, ctx.JpegQTables, 4);
  ifd.GetUInts(tJpegDCTables, ctx.JpegDCTables, 4);
  ifd.GetUInts(tJpegACTables, ctx.JpegACTables, 4);

  ifd.GetUInts(tExtraSamples, ctx.ExtraSamples, 10);
  // The map is limited to 3 × 2^bits entries, e.g. 768 for 8 bits. Above 16 bits no map is read,
  // which keeps the shift in range.
  if (ctx.BitsPerSample <= 16) ifd.GetUInts(tColorMap, ctx.ColorMap, uint64_t(3) << ctx.BitsPerSample);
  // Subsampling is taken only from exactly two values, each clamped to 255.
  if (ifd.GetUInts(tYCbCrSubsampling, v, 2) && v.size() == 2) {
    ctx.SubsamplingH = int(std::min<uint64_t>(v[0], 255));
    ctx.SubsamplingV = int(std::min<uint64_t>(v[1], 255));
  }
  // Each coefficient is read as a numerator and a denominator in the file's byte order. A zero
  // denominator leaves that coefficient at its default.
  if (const TTiffEntry* e = ifd.Find(tYCbCrCoefficients); e && e->Count >= 3) {
    // Rationals: read each through a one-entry view of the array.
    std::vector<uint8_t> raw;
    if (ifd.GetBytes(tYCbCrCoefficients, raw, 24) && raw.size() == 24 && e->Type == 5) {
      const TTiffOrder& o = ifd.File().Order;
      for (int i = 0; i < 3; ++i) {
        const uint32_t d = o.U32(&raw[size_t(i) * 8 + 4]);
        if (d) ctx.YCbCrCoefficients[i] = double(o.U32(&raw[size_t(i) * 8])) / d;
      }
    }
  }
  if (const TTiffEntry* e = ifd.Find(tReferenceBlackWhite); e && e->Count >= 6) {
    std::vector<uint8_t> raw;
    const TTiffOrder& o = ifd.File().Order;
    // Accepted as rationals, or as six integer values through GetUInts.
    if (e->Type == 5 && ifd.GetBytes(tReferenceBlackWhite, raw, 48) && raw.size() == 48) {
      for (int i = 0; i < 6; ++i) {
        const uint32_t d = o.U32(&raw[size_t(i) * 8 + 4]);
        if (d) ctx.ReferenceBlackWhite[i] = double(o.U32(&raw[size_t(i) * 8])) / d;
      }
    } else if (ifd.GetUInts(tReferenceBlackWhite, v, 6) && v.size() == 6) {
      for (int i = 0; i < 6; ++i) ctx.ReferenceBlackWhite[i] = double(v[size_t(i)]);
    }
  }

  const bool hasTileSize = ifd.Has(tTileWidth) && ifd.Has(tTileLength);
  const bool hasTileOffsets = ifd.Has(tTileOffsets);
  // Tile sizes together with strip offsets also make a tiled page; the strip offset and byte-count
  // tags then serve as the tile arrays.
  ctx.Tiled = hasTileOffsets || (hasTileSize && ifd.Has(tStripOffsets));
  uint16_t offTag = tStripOffsets, countTag = tStripByteCounts;
  if (ctx.Tiled) {
    ctx.TileWidth = Dim(ifd, tTileWidth);
    ctx.TileLength = Dim(ifd, tTileLength);
    if (hasTileOffsets) {
      offTag = tTileOffsets;
      countTag = tTileByteCounts;
    }
  }
  ctx.HasOffsets = ifd.Has(offTag);
  ctx.SubIfds = ifd.Count(tSubIfds);

  // The chunk arrays never need more entries than the geometry has chunks.
  int64_t chunks = 0;
  if (ctx.Tiled) {
    if (ctx.TileWidth > 0 && ctx.TileLength > 0)
      chunks = SatMul(SatMul(CeilDiv(ctx.Width, ctx.TileWidth), CeilDiv(ctx.Height, ctx.TileLength)), ctx.Planes());
  } else {
    chunks = SatMul(CeilDiv(ctx.Height, ctx.RowsPerStrip), ctx.Planes());
  }
  // Example: width 1000 and height 600 in 256-pixel tiles give 4 × 3 = 12 chunks per plane, or 36
  // for three planes.
  ifd.GetUInts(offTag, ctx.Offsets, uint64_t(chunks));
  ifd.GetUInts(countTag, ctx.ByteCounts, uint64_t(chunks));

  // Example: 12 tiles per plane, tile 5 and three planes take indices 5, 17 and 29. The page then
  // has the tile's size and one strip per plane. HasOffsets turns false when the tile index lies
  // past the grid or the array.
  if (tileIndex >= 0 && ctx.Tiled && ctx.TileWidth > 0 && ctx.TileLength > 0) {
    // One tile read as a page of its own: one strip per plane.
    const int64_t perPlane = SatMul(CeilDiv(ctx.Width, ctx.TileWidth), CeilDiv(ctx.Height, ctx.TileLength));
    std::vector<uint64_t> offs, counts;
    for (int p = 0; p < ctx.Planes(); ++p) {
      const int64_t i = int64_t(tileIndex) + p * perPlane;
      offs.push_back(i < int64_t(ctx.Offsets.size()) ? ctx.Offsets[size_t(i)] : 0);
      counts.push_back(i < int64_t(ctx.ByteCounts.size()) ? ctx.ByteCounts[size_t(i)] : 0);
    }
    ctx.HasOffsets = tileIndex < perPlane && size_t(tileIndex) < ctx.Offsets.size();
    ctx.Offsets = offs;
    ctx.ByteCounts = counts;
    ctx.Width = ctx.TileWidth;
    ctx.Height = ctx.RowsPerStrip = ctx.TileLength;
    ctx.Tiled = false;
  }

  // Set when JpegProc is below 2 and either the compression is OJPEG, or an interchange offset
  // exists with a compression other than LZW or JPEG.
  ctx.OldJpeg = ctx.JpegProc < 2 && (ctx.Compression == kCompOJPEG ||
                                     (ctx.HasJpegIF && ctx.Compression != kCompLZW && ctx.Compression != kCompJPEG));
  return true;
}

void FillPageParams(const TIETIFFIFDReader& ifd, const TTIFFReaderContext& ctx, TIOParamsVals& params) {
  params.BitsPerSample = ctx.BitsPerSample;
  params.SamplesPerPixel = ctx.SamplesPerPixel;
  params.Width = params.StoredWidth = int32_t(ctx.Width);
  params.Height = params.StoredHeight = int32_t(ctx.Height);
  params.TiffCompression = TiffCompressionCode(ctx.Compression, ctx.T4Options);
  // The listed values pass unchanged; CIELab becomes 7 and any other value becomes 2.
  switch (ctx.Photometric) {
    case kPhotoWhiteIsZero: case kPhotoBlackIsZero: case kPhotoRGB: case kPhotoPalette: case kPhotoMask:
    case kPhotoSeparated: case kPhotoYCbCr:
      params.TiffPhotometric = uint8_t(ctx.Photometric);
      break;
    case kPhotoCIELab: params.TiffPhotometric = 7; break;
    default: params.TiffPhotometric = 2; break;
  }
  params.TiffPlanarConfig = int32_t(ctx.PlanarConfig);
  params.TiffDocumentName = ifd.Text(tDocumentName);
  params.TiffImageDescription = ifd.Text(tImageDescription);
  params.TiffPageName = ifd.Text(tPageName);
  std::vector<uint64_t> pages;
  ifd.GetUInts(tPageNumber, pages, 2);
  // A value of −1 marks a missing page number or count.
  params.TiffPageNumber = pages.size() > 0 ? int32_t(std::min<uint64_t>(pages[0], 65535)) : -1;
  params.TiffPageCount = pages.size() > 1 ? int32_t(std::min<uint64_t>(pages[1], 65535)) : -1;
  params.TiffFillOrder = ctx.FillOrder;
  // The top bit is masked off so the value fits a non-negative int32.
  params.TiffNewSubfileType = int32_t(ifd.UInt(tNewSubfileType, 0) & 0x7FFFFFFF);
  params.SetOrientation(ctx.Orientation);

  params.ColorMap.clear();
  if (!ctx.ColorMap.empty() && ctx.BitsPerSample <= 16) {
    const size_t n = size_t(1) << ctx.BitsPerSample;
    // A map of the wrong length is read with the stride its length gives.
    const size_t stride = ctx.ColorMap.size() == 3 * n ? n : ctx.ColorMap.size() / 3;
    // If any entry is 256 or more, the high byte of each entry is used; otherwise the values are
    // taken as they are.
    const bool wide = std::any_of(ctx.ColorMap.begin(), ctx.ColorMap.end(), [](uint64_t c) { return c >= 256; });
    auto level = [&](size_t i) { return uint8_t(wide ? (ctx.ColorMap[i] >> 8) & 0xFF : ctx.ColorMap[i]); };
    params.ColorMap.resize(n);
    for (size_t i = 0; i < std::min(n, stride); ++i)
      params.ColorMap[i] = TRGB{level(2 * stride + i), level(stride + i), level(i)};
  }

  // Unit 3 converts per-centimetre values: 118.11 × 2.54 = 299.999…, which rounds to 300.
  const double k = ifd.UInt(tResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  // Round to nearest, ties to even (the default floating-point rounding mode).
  auto dpi = [&](uint16_t tag, int32_t def) {
    const double d = std::nearbyint(ifd.Real(tag, 0.0) * k);
    // Zero, negative and NaN resolutions fall back to the global default.
    if (!(d >= 1.0)) return def;
    return int32_t(std::min(d, double(std::numeric_limits<int32_t>::max())));
  };
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.SetDpi(dpi(tXResolution, gs.DefaultDpiX), dpi(tYResolution, gs.DefaultDpiY));
  auto pos = [&](uint16_t tag) {
    // Positions are truncated toward zero, non-finite values become 0, and the result is clamped
    // to the int32 range.
    const double p = std::trunc(ifd.Real(tag, 0.0) * k);
    return int32_t(std::clamp(std::isfinite(p) ? p : 0.0, -2147483648.0, 2147483647.0));
  };
  params.TiffXPos = pos(tXPosition);
  params.TiffYPos = pos(tYPosition);

  params.Exif.Make = ifd.Text(tMake);
  params.Exif.Model = ifd.Text(tModel);
  params.Exif.DateTime = ifd.Text(tDateTime);

  std::vector<uint8_t> b;
  if (ifd.GetBytes(tIcc, b, kMaxIcc)) params.InputICCProfile.LoadFromBuffer(b.data(), b.size());
  // XMP text stops at the first zero byte.
  if (ifd.GetBytes(tXmp, b, kMaxXmp)) params.XmpText.assign(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
  // The size from count and type is checked before reading, so an oversized IPTC block is never
  // fetched.
  if (const TTiffEntry* e = ifd.Find(tIptc);
      e && e->Count * uint64_t(TiffTypeSize(e->Type)) <= kMaxIptc && ifd.GetBytes(tIptc, b, kMaxIptc))
    params.IptcRecords.assign(1, IEApp13FromIptc(b.data(), b.size()));
}

}  // namespace tiffr
