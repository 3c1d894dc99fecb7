// The process-wide file-format registry and the codec table behind it.
//
// Registry records (TIEFileFormatInfo) name the formats: code, description, extensions and whether
// each can be read or written. Built-in records are dispatched by the IO engine to the codec that
// registered itself for the code (RegisterCodec); a built-in format without a codec yet reads and
// writes as a failure. Plug-in records carry their own hooks and are trusted by extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/progress.h"

class TIEStream;
class TIEBitmap;
class TIOParamsVals;
class TIEMask;

using TIEReadFunction = void (*)(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                 TProgressRec& progress);
using TIEWriteFunction = void (*)(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
using TIETryFunction = bool (*)(TIEStream& stream, int32_t fileType);

// Built-in placeholders: their presence means "this format can be read / written".
void IEInternalReadPlaceholder(TIEStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec&);
void IEInternalWritePlaceholder(TIEStream&, TIEBitmap&, TIOParamsVals&, TProgressRec&);
bool IEInternalTryPlaceholder(TIEStream&, int32_t);

struct TIEFileFormatInfo {
  int32_t FileType = 0;
  std::string FullName;
  std::string Extensions;  // "JPG;JPEG;JPE;JIF"
  std::string SuitableExtension;
  bool InternalFormat = false;
  uint16_t DialogPage = 0;
  TIEReadFunction ReadFunction = nullptr;
  TIEWriteFunction WriteFunction = nullptr;
  TIETryFunction TryFunction = nullptr;
};

// Well-known codes.
enum : int32_t {
  ioUnknown = 0,
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioPCX = 4,
  ioBMP = 5,
  ioICO = 6,
  ioCUR = 7,
  ioPNG = 8,
  ioWMF = 9,
  ioEMF = 10,
  ioTGA = 11,
  ioPXM = 12,
  ioJP2 = 13,
  ioJ2K = 14,
  ioAVI = 15,
  ioWBMP = 16,
  ioPS = 17,
  ioPDF = 18,
  ioDCX = 19,
  ioRAW = 20,
  ioBMPRAW = 21,
  ioWMV = 22,
  ioMPEG = 23,
  ioPSD = 24,
  ioIEV = 25,
  ioLYR = 26,
  ioALL = 27,
  ioDICOM = 28,
  ioHDP = 29,
  ioUser = 30,  // plug-ins number their formats from here
  // Formats added later; far above the codes plug-ins take.
  ioWEBP = 1001,
  ioHEIF = 1002,
  ioAVIF = 1003,
  ioJXL = 1004,
};

// ---- registry (records in registration order; built on first use). Records and codecs are
// registered at start-up (IEInitialize), before any worker starts. Lookups take no lock; a
// registration publishes a new state and never changes one a reader may hold, and record and
// codec pointers stay valid for the process, unregistered or replaced ones too.
std::vector<const TIEFileFormatInfo*> IEFileFormats();
void RegisterFileFormat(TIEFileFormatInfo info);
void UnregisterFileFormat(int32_t fileType);
const TIEFileFormatInfo* FindFormatInfo(int32_t fileType);
const TIEFileFormatInfo* FindFormatInfoByExtension(const std::string& extension);
int GetFileExtensionsCount(int32_t fileType);
std::string GetFileExtension(int32_t fileType, int index);

// ---- codecs behind the built-in records
struct TIECodec {
  // Reads pixels and params; with paramsOnly set only the params are filled.
  TIEReadFunction Read = nullptr;
  // Writes the bitmap. The mask argument of PNG is passed through the bitmap's own alpha channel.
  TIEWriteFunction Write = nullptr;
  int64_t ReadBufferSize = 65536;    // buffered reader in front of the file
  bool RemoveAlphaBeforeRead = false;  // the engine drops the buffer's alpha channel before reading
  bool ConvertTo24BeforeWrite = false;  // the engine converts the buffer to ie24RGB unless ie24RGB/ie1g
};

void RegisterCodec(int32_t fileType, const TIECodec& codec);
const TIECodec* FindCodec(int32_t fileType);  // null: no codec for this code yet

// Lower-cased extension of a path's last component, with its dot ("" when none).
std::string IEExtractFileExt(const std::string& path);
std::string IELowerCase(std::string s);
std::string IEUpperCase(std::string s);
