#include "imaging/codecs/png/pngidat.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/codecs/png/pngadler.h"

namespace {

// After the last row libpng inflates into a buffer of this size to look for the stream's end.
constexpr uInt kTailBuffer = 1024;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

TPngIdatReader::TPngIdatReader(TIEStream& stream, uint32_t firstLength) : s_(stream), left_(firstLength) {
  crc_ = uint32_t(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
}

TPngIdatReader::~TPngIdatReader() {
  if (started_) inflateEnd(&z_);
}

bool TPngIdatReader::Start() {
  // Window bits 0: the window size comes from the zlib header, as libpng asks for it; zlib
  // refuses sizes above 32 KiB just as libpng's own check does.
  started_ = inflateInit2(&z_, 0) == Z_OK;
  if (!started_) return false;
#if ZLIB_VERNUM >= 0x1290
  // zlib still reads the check value but leaves comparing it to us, over a faster sum.
  ownCheck_ = inflateValidate(&z_, 0) == Z_OK;
#endif
  return true;
}

// The last four bytes zlib took: when it reports the end of the stream, they are the check value.
void TPngIdatReader::NoteConsumed(const uint8_t* p, size_t n) {
  if (n >= 4) {
    std::memcpy(lastIn_, p + n - 4, 4);
  } else if (n > 0) {
    std::memmove(lastIn_, lastIn_ + n, 4 - n);
    std::memcpy(lastIn_ + 4 - n, p, n);
  }
}

int TPngIdatReader::InflateOnce() {
  const uint8_t* in = z_.next_in;
  const uInt availIn = z_.avail_in;
  const uint8_t* out = z_.next_out;
  int ret = inflate(&z_, Z_NO_FLUSH);
  if (ownCheck_) {
    adler_ = pngadler::Update(adler_, out, size_t(z_.next_out - out));
    NoteConsumed(in, availIn - z_.avail_in);
    // zlib would have failed this same call.
    if (ret == Z_STREAM_END && BigEndian32(lastIn_) != adler_) ret = Z_DATA_ERROR;
  }
  return ret;
}

bool TPngIdatReader::ReadRow(uint8_t* out, size_t n) { return Inflate(out, n); }

bool TPngIdatReader::Finish() {
  if (!ended_) {
    if (!Inflate(nullptr, 0)) return false;
    ended_ = true;
  }
  while (left_ > 0)
    if (!ReadBlock(std::min(kBlock, left_))) return false;
  return CheckCrc();
}

bool TPngIdatReader::CheckCrc() {
  uint8_t c[4];
  return s_.ReadExact(c, 4) && BigEndian32(c) == crc_;
}

bool TPngIdatReader::ReadBlock(uint32_t size) {
  if (!s_.ReadExact(in_, size)) return false;
  crc_ = uint32_t(crc32(crc_, in_, size));
  left_ -= size;
  return true;
}

// The current chunk is used up: its CRC, then the header of the next, which must be an IDAT.
bool TPngIdatReader::NextChunk() {
  if (!CheckCrc()) return false;
  uint8_t h[8];
  if (!s_.ReadExact(h, 8)) return false;
  const uint32_t length = BigEndian32(h);
  if (length > 0x7FFFFFFFu || std::memcmp(h + 4, "IDAT", 4) != 0) return false;
  crc_ = uint32_t(crc32(0, h + 4, 4));
  left_ = length;
  return true;
}

// out == nullptr is the look for the stream's end after the last row: errors there are only
// warnings to libpng, but running out of IDAT chunks is still fatal. Any output found there
// keeps it reading until the stream ends.
bool TPngIdatReader::Inflate(uint8_t* out, size_t n) {
  uint8_t tail[kTailBuffer];
  z_.next_out = out;
  z_.avail_out = 0;
  size_t availOut = out ? n : 0;
  do {
    if (z_.avail_in == 0) {
      while (left_ == 0)
        if (!NextChunk()) return false;
      const uint32_t size = std::min(kBlock, left_);
      if (!ReadBlock(size)) return false;
      z_.next_in = in_;
      z_.avail_in = size;
    }
    if (out) {
      const uInt part = uInt(std::min<size_t>(availOut, UINT_MAX));
      availOut -= part;
      z_.avail_out = part;
    } else {
      z_.next_out = tail;
      z_.avail_out = kTailBuffer;
    }
    const int ret = InflateOnce();
    if (out) availOut += z_.avail_out;
    else availOut += kTailBuffer - z_.avail_out;
    z_.avail_out = 0;
    if (ret == Z_STREAM_END) {
      z_.next_out = nullptr;
      ended_ = true;
      break;  // data after the end is only warned about
    }
    if (ret != Z_OK) return out == nullptr;
  } while (availOut > 0);
  // A stream that ends inside a row is too little image data.
  return !(out && availOut > 0);
}
