// PCX images and DCX containers (a table of PCX pages in one file).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// Reads the PCX of dataSize bytes that starts at the stream's position (dataSize < 0: to the end
// of the stream). With headerOnly only the parameters and ColorMap are filled.
// Never throws: failures set *progress.Aborting.
void ReadPcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int64_t dataSize = -1);

// Writes one PCX at the stream's position: depth from BitsPerSample x SamplesPerPixel, run-length
// coding from PcxCompression, version byte from PcxVersion. Short writes set *progress.Aborting.
void WritePcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Reads page ImageIndex (clamped to the pages) of the DCX at the stream's position.
void ReadDcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress);

// Adds the image as a page before page ImageIndex of the DCX held by the whole stream (an empty
// stream becomes a new container; an index beyond the pages appends). Anything other than a DCX
// in a non-empty stream sets *progress.Aborting and leaves the stream alone.
void WriteDcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

constexpr uint32_t kDcxMagic = 987654321u;
constexpr int kDcxMaxPages = 1023;  // the table holds 1024 entries, the last one the ending 0

// Page offsets (from the container's start) of the DCX at the stream's position. False when the
// magic is wrong or an offset is not below the stream size. The position is restored.
bool ReadDcxPageTable(TIEStream& stream, std::vector<uint32_t>& offsets);
// Number of pages; -1 when the stream holds no DCX.
int DcxPageCount(TIEStream& stream);

// Run-length codes one line of count values taken every stride bytes; an odd count gets a
// trailing 0 so that the line fills its even bytes-per-line length.
void PcxEncodeLine(const uint8_t* values, int count, int stride, std::vector<uint8_t>& out);

void IERegisterCodec_pcx();
