// TGA extension area and footer.
#include "imaging/codecs/tga/tgaext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "imaging/core/platform/system.h"

namespace {

// The 17 characters in front of the terminating 0 that a version 2 footer carries from byte 8;
// comparisons and copies use exactly these 17 bytes, and the footer's last byte stays 0 from its
// zero fill.
constexpr char kSignature[] = "TRUEVISION-XFILE.";

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A text field: up to its first 0.
std::string Text(const uint8_t* p, size_t n) {
  const uint8_t* end = std::find(p, p + n, uint8_t(0));
  return std::string(reinterpret_cast<const char*>(p), size_t(end - p));
}

// Copies at most field - 1 bytes, so with the area zeroed first the field keeps a closing 0;
// longer text is cut.
void PutText(uint8_t* p, const std::string& s, size_t field) {
  std::memcpy(p, s.data(), std::min(s.size(), field - 1));
}

// num / 10000 kept to 16 bits.
uint16_t Fraction(double v) {
  // Scaled for the denominator 10000 stored beside it: a gamma of 2.2 gives 22000, anything from
  // 6.5535 up gives 65535, and NaN or negative values give 0, which Ratio reads back as its
  // fallback.
  const double n = std::trunc(v * 10000);
  return uint16_t(std::clamp(std::isnan(n) ? 0.0 : n, 0.0, 65535.0));
}

double Ratio(const uint8_t* p, double fallback) {
  const uint16_t num = U16(p), den = U16(p + 2);
  // A 0 in either half counts as an unset field, so the caller's default is used instead.
  return num != 0 && den != 0 ? double(num) / den : fallback;
}

}  // namespace

uint32_t TgaFooterExtensionOffset(const uint8_t footer[kTgaFooterSize]) {
  if (std::memcmp(footer + 8, kSignature, 17) != 0) return 0;
  return uint32_t(footer[0]) | (uint32_t(footer[1]) << 8) | (uint32_t(footer[2]) << 16) |
         (uint32_t(footer[3]) << 24);
}

// The zero fill leaves the developer directory offset (bytes 4..7) at 0.
void TgaMakeFooter(uint32_t extensionOffset, uint8_t footer[kTgaFooterSize]) {
  std::memset(footer, 0, kTgaFooterSize);
  for (int i = 0; i < 4; ++i) footer[i] = uint8_t(extensionOffset >> (8 * i));
  std::memcpy(footer + 8, kSignature, 17);
}

void TgaReadExtension(const uint8_t ext[kTgaExtensionSize], TIOParamsVals& params) {
  params.TgaAuthor = Text(ext + 2, 41);
  params.TgaJobName = Text(ext + 379, 41);
  const int month = U16(ext + 367), day = U16(ext + 369), year = U16(ext + 371);
  const int hour = U16(ext + 373), minute = U16(ext + 375), second = U16(ext + 377);
  std::time_t date = -1;
  // Any field out of range keeps -1, so the date falls back to the current time; mktime reads the
  // fields as local time and carries a day past the month's end (31 April) into the next month.
  if (year >= 1 && year <= 2499 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 &&
      minute < 60 && second < 60) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    date = std::mktime(&t);
  }
  params.TgaDate = date != -1 ? date : std::time(nullptr);
  // TRGB takes blue first, so this reads back the red, green and blue that TgaMakeExtension puts
  // at 471, 472 and 473.
  params.TgaKeyColor = TRGB{ext[473], ext[472], ext[471]};
  params.TgaAspectRatio = Ratio(ext + 474, 1.0);
  params.TgaGamma = Ratio(ext + 478, 2.2);
}

void TgaMakeExtension(const TIOParamsVals& params, uint8_t ext[kTgaExtensionSize]) {
  std::memset(ext, 0, kTgaExtensionSize);
  Put16(ext, kTgaExtensionSize);
  PutText(ext + 2, params.TgaAuthor, 41);
  std::tm t{};
  const std::time_t date = params.TgaDate;
  // If the conversion fails, the date fields stay 0, and the reader replaces month 0 with the
  // current time.
  if (IELocalTime(date, t)) {
    Put16(ext + 367, uint32_t(t.tm_mon + 1));
    Put16(ext + 369, uint32_t(t.tm_mday));
    Put16(ext + 371, uint32_t(std::clamp(t.tm_year + 1900, 0, 65535)));
    Put16(ext + 373, uint32_t(t.tm_hour));
    Put16(ext + 375, uint32_t(t.tm_min));
    // A leap second of 60 would fail the reader's range check.
    Put16(ext + 377, uint32_t(std::min(t.tm_sec, 59)));
  }
  PutText(ext + 379, params.TgaJobName, 41);
  ext[471] = params.TgaKeyColor.r;
  ext[472] = params.TgaKeyColor.g;
  ext[473] = params.TgaKeyColor.b;
  Put16(ext + 474, Fraction(params.TgaAspectRatio));
  // Fixed denominator: with Fraction's numerator an aspect ratio of 1.0 is stored as 10000/10000.
  Put16(ext + 476, 10000);
  Put16(ext + 478, Fraction(params.TgaGamma));
  Put16(ext + 480, 10000);
}
