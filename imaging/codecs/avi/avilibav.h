// AVI frames in the other codecs of video tools (Cinepak, HuffYUV, MPEG-4, H.264, Ut Video,
// FFV1 ...), decoded by libavcodec. Builds without libavcodec know none of them.
#pragma once

#include "imaging/codecs/avi/avi.h"

// Whether libavcodec has a decoder for the stream's codec.
bool AviLibavDecodes(const TAviVideo& video);

// Decodes the wanted frame from the located chunks (the key frame before it on, and those a
// decoder holds frames back for) into an ie24RGB bitmap. False when the codec refuses a frame or
// the frame is larger than the file can justify.
bool AviLibavDecode(TIEStream& stream, const TAviVideo& video, TIEBitmap& bitmap, TProgressRec& progress);
