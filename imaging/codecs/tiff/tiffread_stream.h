// The TIFF reader with the options the IO engine's entry point leaves at their defaults.
#pragma once

#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

struct TTiffReadOptions {
  bool HeaderOnly = false;    // parameters without pixels
  bool IgnoreAlpha = false;   // no alpha channel even when the page has alpha samples
  bool SmallPreview = false;  // refuse pages wider or higher than 400 pixels
  bool Embedded = false;      // file offsets count from the stream's position, not from 0
};

// Reads page params.ImageIndex (or its SubIFD params.TiffSubIndex, or its tile
// params.TiffTileIndex) into the bitmap and the params; returns the number of pages, which also
// goes to params.ImageCount. Never throws: failures set *progress.Aborting, and a page that
// fails part way keeps the rows decoded so far.
int ReadTiffStream(TIEBitmap& bitmap, TIEStream& stream, TIOParamsVals& params, TProgressRec& progress,
                   const TTiffReadOptions& options = {});

// Number of pages of the TIFF at the stream's position (0 when it is no TIFF); the position is kept.
int TiffPageCount(TIEStream& stream);
