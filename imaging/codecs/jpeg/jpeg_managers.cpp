/*
 * Binds libjpeg to the codec's streams and shared abort flag through four callback records, each
 * passed to the library as a pointer to its first member, pub. Fatal library errors leave as C++
 * exceptions after raising the flag, and warnings are only counted. The source refills a 64 KiB
 * buffer from a TIEStream and ends a short stream with an end-of-image marker. The destination
 * writes its buffer through IESafeWrite, and the progress monitor throws on abort or on too many
 * scans. The attach and init functions must run before the library first reads or writes.
 */
#include "imaging/codecs/jpeg/jpeg_managers.h"

#include <jerror.h>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/core/stream.h"

namespace {

// The cast is valid only while pub stays the first member of TIEJpegErrorMgr; Src, Dst and the
// progress cast rely on the same layout.
TIEJpegErrorMgr& Err(j_common_ptr cinfo) { return *reinterpret_cast<TIEJpegErrorMgr*>(cinfo->err); }

// libjpeg must not get control back from error_exit, so every path throws.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  TIEJpegErrorMgr& e = Err(cinfo);
  if (e.aborting) *e.aborting = true;
  if (e.pub.msg_code == JERR_TOO_LITTLE_DATA) throw TIEJpegTooFewScanlines{};
  throw EIEJpegException(IEJpegMessageText(cinfo));
}

// Negative levels are warnings; each one bumps both the codec's count and the library's own, and
// keeps the latest code for the caller.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  TIEJpegErrorMgr& e = Err(cinfo);
  ++e.warnings;
  ++e.pub.num_warnings;
  e.lastWarning = e.pub.msg_code;
}

void OutputMessage(j_common_ptr) {}

void ResetErrorMgr(j_common_ptr cinfo) {
  TIEJpegErrorMgr& e = Err(cinfo);
  e.warnings = 0;
  e.lastWarning = 0;
  e.pub.num_warnings = 0;
  e.pub.msg_code = 0;
}

// ---- source

TIEJpegSourceMgr& Src(j_decompress_ptr cinfo) { return *reinterpret_cast<TIEJpegSourceMgr*>(cinfo->src); }

// Marks that no bytes have come from the stream yet, so FillInputBuffer can tell an empty stream
// from a truncated one.
void InitSource(j_decompress_ptr cinfo) { Src(cinfo).startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TIEJpegSourceMgr& s = Src(cinfo);
  int64_t n = s.stream->Read(s.buffer.data(), int64_t(s.buffer.size()));
  // Nothing at all on the first fill means there is no image, so Aborting is raised; a later
  // shortfall only warns.
  if (n <= 0) {
    if (s.startOfFile && s.aborting) *s.aborting = true;
    // End the image cleanly: the library pads the missing data and warns.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s.buffer[0] = 0xFF;
    s.buffer[1] = JPEG_EOI;
    n = 2;
  }
  s.pub.next_input_byte = s.buffer.data();
  s.pub.bytes_in_buffer = size_t(n);
  s.startOfFile = false;
  return TRUE;
}

// Example: skipping 100 with 30 bytes buffered empties the buffer and seeks 70 forward, so the
// next fill reads from the new position.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  TIEJpegSourceMgr& s = Src(cinfo);
  if (size_t(count) <= s.pub.bytes_in_buffer) {
    s.pub.next_input_byte += count;
    s.pub.bytes_in_buffer -= size_t(count);
    return;
  }
  // Past the buffer: move the stream instead of reading what is skipped.
  int64_t rest = int64_t(count) - int64_t(s.pub.bytes_in_buffer);
  s.pub.bytes_in_buffer = 0;
  s.pub.next_input_byte = s.buffer.data();
  s.stream->Seek(rest, TSeekOrigin::Current);
}

void TermSource(j_decompress_ptr) {}

// ---- destination

TIEJpegDestMgr& Dst(j_compress_ptr cinfo) { return *reinterpret_cast<TIEJpegDestMgr*>(cinfo->dest); }

