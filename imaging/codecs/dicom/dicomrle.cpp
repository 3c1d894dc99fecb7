// RLE-coded frames: one PackBits segment per byte plane, most significant plane first.
#include <cstring>

#include "imaging/codecs/dicom/dicomimage.h"

namespace dicom {

namespace {

uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Decodes one segment into a plane; a segment that ends early leaves zeros.
void Unpack(const uint8_t* src, size_t n, uint8_t* dst, size_t size) {
  size_t i = 0, o = 0;
  while (i < n && o < size) {
    const int8_t h = int8_t(src[i++]);
    if (h >= 0) {
      size_t k = size_t(h) + 1;
      if (k > n - i) k = n - i;
      if (k > size - o) k = size - o;
      for (size_t j = 0; j < k; ++j) dst[o + j] = src[i + j];  // short literals: no string move
      i += size_t(h) + 1;
      o += k;
    } else if (h != -128 && i < n) {
      size_t k = size_t(1 - h);
      if (k > size - o) k = size - o;
      std::memset(dst + o, src[i++], k);
      o += k;
    }
  }
}

}  // namespace

bool DecodeRleFrame(const Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame) {
  const int bytes = img.bitsAllocated / 8;
  const int planes = img.samples * bytes;
  if (bytes < 1 || data.size() < 64 || int(LE32(data.data())) != planes) return false;
  const size_t pixels = size_t(img.rows) * size_t(img.cols);
  frame.assign(pixels * size_t(planes), 0);
  std::vector<uint8_t> plane(pixels);
  for (int k = 0; k < planes; ++k) {
    const size_t start = LE32(&data[4 + 4 * size_t(k)]);
    const size_t end = k + 1 < planes ? LE32(&data[8 + 4 * size_t(k)]) : data.size();
    if (start < 64 || start > end || end > data.size()) return false;
    std::fill(plane.begin(), plane.end(), 0);
    Unpack(&data[start], end - start, plane.data(), pixels);
    // Plane k holds byte (bytes - 1 - k % bytes) of sample k / bytes, little endian in the frame.
    const size_t sample = size_t(k / bytes), byte = size_t(bytes - 1 - k % bytes);
    for (size_t p = 0; p < pixels; ++p) frame[(p * size_t(img.samples) + sample) * size_t(bytes) + byte] = plane[p];
  }
  return true;
}

}  // namespace dicom
