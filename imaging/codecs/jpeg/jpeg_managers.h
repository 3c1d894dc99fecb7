// The error, source, destination and progress managers handed to libjpeg.
//
// Fatal library errors leave the library by a C++ exception thrown from error_exit (libjpeg is
// built with unwind tables, and its frames hold nothing to clean up). Every caller catches them
// and destroys the library object; nothing else may escape the codec's readers.
#pragma once

#include <atomic>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>

class TIEStream;

// Raised for "Application transferred too few scanlines": it only sets Aborting.
struct TIEJpegTooFewScanlines {};

struct TIEJpegErrorMgr {
  jpeg_error_mgr pub;
  std::atomic<bool>* aborting = nullptr;
  int warnings = 0;
  int lastWarning = 0;
};
// Fills the record; bind it with cinfo.err = &mgr.pub before creating the library object.
void IEJpegInitErrorMgr(TIEJpegErrorMgr& mgr, std::atomic<bool>* aborting);
// The library's text for the last message, "Corrupted" for codes without one.
std::string IEJpegMessageText(j_common_ptr cinfo);

struct TIEJpegSourceMgr {
  static constexpr size_t kBufferSize = 65536;
  jpeg_source_mgr pub;
  TIEStream* stream = nullptr;
  std::atomic<bool>* aborting = nullptr;
  bool startOfFile = true;
  std::vector<uint8_t> buffer;
};
// Attaches (or re-attaches) the source to a stream, reading from the stream's position.
void IEJpegAttachSource(j_decompress_ptr cinfo, TIEJpegSourceMgr& src, TIEStream& stream,
                        std::atomic<bool>* aborting);

struct TIEJpegDestMgr {
  static constexpr size_t kBufferSize = 65536;
  jpeg_destination_mgr pub;
  TIEStream* stream = nullptr;
  std::atomic<bool>* aborting = nullptr;
  std::vector<uint8_t> buffer;
};
void IEJpegAttachDest(j_compress_ptr cinfo, TIEJpegDestMgr& dst, TIEStream& stream, std::atomic<bool>* aborting);

// Stops decoding when Aborting is raised during the long multi-scan passes, and refuses streams
// with absurd scan counts (a classic way to make a small file decode for minutes).
struct TIEJpegProgressMgr {
  static constexpr int kMaxScans = 1000;
  jpeg_progress_mgr pub;
  std::atomic<bool>* aborting = nullptr;
};
void IEJpegAttachProgress(j_decompress_ptr cinfo, TIEJpegProgressMgr& mgr, std::atomic<bool>* aborting);
