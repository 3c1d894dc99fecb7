// AVI reader: one video frame of a RIFF AVI file (OpenDML extensions included).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// The first video stream of a file and where its frames are.
struct TAviVideo {
  uint32_t Handler = 0;      // stream header codec fourcc
  uint32_t Compression = 0;  // format header compression (0 = BI_RGB, 3 = bit fields, else a fourcc)
  int32_t Width = 0, Height = 0;  // Height < 0: rows stored top-down
  int BitCount = 0;
  uint32_t Masks[3] = {0, 0, 0};  // bit-field masks (red, green, blue)
  std::vector<TRGB> Palette;
  int FrameCount = 0;
  // The wanted frame's data (a dropped frame of length 0 gives the frame it repeats).
  int64_t FramePos = -1, FrameSize = 0;
  // Codecs that code frames as changes to the previous one: every frame chunk up to the wanted
  // one (position, size; dropped frames included), oldest first.
  std::vector<std::pair<int64_t, int64_t>> History;
};

// True for codecs whose frames change the previous frame (Microsoft Video 1).
bool AviCodesDifferences(const TAviVideo& video);

// Finds the first video stream and counts its frames from the index, or by walking the movie
// data when there is none; locates frame `index`. False when the file is no AVI or has no video.
bool AviLocateFrame(TIEStream& stream, int index, TAviVideo& video);

// Decodes one located frame into an ie24RGB bitmap. False on unsupported codecs or bad data.
bool AviDecodeFrame(TIEStream& stream, const TAviVideo& video, TIEBitmap& bitmap, TIOParamsVals& params,
                    TProgressRec& progress);

// Reads the frame at params.ImageIndex; ImageCount is the number of video frames.
// Never throws: failures set *progress.Aborting.
void ReadAviStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_avi();
