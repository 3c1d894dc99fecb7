#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/core/params.h"
#include "imaging/core/registry.h"

namespace {

// The IO engine's load and params read: the file's own profile first and applied when the
// library-wide option asks for it, metadata on, rows converted unless native formats are wanted.
void ReadJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  TIEJpegReadOptions o;
  o.Native = params.NativePixelFormat;
  o.ParamsOnly = paramsOnly;
  IEReadJpegStream(stream, bitmap, params, progress, o);
}

}  // namespace

void IERegisterCodec_jpeg() {
  TIECodec c;
  c.Read = ReadJpeg;
  c.Write = IESaveJpeg;
  c.ReadBufferSize = 65536;
  c.RemoveAlphaBeforeRead = true;
  c.ConvertTo24BeforeWrite = true;
  RegisterCodec(ioJPEG, c);
}
