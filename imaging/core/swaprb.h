// Rows of three-byte pixels with the first and third byte exchanged: the bitmap's blue-green-red
// order to the red-green-blue of most files, and back. Shuffles five pixels per step where the
// processor has SSSE3.
#pragma once

#include <cstdint>

// d may not overlap s.
void IESwapRedBlue(const uint8_t* s, int width, uint8_t* d);
