// AVI reader: one video frame of a RIFF AVI file (OpenDML extensions included).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

// One frame chunk: where its data lies, and whether the index calls it a key frame.
struct TAviChunk {
  int64_t Pos = 0, Size = 0;
  bool Key = false;
};

// Which frame chunks besides the wanted one a codec needs.
enum class TAviHistory {
  None,       // each frame stands alone
  FromFirst,  // frames draw over the one before, from the first on
  FromKeys,   // from the key frame before the last one at or before the wanted frame (frames
              // stored after a key frame may show before it and refer to the ones before),
              // and a few after the wanted one for the frames a decoder holds back
};

// The first video stream of a file and where its frames are.
struct TAviVideo {
  uint32_t Handler = 0;      // stream header codec fourcc
  uint32_t Compression = 0;  // format header compression (0 = BI_RGB, 3 = bit fields, else a fourcc)
  int32_t Width = 0, Height = 0;  // Height < 0: rows stored top-down
  int BitCount = 0;
  uint32_t Masks[3] = {0, 0, 0};  // bit-field masks (red, green, blue)
  std::vector<TRGB> Palette;
  std::vector<uint8_t> Extra;  // the format's bytes after its first 40 (codec tables, masks, palette)
  int FrameCount = 0;
  // The wanted frame's data (a dropped frame of length 0 gives the frame it repeats).
  int64_t FramePos = -1, FrameSize = 0;
  // The chunks the codec's history asks for, in file order (dropped frames included), and the
  // index of the wanted frame's own chunk among them.
  std::vector<TAviChunk> Chunks;
  size_t Wanted = 0;
  int64_t CodedBefore = 0;  // frames with data (chunks not empty) before the first of Chunks
};

// The frames a codec needs decoded before the wanted one.
TAviHistory AviHistoryOf(const TAviVideo& video);

// Finds the first video stream and counts its frames from the index (the legacy one, or the
// OpenDML one of files in several parts), or by walking the movie data when there is none;
// locates frame `index` and the chunks its codec needs. False when the file is no AVI or has no
// video.
bool AviLocateFrame(TIEStream& stream, int index, TAviVideo& video);

// Decodes one located frame into an ie24RGB bitmap. False on unsupported codecs or bad data.
bool AviDecodeFrame(TIEStream& stream, const TAviVideo& video, TIEBitmap& bitmap, TIOParamsVals& params,
                    TProgressRec& progress);

// Reads the frame at params.ImageIndex; ImageCount is the number of video frames.
// Never throws: failures set *progress.Aborting.
void ReadAviStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress);

void IERegisterCodec_avi();
