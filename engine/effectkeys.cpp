/*
 * Saves the later effect settings to named keys of one INI section and reads them back. Numbers
 * are stored as locale-independent decimal text. WriteLaterEffectKeys writes every field
 * unchecked. ReadLaterEffectKeys sends each key through a range-checked reader, which changes its
 * field only when the key is present and its value is acceptable. The key names and the order of
 * the two lists must stay matched for a preset to round-trip.
 */
#include "engine/effectkeys.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>

#include "engine/inifile.h"

namespace {

// INT32_MIN serves as the "unreadable" default, so it is rejected whatever the range; the cast to
// T also covers the enum fields. For example, CropMode 3 against 0..2 leaves the field as it was.
template <typename T>
void ReadIn(const TIniDocument& ini, const char* section, const char* key, int32_t lo, int32_t hi, T& field) {
  if (!ini.HasKey(section, key)) return;
  const int32_t v = ini.ReadInteger(section, key, INT32_MIN);
  if (v != INT32_MIN && v >= lo && v <= hi) field = T(v);
}

void ReadFlag(const TIniDocument& ini, const char* section, const char* key, bool& field) {
  // The field's current value is passed as the default, so a key the document lacks keeps it.
  field = ini.ReadBool(section, key, field);
}

void ReadNumber(const TIniDocument& ini, const char* section, const char* key, double lo, double hi, double& field) {
  double v = 0;
  // The value is read as text and parsed here rather than as a float, so the locale does not
  // matter. v is only copied to the field when parsing succeeds and both bounds, which are
  // inclusive, hold. For example, Gamma "0.05" is ignored because it is below 0.1.
  if (ini.HasKey(section, key) && ParseDecimal(ini.ReadString(section, key, ""), v) && v >= lo && v <= hi) field = v;
}

}  // namespace

