/*
 * Turns the command line's effect flags into fields of a TEffectSettings. ParseEffectFlag looks up
 * the part of one argument before any "=" in the kFlags table and calls that entry's Apply
 * function with the value. Each Apply function checks its value with the small parsers above it,
 * which throw std::invalid_argument through Bad on any bad input. EffectFlagsHelp renders the same
 * table as help text, so one table entry gives both the parser and the help line. Flags can
 * repeat, and a later flag overwrites the fields an earlier one set.
 */
#include "cli/effect_flags.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/effectkeys.h"
#include "imaging/core/platform/path.h"

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127. Only ASCII letters
// change, and the length stays the same, so positions found in the result also hold in the
// original string.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Builds messages such as --rotate: expected 90, -90 or 180, got "45". Because it is marked
// noreturn, parsers that return a value can end with a call to Bad.
[[noreturn]] void Bad(const std::string& flag, const std::string& expected, const std::string& value) {
  throw std::invalid_argument(flag + ": expected " + expected + ", got \"" + value + "\"");
}

// std::from_chars rejects a leading '+', so one '+' is removed first. The whole text must be used:
// "12" passes, but "12a", "" and numbers beyond the int32_t range (ec set) all fail.
bool ParseInt(std::string_view s, int32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Both bounds are inclusive, and the error message quotes them, e.g. "a whole number from 1 to
// 999".
int32_t IntIn(const std::string& flag, const std::string& value, int32_t lo, int32_t hi) {
  int32_t v = 0;
  if (!ParseInt(value, v) || v < lo || v > hi)
    Bad(flag, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), value);
  return v;
}

// "A x B" pairs: WxH sizes and X,Y offsets.
void Pair(const std::string& flag, const std::string& value, char sep, int32_t lo, int32_t hi, int32_t& a,
          int32_t& b, const std::string& expected) {
  // The separator is searched in a lowercased copy, so "800X600" splits at the 'X'. The two parts
  // are then parsed from the original text. a and b are written only after both parts pass, so on
  // a throw they keep their old values. Example: "10,-5" with ',' gives a = 10 and b = -5.
  size_t at = Lower(value).find(sep);
  int32_t x = 0, y = 0;
  if (at == std::string::npos || !ParseInt(std::string_view(value).substr(0, at), x) ||
      !ParseInt(std::string_view(value).substr(at + 1), y) || x < lo || x > hi || y < lo || y > hi)
    Bad(flag, expected, value);
  a = x;
  b = y;
}

// 0..255, or a percentage of full opacity.
int32_t Opacity(const std::string& flag, const std::string& value) {
  // With a percentage, the value is scaled to 0..255 and rounded: 50% gives 50 * 255 / 100.0 =
  // 127.5, which rounds to 128. 100% gives 255.
  if (!value.empty() && value.back() == '%') {
    int32_t p = IntIn(flag, value.substr(0, value.size() - 1), 0, 100);
    return int32_t(std::lround(p * 255 / 100.0));
  }
  int32_t v = 0;
  if (!ParseInt(value, v) || v < 0 || v > 255) Bad(flag, "an opacity from 0 to 255 or 0% to 100%", value);
  return v;
}

int32_t Position(const std::string& flag, const std::string& value) {
  static const char* const names[9] = {"top-left",    "top-center", "top-right",     "center-left", "center",
                                       "center-right", "bottom-left", "bottom-center", "bottom-right"};
  // The text is normalised before matching: lowercased, spaces and underscores turned into
  // hyphens, and "centre" turned into "center". So "Bottom Right" becomes "bottom-right", which is
  // index 8. The indices follow names row by row from top-left (0).
  std::string v = Lower(value);
  std::replace(v.begin(), v.end(), ' ', '-');
  std::replace(v.begin(), v.end(), '_', '-');
  // Each pass replaces the match it found, so the loop ends once no "centre" is left.
  for (size_t p; (p = v.find("centre")) != std::string::npos;) v.replace(p, 6, "center");
  for (int i = 0; i < 9; ++i)
    if (v == names[i]) return i;
  int32_t n = 0;
  // A plain index from 0 to 8 is also accepted and means the same slot as the name at that place
  // in names.
  if (ParseInt(v, n) && n >= 0 && n <= 8) return n;
  Bad(flag, "a position (top-left, top-center, top-right, center-left, center, center-right, bottom-left, "
            "bottom-center, bottom-right or 0-8)",
      value);
}

