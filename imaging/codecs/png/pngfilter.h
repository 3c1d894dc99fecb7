// Reversal of the PNG row filters for whole-byte pixels (8- and 16-bit samples).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngfilter {

// Bytes past the end of a row that the kernels may read (src, prev) and overwrite (dst): they
// move whole pixels and whole vectors. Callers allocate rows this much longer.
constexpr size_t kRowSlack = 32;

enum TFilter : int { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

enum class TIsa { Scalar, Sse2, Sse41 };

// The best kernel set this processor runs.
TIsa BestIsa();
bool IsaSupported(TIsa isa);

// Writes to dst the n bytes of row src with filter undone; prev is the previous row already
// decoded, all zero above the first row. bpp, the bytes per pixel, is 1, 2, 3, 4, 6 or 8. dst
// overlaps neither src nor prev. Filters other than 1-4 copy the row.
void Unfilter(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n, int bpp);
void UnfilterWith(TIsa isa, int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n,
                  int bpp);

// Two consecutive Paeth rows at once: row A (srcA into dstA, above it prev) and row B (srcB into
// dstB, above it row A). Pixel k of A runs beside pixel k - 1 of B, two independent dependency
// chains instead of one. No buffer overlaps another.
void UnfilterPaethPair(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB, const uint8_t* prev,
                       size_t n, int bpp);
void UnfilterPaethPairWith(TIsa isa, const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA, uint8_t* dstB,
                           const uint8_t* prev, size_t n, int bpp);

}  // namespace pngfilter
