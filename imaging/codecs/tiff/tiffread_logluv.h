// LogL and LogLuv pages (SGILog and SGILog24 compression): log-encoded luminance and chromaticity,
// read as 8-bit gray or RGB.
#pragma once

#include <memory>

#include "imaging/codecs/tiff/tiffread_context.h"
#include "imaging/codecs/tiff/tiffread_rows.h"

namespace tiffr {

// Turns a LogL or LogLuv page into the 8-bit gray or RGB page its rows decode to; the page is left
// alone (and LogLuv stays None) when its compression and photometric interpretation do not match.
void AdoptLogLuvPage(TTIFFReaderContext& ctx);

// Rows of a LogL or LogLuv chunk as 8-bit samples: gray, or red, green, blue like any RGB page.
std::unique_ptr<TChunkRows> OpenLogLuvRows(const TTiffFile& file, const TTIFFReaderContext& ctx, const TChunk& chunk);

}  // namespace tiffr