TColor Color(const std::string& flag, const std::string& value) {
  static const struct {
    const char* name;
    TColor color;
  } named[] = {{"black", RGBColor(0, 0, 0)},       {"white", RGBColor(255, 255, 255)},
               {"red", RGBColor(255, 0, 0)},       {"green", RGBColor(0, 128, 0)},
               {"lime", RGBColor(0, 255, 0)},      {"blue", RGBColor(0, 0, 255)},
               {"yellow", RGBColor(255, 255, 0)},  {"cyan", RGBColor(0, 255, 255)},
               {"magenta", RGBColor(255, 0, 255)}, {"gray", RGBColor(128, 128, 128)},
               {"grey", RGBColor(128, 128, 128)},  {"silver", RGBColor(192, 192, 192)},
               {"navy", RGBColor(0, 0, 128)},      {"maroon", RGBColor(128, 0, 0)}};
  // Names are tried first, case-insensitively, and "gray" and "grey" give the same colour.
  // Otherwise the text must be exactly six hex digits, with an optional '#'.
  std::string v = Lower(value);
  for (const auto& n : named)
    if (v == n.name) return n.color;
  std::string_view hex(v);
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  uint32_t rgb = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
  if (hex.size() != 6 || ec != std::errc() || end != hex.data() + hex.size())
    Bad(flag, "a colour as #RRGGBB or a name (black, white, red, ...)", value);
  // Example: "#FF8000" is lowered to "ff8000", giving rgb = 0xFF8000, which splits into R 255, G
  // 128, B 0.
  return RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

// Shell users cannot type line breaks easily: "\n" makes one, "\\" a backslash.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
      out.push_back(s[i + 1] == 'n' ? '\n' : '\\');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A decimal number in lo..hi ("0.75", "12"); a trailing "%" is allowed where percent says so.
double NumberIn(const std::string& flag, std::string value, double lo, double hi, bool percent = false) {
  // The value is taken by copy, so dropping the '%' here leaves the caller's string alone. "12%"
  // simply means 12, and nothing is divided by 100.
  if (percent && !value.empty() && value.back() == '%') value.pop_back();
  double v = 0;
  if (!ParseDecimal(value, v) || v < lo || v > hi)
    Bad(flag, "a number from " + FormatDecimal(lo) + " to " + FormatDecimal(hi), value);
  return v;
}

// Numbers split at sep, each parsed as a whole number; an empty list or part is bad.
bool SplitInts(std::string_view s, char sep, std::vector<int32_t>& out) {
  // out is cleared on entry, and after a failure it may still hold the numbers read so far. An
  // empty string, an empty middle part ("1,,2") and a trailing separator ("1,") all fail, because
  // ParseInt rejects empty text.
  out.clear();
  while (true) {
    const size_t at = s.find(sep);
    int32_t v = 0;
    if (!ParseInt(s.substr(0, at), v)) return false;
    out.push_back(v);
    if (at == std::string_view::npos) return true;
    s.remove_prefix(at + 1);
  }
}

// "W:H", each side 1 to 32767.
bool Ratio(const std::string& value, int32_t& w, int32_t& h) {
  std::vector<int32_t> parts;
  // Exactly two parts are required: "16:9" gives w = 16 and h = 9, while "16:9:1" and "0:1" give
  // false.
  if (!SplitInts(value, ':', parts) || parts.size() != 2 || parts[0] < 1 || parts[1] < 1 || parts[0] > 32767 ||
      parts[1] > 32767)
    return false;
  w = parts[0];
  h = parts[1];
  return true;
}

void Resize(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  const std::string expected = "WxH, N%, or long:N, short:N, width:N, height:N, fit:WxH, fill:WxH, mp:N";
  std::string v = Lower(value);
  // The forms are checked in this order: a trailing '%', then a colon, then an 'x'. So "50%" is
  // always a percentage, even though it has no 'x'. Fields set before a throw keep their new
  // values, and ResizeEnabled is set only when the whole value parses.
  if (!v.empty() && v.back() == '%') {
    fx.ResizeMode = TResizeMode::InPercentage;
    fx.Percentage = IntIn(flag, v.substr(0, v.size() - 1), 1, 999);
  } else if (size_t colon = v.find(':'); colon != std::string::npos) {
    static const char* const sides[4] = {"width", "height", "long", "short"};
    const std::string kind = v.substr(0, colon), rest = v.substr(colon + 1);
    if (kind == "fit" || kind == "fill") {
      fx.ResizeMode = kind == "fit" ? TResizeMode::FitInside : TResizeMode::Fill;
      Pair(flag, rest, 'x', 1, 32767, fx.NewWidth, fx.NewHeight, kind + ":WxH (sides 1 to 32767)");
    } else if (kind == "mp" || kind == "megapixels") {
      fx.ResizeMode = TResizeMode::Megapixels;
      fx.Megapixels = NumberIn(flag, rest, 0.01, 2000);
    } else {
      auto it = std::find(std::begin(sides), std::end(sides), kind);
      if (it == std::end(sides)) Bad(flag, expected, value);
      fx.ResizeMode = TResizeMode::ResizeBased;
      // The index is the word's place in sides. For example, "long:1024" gives PredefinedSide 2
      // and SideLength 1024.
      fx.PredefinedSide = int32_t(it - std::begin(sides));
      fx.SideLength = IntIn(flag, rest, 1, 32767);
    }
  } else if (v.find('x') != std::string::npos) {
    fx.ResizeMode = TResizeMode::InPixels;
    Pair(flag, v, 'x', 1, 32767, fx.NewWidth, fx.NewHeight, expected + " (sides 1 to 32767)");
  } else {
    Bad(flag, expected, value);
  }
  fx.ResizeEnabled = true;
}

// "AMOUNT[,RADIUS[,THRESHOLD]]", on or off; nothing keeps the numbers in force.
void Sharpen(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  const std::string v = Lower(value);
  // The words off, no, false and 0 turn sharpening off. A bare flag or on, yes or true turns it on
  // and keeps the current numbers.
  if (v == "off" || v == "no" || v == "false" || v == "0") {
    fx.SharpenEnabled = false;
    return;
  }
  fx.SharpenEnabled = true;
  if (v.empty() || v == "on" || v == "yes" || v == "true") return;
  const std::string expected = "AMOUNT[,RADIUS[,THRESHOLD]] (per cent 0-500, pixels 0.1-10, levels 0-255) or off";
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t at = v.find(',', start);
    parts.push_back(v.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (parts.size() > 3) Bad(flag, expected, value);
  // RADIUS and THRESHOLD start from the current settings, so only the parts given change.
  // "150,1.5" sets amount 150 and radius 1.5 and leaves the threshold as it was. AMOUNT is always
  // required.
  int32_t amount = 0, threshold = fx.SharpenThreshold;
  double radius = fx.SharpenRadius;
  if (!ParseInt(parts[0], amount) || amount < 0 || amount > 500) Bad(flag, expected, value);
  if (parts.size() > 1 && (!ParseDecimal(parts[1], radius) || radius < 0.1 || radius > 10)) Bad(flag, expected, value);
  if (parts.size() > 2 && (!ParseInt(parts[2], threshold) || threshold < 0 || threshold > 255))
    Bad(flag, expected, value);
  fx.SharpenAmount = amount;
  fx.SharpenRadius = radius;
  fx.SharpenThreshold = threshold;
}

// "WxH[+X+Y][%]" (0 for a side: to the edge) or an aspect ratio "W:H".
void Crop(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  const std::string expected = "WxH+X+Y (pixels; a final % makes all four per cent) or an aspect ratio W:H";
  std::string v = Lower(value);
  fx.CropEnabled = true;
  // Any colon makes the value an aspect ratio, and the rectangle fields are not touched.
  if (v.find(':') != std::string::npos) {
    if (!Ratio(v, fx.CropAspectWidth, fx.CropAspectHeight)) Bad(flag, expected, value);
    fx.CropMode = TCropMode::AspectRatio;
    return;
  }
  const bool percent = !v.empty() && v.back() == '%';
  if (percent) v.pop_back();
  const size_t x = v.find('x');
  if (x == std::string::npos) Bad(flag, expected, value);
  // The '+' is searched only after the 'x', so the size is the text in between. "80x80+10+10%"
  // gives size 80,80 and offset 10,10 in per cent. "80x80" alone gets offset 0,0.
  const size_t plus = v.find('+', x);
  std::vector<int32_t> size, offset;
  const std::string sizeText = v.substr(0, plus);
  const bool sizeOk = SplitInts(sizeText, 'x', size) && size.size() == 2;
  bool offsetOk = true;
  if (plus != std::string::npos) offsetOk = SplitInts(std::string_view(v).substr(plus + 1), '+', offset) && offset.size() == 2;
  else offset = {0, 0};
  const int32_t hi = percent ? 100 : 32767;
  // The validity check must come before the bounds loop, which indexes size[1] and offset[1].
  // Those vectors may be shorter when the split failed.
  if (!sizeOk || !offsetOk) Bad(flag, expected, value);
  for (int32_t n : {size[0], size[1], offset[0], offset[1]})
    if (n < 0 || n > hi) Bad(flag, expected + (percent ? " (per cents 0 to 100)" : " (0 to 32767)"), value);
  fx.CropMode = TCropMode::Rectangle;
  fx.CropInPercent = percent;
  fx.CropWidth = size[0];
  fx.CropHeight = size[1];
  fx.CropX = offset[0];
  fx.CropY = offset[1];
}

// "N", "LR,TB" or "L,T,R,B" in pixels, or with a final "%" in per cent of the width and height.
void Border(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  std::string v = value;
  const bool percent = !v.empty() && v.back() == '%';
  if (percent) v.pop_back();
  std::vector<int32_t> n;
  // Per cent may go up to 1000, which allows borders wider than the picture. Pixels may go up to
  // 32767.
  const int32_t hi = percent ? 1000 : 32767;
  if (!SplitInts(v, ',', n) || (n.size() != 1 && n.size() != 2 && n.size() != 4) ||
      std::any_of(n.begin(), n.end(), [hi](int32_t x) { return x < 0 || x > hi; }))
    Bad(flag, std::string("N, LR,TB or L,T,R,B (0 to ") + std::to_string(hi) + "), pixels or with a final % per cent",
        value);
  // Short forms are spread into left, top, right, bottom: "5" gives 5,5,5,5, and "5,10" gives
  // 5,10,5,10.
  if (n.size() == 1) n = {n[0], n[0], n[0], n[0]};
  if (n.size() == 2) n = {n[0], n[1], n[0], n[1]};
  fx.CanvasEnabled = true;
  fx.CanvasMode = TCanvasMode::Border;
  fx.BorderInPercent = percent;
  fx.BorderLeft = n[0];
  fx.BorderTop = n[1];
  fx.BorderRight = n[2];
  fx.BorderBottom = n[3];
}

// "WxH" (an exact size) or "W:H" (an aspect ratio), the image on it by --canvas-anchor.
void Canvas(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  const std::string expected = "WxH (sides 1 to 32767) or an aspect ratio W:H";
  const std::string v = Lower(value);
  // A colon picks an aspect ratio. Anything else must be WxH, and Pair reports the combined
  // expectation on failure.
  if (v.find(':') != std::string::npos) {
    if (!Ratio(v, fx.CanvasAspectWidth, fx.CanvasAspectHeight)) Bad(flag, expected, value);
    fx.CanvasMode = TCanvasMode::AspectRatio;
  } else {
    Pair(flag, v, 'x', 1, 32767, fx.CanvasWidth, fx.CanvasHeight, expected);
    fx.CanvasMode = TCanvasMode::Size;
  }
  fx.CanvasEnabled = true;
}

int32_t Filter(const std::string& flag, const std::string& value) {
  static const char* const names[12] = {"none",    "triangle", "hermite", "bell",       "spline",   "lanczos3",
                                        "mitchell", "nearest",  "linear",  "fastlinear", "bilinear", "bicubic"};
  std::string v = Lower(value);
  // Cutting the text at the first space lets the help wording "Lanczos3 (Default)" match
  // "lanczos3". The returned index is the place in names, so Lanczos3 gives 5.
  if (size_t sp = v.find(' '); sp != std::string::npos) v.resize(sp);  // "Lanczos3 (Default)"
  for (int i = 0; i < 12; ++i)
    if (v == names[i]) return i;
  Bad(flag,
      "one of None, Triangle, Hermite, Bell, Spline, Lanczos3, Mitchell, Nearest, Linear, FastLinear, Bilinear, "
      "Bicubic",
      value);
}

uint8_t FontStyle(const std::string& flag, const std::string& value) {
  uint8_t styles = 0;
  std::string v = Lower(value);
  size_t start = 0;
  // Parts may be split by ',' or '+': "Bold+Italic" gives fsBold | fsItalic. Using <= means an
  // empty value yields one empty part, which is rejected, and so is the empty last part of
  // "bold,". "regular" and "normal" add no bits.
  while (start <= v.size()) {
    size_t end = v.find_first_of(",+", start);
    if (end == std::string::npos) end = v.size();
    std::string part = v.substr(start, end - start);
    if (part == "bold") styles |= fsBold;
    else if (part == "italic") styles |= fsItalic;
    else if (part == "underline") styles |= fsUnderline;
    else if (part == "strikeout" || part == "strike-out" || part == "strike") styles |= fsStrikeOut;
    else if (part != "regular" && part != "normal") Bad(flag, "bold, italic, underline, strikeout or regular, joined by commas", value);
    start = end + 1;
  }
  return styles;
}

TTextAlignment Alignment(const std::string& flag, const std::string& value) {
  std::string v = Lower(value);
  if (v == "left") return TTextAlignment::Left;
  if (v == "center" || v == "centre") return TTextAlignment::Center;
  if (v == "right") return TTextAlignment::Right;
  Bad(flag, "left, center or right", value);
}

bool OnOff(const std::string& flag, const std::string& value) {
  std::string v = Lower(value);
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  Bad(flag, "on or off", value);
}

// A Value flag takes "=VALUE" or the next argument. A Switch flag takes only "=VALUE" and
// otherwise gets an empty string.
enum class TTakes { Value, Switch };

struct TFlag {
  const char* Name;
  TTakes Takes;
  // Apply receives the flag name for error messages, the raw value, and the settings to change. It
  // reports bad values by throwing.
  void (*Apply)(const std::string& flag, const std::string& value, TEffectSettings& fx);
  // Arg is the placeholder shown after the name in help, and is empty for switches. An empty Help
  // hides the entry from the help text.
  const char* Arg;
  const char* Help;
};

// Adjustments switch the adjustment step on with the value given.
template <typename F>
void Adjust(TEffectSettings& fx, F set) {
  set();
  // This comes after set() on purpose: when the setter's parser throws, the adjustment step stays
  // as it was.
  fx.AdjustEnabled = true;
}

// In the order the effects apply.
const TFlag kFlags[] = {
    {"--crop", TTakes::Value, Crop,
     "GEOMETRY", "cut first: WxH+X+Y in pixels (0 for a side: to the edge), 80x80+10+10%\n"
                 "in per cent, or an aspect ratio such as 16:9 or 1:1"},
    {"--crop-anchor", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.CropAnchor = Position(f, v); },
     "POS", "where an aspect-ratio crop is cut (default center)"},
    {"--trim", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       fx.CropEnabled = true;
       fx.CropMode = TCropMode::Trim;
       // The tolerance changes only when "=TOLERANCE" is given, and a trailing '%' is allowed:
       // "--trim=5%" gives 5.
       if (!v.empty()) fx.TrimTolerance = NumberIn(f, v, 0, 100, true);
     },
     "", "cut a uniform border (the top-left pixel's colour); --trim=TOLERANCE\n"
         "in per cent of full range (default 0)"},
    {"--resize", TTakes::Value, Resize,
     "SIZE", "resize: 800x600, 50%, long:1024, short:480, width:640, height:480,\n"
             "fit:1920x1080 (inside the box), fill:400x400 (cover and cut),\n"
             "mp:12 (at most 12 megapixels)"},
    {"--filter", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.ResampleFilter = Filter(f, v); },
     "NAME",
     "resampling filter of --resize: None, Triangle, Hermite, Bell, Spline,\n"
     "Lanczos3 (default), Mitchell, Nearest, Linear, FastLinear, Bilinear, Bicubic"},
    {"--fill-anchor", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.FillAnchor = Position(f, v); },
     "POS", "the part of the covering picture that fill: keeps (default center)"},
    {"--no-enlarge", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       fx.NeverEnlarge = v.empty() ? true : OnOff(f, v);
     },
     "", "only shrink: a picture --resize would enlarge keeps its size"},
    {"--sharpen", TTakes::Switch, Sharpen,
     "", "unsharp mask after the resize (default 75,0.75,1);\n"
         "--sharpen=AMOUNT,RADIUS,THRESHOLD: per cent, pixels, levels"},
{"--flip", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       std::string d = Lower(v);
       // Only h, v, hv and vh are accepted, in any letter case. Each direction is then set by
       // whether its letter appears.
       if (d != "h" && d != "v" && d != "hv" && d != "vh") Bad(f, "h, v or hv", v);
       fx.FlipEnabled = true;
       fx.FlipHorizontally = d.find('h') != std::string::npos;
       fx.FlipVertically = d.find('v') != std::string::npos;
     },
     "h|v|hv", "mirror left to right (h), top to bottom (v) or both"},
    {"--rotate", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // The value is compared without lowercasing or parsing, so "+90" fails. Exactly one of the
       // three turns is set to true.
       if (v != "90" && v != "-90" && v != "180") Bad(f, "90, -90 or 180", v);
       fx.RotateEnabled = true;
       fx.RotateMinus90 = v == "-90";
       fx.Rotate90 = v == "90";
       fx.Rotate180 = v == "180";
     },
     "90|-90|180", "turn by a quarter (90 clockwise, -90 counter-clockwise) or a half"},
    {"--auto-levels", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       const std::string d = Lower(v);
       // "off" clears AutoLevels but leaves AdjustEnabled alone. A bare flag or "linked" gives one
       // stretch shared by all channels.
       if (d == "off") {
         fx.AutoLevels = false;
         return;
       }
       if (!d.empty() && d != "linked" && d != "channels") Bad(f, "linked, channels or off", v);
       Adjust(fx, [&] {
         fx.AutoLevels = true;
         fx.AutoLevelsPerChannel = d == "channels";
       });
     },
     "", "stretch to the full range; --auto-levels=channels each channel alone"},
    {"--brightness", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       Adjust(fx, [&] { fx.Brightness = IntIn(f, v, -100, 100); });
     },
     "N", "-100 to 100 (0 leaves it)"},
    {"--contrast", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       Adjust(fx, [&] { fx.Contrast = IntIn(f, v, -100, 100); });
     },
     "N", "-100 to 100 (0 leaves it)"},
    {"--gamma", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       Adjust(fx, [&] { fx.Gamma = NumberIn(f, v, 0.1, 10); });
     },
     "G", "0.1 to 10: out = in ^ (1/G); above 1 brightens"},
    {"--saturation", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       Adjust(fx, [&] { fx.Saturation = IntIn(f, v, -100, 100); });
     },
     "N", "-100 (gray) to 100 (twice the saturation)"},
    {"--grayscale", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // "=off" clears the tone only when it is gray, so --sepia --grayscale=off keeps sepia.
       if (!v.empty() && !OnOff(f, v)) {
         if (fx.ColorTone == TColorTone::Grayscale) fx.ColorTone = TColorTone::None;
         return;
       }
       Adjust(fx, [&] { fx.ColorTone = TColorTone::Grayscale; });
     },
     "", "gray from Rec. 709 luma (also --greyscale)"},
    {"--greyscale", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // This entry repeats --grayscale, and its empty Help keeps it out of the help text.
       if (!v.empty() && !OnOff(f, v)) {
         if (fx.ColorTone == TColorTone::Grayscale) fx.ColorTone = TColorTone::None;
         return;
       }
       Adjust(fx, [&] { fx.ColorTone = TColorTone::Grayscale; });
     },
     "", ""},
    {"--sepia", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // Turning it off clears only a sepia tone, just as the gray flags clear only gray.
       if (!v.empty() && !OnOff(f, v)) {
         if (fx.ColorTone == TColorTone::Sepia) fx.ColorTone = TColorTone::None;
         return;
       }
       Adjust(fx, [&] { fx.ColorTone = TColorTone::Sepia; });
     },
     "", "sepia tone"},
    {"--border", TTakes::Value, Border,
     "WIDTH", "add a border: N, LR,TB or L,T,R,B pixels, or per cent with a final %"},
    {"--canvas", TTakes::Value, Canvas,
     "SIZE", "extend to WxH or to an aspect ratio W:H (letterbox); a larger picture\n"
             "is cut to WxH"},
    {"--canvas-anchor", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.CanvasAnchor = Position(f, v); },
     "POS", "where the picture sits on the canvas (default center)"},
    {"--canvas-color", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.CanvasColor = Color(f, v); },
     "COLOR", "colour of the border and the canvas (default white)"},
    {"--watermark", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       std::error_code ec;
       // The error_code overload reports a missing or unreadable path as false instead of
       // throwing. The path is converted from UTF-8 first.
       if (!std::filesystem::is_regular_file(IEPathFromUtf8(v), ec)) Bad(f, "an existing image file", v);
       fx.WatermarkImageEnabled = true;
       fx.WatermarkFile = v;
       fx.WatermarkWidth = fx.WatermarkHeight = 0;  // placed by the file's own size
     },
     "FILE", "stamp an image (its alpha channel is honoured)"},
    {"--watermark-position", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.WatermarkPosition = Position(f, v); },
     "POS", "top-left, top-center, ..., bottom-right (default bottom-right)"},
    {"--watermark-offset", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // Each offset must be from -32766 to 32767. "10,-5" moves the watermark 10 pixels one way
       // on x and 5 the other way on y.
       Pair(f, v, ',', -32766, 32767, fx.WatermarkXOffset, fx.WatermarkYOffset, "X,Y (each -32766 to 32767)");
     },
     "X,Y", "pixels added to the watermark's position"},
    {"--watermark-opacity", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       fx.WatermarkTransparency = Opacity(f, v);
     },
     "N", "0 (invisible) to 255 (opaque, default), or 0% to 100%"},
    {"--text", TTakes::Value,
     [](const std::string&, const std::string& v, TEffectSettings& fx) {
       fx.WatermarkText = Unescape(v);
       // An empty text, or one made empty by Unescape, turns the text watermark off instead of
       // being rejected.
       fx.WatermarkTextEnabled = !fx.WatermarkText.empty();
     },
     "TEXT", "stamp a text (\\n breaks the line)"},
    {"--text-font", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       if (v.empty()) Bad(f, "a font name", v);
       fx.TextFontName = v;
     },
     "NAME", "font face (default Verdana, or the closest installed)"},
    {"--text-size", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextFontSize = IntIn(f, v, 1, 1000); },
     "PT", "font size in points (default 15)"},
    {"--text-color", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextFontColor = Color(f, v); },
     "COLOR", "text colour, #RRGGBB or a name (default white)"},
    {"--text-style", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextFontStyle = FontStyle(f, v); },
     "LIST", "bold, italic, underline, strikeout joined by commas, or regular (default bold)"},
    {"--text-align", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextAlignment = Alignment(f, v); },
     "left|center|right", "alignment of the lines in the box (default left)"},
    {"--text-background", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // "none" and "off" turn the fill off in any letter case. Any other value must be a colour.
       if (Lower(v) == "none" || Lower(v) == "off") {
         fx.TextBackground = false;
         return;
       }
       fx.TextBackground = true;
       fx.TextBackgroundColor = Color(f, v);
     },
     "COLOR", "fill the text box with a colour, or none (default none)"},
    {"--text-shadow", TTakes::Switch,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // A bare flag turns the shadow on, and "=off" or another OnOff word sets it explicitly.
       fx.TextShadow = v.empty() ? true : OnOff(f, v);
     },
     "", "soft shadow behind the text (--text-shadow=off to turn it off)"},
    {"--text-box", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       // The box sides must each be 1 to 32767, in the same WxH form as --resize.
       Pair(f, v, 'x', 1, 32767, fx.TextBoxWidth, fx.TextBoxHeight, "WxH (sides 1 to 32767)");
     },
     "WxH", "size of the text box (default 500x50)"},
    {"--text-position", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextPosition = Position(f, v); },
     "POS", "top-left, top-center, ..., bottom-right (default bottom-right)"},
    {"--text-offset", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       Pair(f, v, ',', -32766, 32767, fx.TextXOffset, fx.TextYOffset, "X,Y (each -32766 to 32767)");
     },
     "X,Y", "pixels added to the text box's position"},
    {"--text-opacity", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.TextTransparency = Opacity(f, v); },
     "N", "0 (invisible) to 255 (opaque, default), or 0% to 100%"},
};

}  // namespace

