/*
 * Reads a type-0 wireless bitmap: a header of four multi-byte integers (type, fixed header, width,
 * height), then height rows of packed 1-bit pixels, each row padded to a whole byte. Read fills
 * the params first and returns there when only parameters are wanted. Otherwise it allocates a
 * 1-bit bitmap and copies each file row straight into its scanline. ReadWbmpStream wraps Read so
 * that any exception becomes an abort on the progress record, and IERegisterCodec_wbmp registers
 * that reader for ioWBMP.
 */
#include <algorithm>
#include <vector>

#include "imaging/codecs/wbmp/wbmp.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {


// A multi-byte integer: 7 value bits per byte, most significant group first, the high bit asking
// for one more byte; more than 4 bytes is no valid header.
bool ReadMultiByte(TIEStream& s, uint32_t& v) {
  // Each byte shifts in 7 bits; for example 0x81 0x00 gives 1 and then (1 << 7) | 0 = 128.
  v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!s.ReadU8(b)) return false;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  // A fourth byte that still has the high bit set makes the value invalid, so v is never built
  // from more than 28 bits.
  return false;
}

void Read(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool paramsOnly, TProgressRec& prog) {
  uint32_t type, fixed, width, height;
  // Only type 0 with a zero fixed-header field and non-zero sides is accepted; any short read
  // aborts as well.
  if (!ReadMultiByte(s, type) || !ReadMultiByte(s, fixed) || !ReadMultiByte(s, width) ||
      !ReadMultiByte(s, height) || type != 0 || fixed != 0 || width == 0 || height == 0) {
    prog.Abort();
    return;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = params.StoredWidth = int32_t(width);
  params.Height = params.StoredHeight = int32_t(height);
  params.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  params.ColorMap.clear();
  params.SetImageCount(1);
  // With paramsOnly the stream is left just past the header and the bitmap is not touched.
  if (paramsOnly) return;

  // The file packs each row into whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  const int64_t storage = TIEBitmap::CalcRowLength(int(width), 1) * height;
  const int64_t remaining = std::max<int64_t>(0, s.Size() - s.Position());
  // A buffer larger than the free allowance is allocated only when the stream still holds enough
  // bytes to fill every row, so a tiny header cannot claim a huge image.
  const bool backed = storage <= IEGlobalSettings().FreeAllocation || remaining >= rowBytes * height;
  if (!backed || !bmp.Allocate(int(width), int(height), ie1g)) {
    prog.Abort();
    return;
  }
  // Progress moves in equal steps, one per row.
  prog.per = 100.0 / height;
  prog.val = 0;
  for (int y = 0; y < int(height); ++y) {
    prog.Step();
    if (prog.Aborted()) break;
    // A short read aborts, and the rows read before it stay in the bitmap.
    if (!s.ReadExact(bmp.Scanline(y), rowBytes)) {
      prog.Abort();
      break;
    }
  }
  bmp.Scanline(0);  // hand the last file-backed row back
}

}  // namespace

void ReadWbmpStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress) {
  try {
    Read(stream, bitmap, params, paramsOnly, progress);
  } catch (...) {
    progress.Abort();
  }
}

void IERegisterCodec_wbmp() {
  TIECodec codec;
  codec.Read = ReadWbmpStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioWBMP, codec);
}