std::string FormatDecimal(double v) {
  char buf[64];
  // to_chars with no format gives the shortest text that parses back to the same double, e.g. 0.75
  // becomes "0.75".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// Leading and trailing spaces and tabs are trimmed. One leading '+' is dropped, because from_chars
// does not accept it.
bool ParseDecimal(const std::string& text, double& v) {
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double out = 0;
  // The fixed format stops at an exponent, so "1e3" parses only "1" and then fails the whole-text
  // check below.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
  // Any failure leaves v untouched; the isfinite check turns away the infinity and NaN that
  // from_chars can parse.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(out)) return false;
  v = out;
  return true;
}

void WriteLaterEffectKeys(TIniDocument& ini, const char* section, const TEffectSettings& fx) {
  auto b = [&](const char* key, bool v) { ini.WriteBool(section, key, v); };
  auto i = [&](const char* key, int32_t v) { ini.WriteInteger(section, key, v); };
  // Decimals are written as text, so that ReadNumber's ParseDecimal reads them back.
  auto d = [&](const char* key, double v) { ini.WriteString(section, key, FormatDecimal(v)); };
  i("FillAnchor", fx.FillAnchor);
  d("Megapixels", fx.Megapixels);
  b("NeverEnlarge", fx.NeverEnlarge);
  b("SharpenEnabled", fx.SharpenEnabled);
  i("SharpenAmount", fx.SharpenAmount);
  d("SharpenRadius", fx.SharpenRadius);
  i("SharpenThreshold", fx.SharpenThreshold);
  b("CropEnabled", fx.CropEnabled);
  // Enums are written as their integer values; the reader accepts only 0..2 for them.
  i("CropMode", int32_t(fx.CropMode));
  b("CropInPercent", fx.CropInPercent);
  i("CropX", fx.CropX);
  i("CropY", fx.CropY);
  i("CropWidth", fx.CropWidth);
  i("CropHeight", fx.CropHeight);
  i("CropAspectWidth", fx.CropAspectWidth);
  i("CropAspectHeight", fx.CropAspectHeight);
  i("CropAnchor", fx.CropAnchor);
  d("TrimTolerance", fx.TrimTolerance);
  b("AdjustEnabled", fx.AdjustEnabled);
  i("Brightness", fx.Brightness);
  i("Contrast", fx.Contrast);
  d("Gamma", fx.Gamma);
  i("Saturation", fx.Saturation);
  b("AutoLevels", fx.AutoLevels);
  b("AutoLevelsPerChannel", fx.AutoLevelsPerChannel);
  i("ColorTone", int32_t(fx.ColorTone));
  b("CanvasEnabled", fx.CanvasEnabled);
  i("CanvasMode", int32_t(fx.CanvasMode));
  b("BorderInPercent", fx.BorderInPercent);
  i("BorderLeft", fx.BorderLeft);
  i("BorderTop", fx.BorderTop);
  i("BorderRight", fx.BorderRight);
  i("BorderBottom", fx.BorderBottom);
  i("CanvasWidth", fx.CanvasWidth);
  i("CanvasHeight", fx.CanvasHeight);
  i("CanvasAspectWidth", fx.CanvasAspectWidth);
  i("CanvasAspectHeight", fx.CanvasAspectHeight);
  i("CanvasAnchor", fx.CanvasAnchor);
  // Only the low 24 bits are kept, which matches the reader's 0..0xFFFFFF range.
  i("CanvasColor", int32_t(fx.CanvasColor & 0xFFFFFF));
}

void ReadLaterEffectKeys(const TIniDocument& ini, const char* section, TEffectSettings& fx) {
  // The upper bound for every crop, border and canvas side or offset. The aspect keys start at 1
  // instead of 0.
  constexpr int32_t kSide = 32767;
  ReadIn(ini, section, "FillAnchor", 0, 8, fx.FillAnchor);
  ReadNumber(ini, section, "Megapixels", 0, 2000, fx.Megapixels);
  ReadFlag(ini, section, "NeverEnlarge", fx.NeverEnlarge);
  ReadFlag(ini, section, "SharpenEnabled", fx.SharpenEnabled);
  ReadIn(ini, section, "SharpenAmount", 0, 500, fx.SharpenAmount);
  ReadNumber(ini, section, "SharpenRadius", 0.1, 10, fx.SharpenRadius);
  ReadIn(ini, section, "SharpenThreshold", 0, 255, fx.SharpenThreshold);
  ReadFlag(ini, section, "CropEnabled", fx.CropEnabled);
  ReadIn(ini, section, "CropMode", 0, 2, fx.CropMode);
  ReadFlag(ini, section, "CropInPercent", fx.CropInPercent);
  ReadIn(ini, section, "CropX", 0, kSide, fx.CropX);
  ReadIn(ini, section, "CropY", 0, kSide, fx.CropY);
  ReadIn(ini, section, "CropWidth", 0, kSide, fx.CropWidth);
  ReadIn(ini, section, "CropHeight", 0, kSide, fx.CropHeight);
  ReadIn(ini, section, "CropAspectWidth", 1, kSide, fx.CropAspectWidth);
  ReadIn(ini, section, "CropAspectHeight", 1, kSide, fx.CropAspectHeight);
  ReadIn(ini, section, "CropAnchor", 0, 8, fx.CropAnchor);
  ReadNumber(ini, section, "TrimTolerance", 0, 100, fx.TrimTolerance);
  ReadFlag(ini, section, "AdjustEnabled", fx.AdjustEnabled);
  ReadIn(ini, section, "Brightness", -100, 100, fx.Brightness);
  ReadIn(ini, section, "Contrast", -100, 100, fx.Contrast);
  ReadNumber(ini, section, "Gamma", 0.1, 10, fx.Gamma);
  ReadIn(ini, section, "Saturation", -100, 100, fx.Saturation);
  ReadFlag(ini, section, "AutoLevels", fx.AutoLevels);
  ReadFlag(ini, section, "AutoLevelsPerChannel", fx.AutoLevelsPerChannel);
  ReadIn(ini, section, "ColorTone", 0, 2, fx.ColorTone);
  ReadFlag(ini, section, "CanvasEnabled", fx.CanvasEnabled);
  ReadIn(ini, section, "CanvasMode", 0, 2, fx.CanvasMode);
  ReadFlag(ini, section, "BorderInPercent", fx.BorderInPercent);
  ReadIn(ini, section, "BorderLeft", 0, kSide, fx.BorderLeft);
  ReadIn(ini, section, "BorderTop", 0, kSide, fx.BorderTop);
  ReadIn(ini, section, "BorderRight", 0, kSide, fx.BorderRight);
  ReadIn(ini, section, "BorderBottom", 0, kSide, fx.BorderBottom);
  ReadIn(ini, section, "CanvasWidth", 0, kSide, fx.CanvasWidth);
  ReadIn(ini, section, "CanvasHeight", 0, kSide, fx.CanvasHeight);
  ReadIn(ini, section, "CanvasAspectWidth", 1, kSide, fx.CanvasAspectWidth);
  ReadIn(ini, section, "CanvasAspectHeight", 1, kSide, fx.CanvasAspectHeight);
  ReadIn(ini, section, "CanvasAnchor", 0, 8, fx.CanvasAnchor);
  ReadIn(ini, section, "CanvasColor", 0, 0xFFFFFF, fx.CanvasColor);
}
