/*
 * Registers the TIFF reader and writer with a 64 KiB read buffer.
 */
#include "imaging/codecs/tiff/tiff.h"
#include "imaging/core/registry.h"

void IERegisterCodec_tiff() {
  TIECodec c;
  c.Read = IEReadTiff;
  c.Write = IEWriteTiff;
  c.ReadBufferSize = 65536;
  RegisterCodec(ioTIFF, c);
}
