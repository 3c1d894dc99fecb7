// Registration of the PCX and DCX codecs with the IO engine.
#include "imaging/codecs/pcx/pcx.h"
#include "imaging/core/registry.h"

namespace {

void ReadPcx(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadPcxStream(stream, bitmap, params, paramsOnly, progress);
}

void ReadDcx(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadDcxStream(stream, bitmap, params, paramsOnly, progress);
}

}  // namespace

void IERegisterCodec_pcx() {
  TIECodec codec;
  codec.Read = ReadPcx;
  codec.Write = WritePcxStream;
  // PCX has no alpha: a plane left from the previous image would otherwise stay on this one.
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioPCX, codec);
  codec.Read = ReadDcx;
  codec.Write = WriteDcxStream;
  RegisterCodec(ioDCX, codec);
}
