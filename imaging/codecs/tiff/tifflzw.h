// The TIFF flavour of LZW: codes packed most significant bit first, clear code 256, end code 257,
// the code width growing one code early. These are the library's built-in coders behind the
// replaceable slots of TIEGlobalSettings (signatures TIETiffLzwDecodeProc, TIETiffLzwEncodeProc).
#pragma once

#include <cstdint>
#include <vector>

// Decodes one strip into out (at most capacity bytes) and returns the bytes decoded. The end
// code, the end of the data or a code beyond the next free one stop it; a first code after a
// clear that is not a literal, or a table overflow, also set failed. reverseBits: FillOrder 2.
int64_t TiffLzwDecode(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out, int64_t capacity,
                      bool& failed);

// The variant of early TIFF writers (codes least significant bit first, the width growing at the
// power of two), same contract; IsOldTiffLzw tells it from the standard one by its first bytes.
int64_t TiffOldLzwDecode(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out, int64_t capacity,
                         bool& failed);
bool IsOldTiffLzw(const uint8_t* data, int64_t size, bool reverseBits);

// Appends the coded strip (a clear code, the codes, the end code, zero bits to the byte) to out.
void TiffLzwEncode(const uint8_t* data, int64_t size, std::vector<uint8_t>& out);

// Puts the coders above into the library-wide slots that are still empty.
void IEInstallTiffLzwCoders();
