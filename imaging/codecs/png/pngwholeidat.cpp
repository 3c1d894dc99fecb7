#include "imaging/codecs/png/pngwholeidat.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Gathers the data of consecutive IDAT chunks, each with its checksum right; the stream is left
// at the header of the chunk that follows. starts gets where each chunk's data begins.
bool Gather(TIEStream& s, uint32_t firstLength, std::vector<uint8_t>& data, std::vector<size_t>& starts) {
  uint32_t length = firstLength;
  for (;;) {
    if (length > 0x7FFFFFFFu || data.size() + length > TPngWholeIdat::kMaxBytes) return false;
    starts.push_back(data.size());
    data.resize(data.size() + length);
    uint8_t* chunk = data.data() + starts.back();
    uint8_t crc[4];
    if (!s.ReadExact(chunk, length) || !s.ReadExact(crc, 4)) return false;
    uint32_t sum = libdeflate_crc32(0, "IDAT", 4);
    sum = libdeflate_crc32(sum, chunk, length);
    if (sum != BigEndian32(crc)) return false;
    uint8_t h[8];
    if (!s.ReadExact(h, 8)) return false;
    if (std::memcmp(h + 4, "IDAT", 4) != 0) {
      s.SetPosition(s.Position() - 8);
      return true;
    }
    length = BigEndian32(h);
  }
}

}  // namespace

bool TPngWholeIdat::Load(TIEStream& stream, uint32_t firstLength, size_t rawBytes) {
  if (rawBytes == 0 || rawBytes > kMaxBytes) return false;
  const int64_t origin = stream.Position();
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  bool ok = false;
  try {
    std::vector<uint8_t> z;
    std::vector<size_t> starts;
    std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    if (d && Gather(stream, firstLength, z, starts)) {
      rows_.resize(rawBytes);
      size_t in = 0, out = 0;
      const libdeflate_result r =
          libdeflate_zlib_decompress_ex(d.get(), z.data(), z.size(), rows_.data(), rows_.size(), &in, &out);
      // The stream must end in the last chunk, as a streaming reader would find it there.
      ok = r == LIBDEFLATE_SUCCESS && out == rawBytes && in > starts.back();
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    std::vector<uint8_t>().swap(rows_);
    stream.SetPosition(origin);
  }
  at_ = 0;
  return ok;
}

bool TPngWholeIdat::ReadRow(uint8_t* out, size_t n) {
  if (n > rows_.size() - at_) return false;
  std::memcpy(out, rows_.data() + at_, n);
  at_ += n;
  return true;
}