// Returns how many arguments were used: 0 when argv[i] is no effect flag or i is out of range, 1
// for "--flag=VALUE" or a bare switch, and 2 for a value flag followed by its value. For
// "--resize=50%" the name is "--resize" and the value is "50%". A switch never takes the next
// argument, so "--sharpen 100" leaves "100" to the caller.
int ParseEffectFlag(int argc, char** argv, int i, TEffectSettings& fx) {
  if (i < 0 || i >= argc || !argv[i]) return 0;
  const std::string arg = argv[i];
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  for (const TFlag& flag : kFlags) {
    if (name != flag.Name) continue;
    if (eq != std::string::npos) {
      flag.Apply(name, arg.substr(eq + 1), fx);
      return 1;
    }
    if (flag.Takes == TTakes::Switch) {
      flag.Apply(name, "", fx);
      return 1;
    }
    // A value flag given as the last argument throws here instead of reading past argv.
    if (i + 1 >= argc || !argv[i + 1]) throw std::invalid_argument(name + " needs a value");
    flag.Apply(name, argv[i + 1], fx);
    return 2;
  }
  return 0;
}

std::string EffectFlagsHelp() {
  // Lines up with the rest of imgconv's help; effects apply in the order listed.
  std::string out =
      "  (in this order: crop, resize, sharpen, flip, rotate, adjustments, canvas,\n"
      "  image watermark, text watermark)\n";
  // Help texts start at column 25. When "  NAME ARG" plus two spaces fits, it is padded out to
  // that column. For example, "  --crop GEOMETRY" has 17 characters and gets 8 spaces. A longer
  // name, such as "  --watermark-position POS" with 26 characters, moves its help to the next
  // line.
  constexpr size_t kColumn = 25;
  for (const TFlag& flag : kFlags) {
    if (!*flag.Help) continue;  // an alias, named in the help of the flag it repeats
    std::string line = "  " + std::string(flag.Name) + (*flag.Arg ? " " : "") + flag.Arg;
    line += line.size() + 2 <= kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
    for (const char* c = flag.Help; *c; ++c) {
      line += *c;
      // Each line break inside a help text is followed by 25 spaces, so the continued lines stay
      // under the column.
      if (*c == '\n') line += std::string(kColumn, ' ');
    }
    out += line + "\n";
  }
  return out;
}
