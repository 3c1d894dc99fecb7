// PackBits run-length coding of TIFF rows.
#pragma once

#include <cstdint>
#include <vector>

// Appends the coded bytes of one row to out: runs of four or more equal bytes (up to 128) as
// 1 - length and the byte, everything else as literal packets of up to 128 bytes.
void PackBitsEncodeRow(const uint8_t* row, int64_t size, std::vector<uint8_t>& out);

// Decodes packets from src until outSize bytes are written or src ends; a run or literal packet
// reaching past outSize is cut there. The 0x80 byte is skipped. Returns the bytes of src used;
// *produced receives the bytes written. reverseBits: each source byte is bit-reversed first
// (FillOrder 2).
int64_t PackBitsDecode(const uint8_t* src, int64_t srcSize, uint8_t* out, int64_t outSize, int64_t* produced = nullptr,
                       bool reverseBits = false);
