// The version 2 extension area and footer of TGA files.
#pragma once

#include <cstdint>

#include "imaging/core/params.h"

constexpr int kTgaExtensionSize = 495;
constexpr int kTgaFooterSize = 26;
// Bytes of the extension area the reader needs; some writers store a shorter area than 495.
constexpr int kTgaExtensionUsed = 482;

// Extension offset of a footer, or 0 when the bytes are no footer.
uint32_t TgaFooterExtensionOffset(const uint8_t footer[kTgaFooterSize]);
void TgaMakeFooter(uint32_t extensionOffset, uint8_t footer[kTgaFooterSize]);

// Author, job name, date, key colour, aspect ratio and gamma from an extension area.
void TgaReadExtension(const uint8_t ext[kTgaExtensionSize], TIOParamsVals& params);
void TgaMakeExtension(const TIOParamsVals& params, uint8_t ext[kTgaExtensionSize]);
