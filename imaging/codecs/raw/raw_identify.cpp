// Camera identification for content detection. Only identification runs here: the decoder is
// handed the bounded header that detection read, never the file itself.
#include <libraw/libraw.h>

#include <cstdint>
#include <memory>

#include "imaging/codecs/raw/raw.h"

namespace {

void QuietDataError(void*, const char*, const int) {}

}  // namespace

bool IERawIdentifyCamera(const uint8_t* data, int64_t size) {
  if (!data || size <= 0) return false;
  try {
    // Building the decoder costs far more than identifying: keep one per thread.
    thread_local std::unique_ptr<LibRaw> raw;
    if (!raw) raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(QuietDataError, nullptr);
    // open_buffer identifies the camera and fails with "unsupported file" when it cannot.
    const bool ok = raw->open_buffer(const_cast<uint8_t*>(data), size_t(size)) == LIBRAW_SUCCESS;
    raw->recycle();
    return ok;
  } catch (...) {
    return false;
  }
}