void Flush(TIEJpegDestMgr& d, size_t count) {
  if (count == 0) return;
  // IESafeWrite needs a flag to report into; without an attached one a local flag takes the report
  // and is discarded.
  std::atomic<bool> ignored{false};
  IESafeWrite(*d.stream, d.aborting ? *d.aborting : ignored, d.buffer.data(), int64_t(count));
}

void InitDestination(j_compress_ptr cinfo) {
  TIEJpegDestMgr& d = Dst(cinfo);
  d.pub.next_output_byte = d.buffer.data();
  d.pub.free_in_buffer = d.buffer.size();
}

// When libjpeg calls this, the whole buffer is full whatever free_in_buffer says, so all of it is
// written.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TIEJpegDestMgr& d = Dst(cinfo);
  Flush(d, d.buffer.size());
  d.pub.next_output_byte = d.buffer.data();
  d.pub.free_in_buffer = d.buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TIEJpegDestMgr& d = Dst(cinfo);
  // Only the bytes actually produced are written: the size less what is still free.
  Flush(d, d.buffer.size() - d.pub.free_in_buffer);
  d.pub.next_output_byte = d.buffer.data();
  d.pub.free_in_buffer = d.buffer.size();
}

// ---- progress

void ProgressMonitor(j_common_ptr cinfo) {
  auto* p = reinterpret_cast<TIEJpegProgressMgr*>(cinfo->progress);
  // Polled by the library during decoding; throwing here unwinds out of jpeg_start_decompress or
  // the scan reads.
  if (p->aborting && p->aborting->load(std::memory_order_relaxed)) throw EIEJpegException("Aborted");
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > TIEJpegProgressMgr::kMaxScans)
    throw EIEJpegException("Too many scans");
}

}  // namespace

void IEJpegInitErrorMgr(TIEJpegErrorMgr& mgr, std::atomic<bool>* aborting) {
  jpeg_std_error(&mgr.pub);
  mgr.pub.error_exit = ErrorExit;
  mgr.pub.emit_message = EmitMessage;
  mgr.pub.output_message = OutputMessage;
  mgr.pub.reset_error_mgr = ResetErrorMgr;
  mgr.aborting = aborting;
  mgr.warnings = 0;
  mgr.lastWarning = 0;
}

std::string IEJpegMessageText(j_common_ptr cinfo) {
  const jpeg_error_mgr& e = *cinfo->err;
  int code = e.msg_code;
  // The code is checked against the table bounds before format_message is asked for its text.
  bool known = code > 0 && code <= e.last_jpeg_message && e.jpeg_message_table && e.jpeg_message_table[code];
  if (!known) return "Corrupted";
  char buf[JMSG_LENGTH_MAX] = {};
  e.format_message(cinfo, buf);
  return buf[0] ? std::string(buf) : std::string("Corrupted");
}

void IEJpegAttachSource(j_decompress_ptr cinfo, TIEJpegSourceMgr& src, TIEStream& stream,
                        std::atomic<bool>* aborting) {
  src.stream = &stream;
  src.aborting = aborting;
  src.startOfFile = true;
  // Re-attaching keeps an existing buffer and only allocates on first use.
  if (src.buffer.size() != TIEJpegSourceMgr::kBufferSize) src.buffer.assign(TIEJpegSourceMgr::kBufferSize, 0);
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  // A null pointer with zero bytes makes the library call FillInputBuffer before its first read.
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  cinfo->src = &src.pub;
}

void IEJpegAttachDest(j_compress_ptr cinfo, TIEJpegDestMgr& dst, TIEStream& stream, std::atomic<bool>* aborting) {
  dst.stream = &stream;
  dst.aborting = aborting;
  dst.buffer.assign(TIEJpegDestMgr::kBufferSize, 0);
  dst.pub.init_destination = InitDestination;
  dst.pub.empty_output_buffer = EmptyOutputBuffer;
  dst.pub.term_destination = TermDestination;
  cinfo->dest = &dst.pub;
}

void IEJpegAttachProgress(j_decompress_ptr cinfo, TIEJpegProgressMgr& mgr, std::atomic<bool>* aborting) {
  mgr.pub = {};
  mgr.pub.progress_monitor = ProgressMonitor;
  mgr.aborting = aborting;
  cinfo->progress = &mgr.pub;
}
