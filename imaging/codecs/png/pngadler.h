// Adler-32 of inflated image data, vectorised where the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngadler {

// Continues adler (1 for an empty stream) over n bytes; zlib's adler32() gives the same.
uint32_t Update(uint32_t adler, const uint8_t* p, size_t n);
// The portable form, for comparison.
uint32_t UpdateScalar(uint32_t adler, const uint8_t* p, size_t n);

}  // namespace pngadler
