#include "cli/effect_flags.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

[[noreturn]] void Bad(const std::string& flag, const std::string& expected, const std::string& value) {
  throw std::invalid_argument(flag + ": expected " + expected + ", got \"" + value + "\"");
}

bool ParseInt(std::string_view s, int32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

int32_t IntIn(const std::string& flag, const std::string& value, int32_t lo, int32_t hi) {
  int32_t v = 0;
  if (!ParseInt(value, v) || v < lo || v > hi)
    Bad(flag, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), value);
  return v;
}

// "A x B" pairs: WxH sizes and X,Y offsets.
void Pair(const std::string& flag, const std::string& value, char sep, int32_t lo, int32_t hi, int32_t& a,
          int32_t& b, const std::string& expected) {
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
  std::string v = Lower(value);
  std::replace(v.begin(), v.end(), ' ', '-');
  std::replace(v.begin(), v.end(), '_', '-');
  for (size_t p; (p = v.find("centre")) != std::string::npos;) v.replace(p, 6, "center");
  for (int i = 0; i < 9; ++i)
    if (v == names[i]) return i;
  int32_t n = 0;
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
  std::string v = Lower(value);
  for (const auto& n : named)
    if (v == n.name) return n.color;
  std::string_view hex(v);
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  uint32_t rgb = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
  if (hex.size() != 6 || ec != std::errc() || end != hex.data() + hex.size())
    Bad(flag, "a colour as #RRGGBB or a name (black, white, red, ...)", value);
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

void Resize(const std::string& flag, const std::string& value, TEffectSettings& fx) {
  const std::string expected = "WxH, N%, or long:N, short:N, width:N, height:N";
  std::string v = Lower(value);
  if (!v.empty() && v.back() == '%') {
    fx.ResizeMode = TResizeMode::InPercentage;
    fx.Percentage = IntIn(flag, v.substr(0, v.size() - 1), 1, 999);
  } else if (size_t colon = v.find(':'); colon != std::string::npos) {
    static const char* const sides[4] = {"width", "height", "long", "short"};
    std::string side = v.substr(0, colon);
    auto it = std::find(std::begin(sides), std::end(sides), side);
    if (it == std::end(sides)) Bad(flag, expected, value);
    fx.ResizeMode = TResizeMode::ResizeBased;
    fx.PredefinedSide = int32_t(it - std::begin(sides));
    fx.SideLength = IntIn(flag, v.substr(colon + 1), 1, 32767);
  } else if (v.find('x') != std::string::npos) {
    fx.ResizeMode = TResizeMode::InPixels;
    Pair(flag, v, 'x', 1, 32767, fx.NewWidth, fx.NewHeight, expected + " (sides 1 to 32767)");
  } else {
    Bad(flag, expected, value);
  }
  fx.ResizeEnabled = true;
}

int32_t Filter(const std::string& flag, const std::string& value) {
  static const char* const names[12] = {"none",    "triangle", "hermite", "bell",       "spline",   "lanczos3",
                                        "mitchell", "nearest",  "linear",  "fastlinear", "bilinear", "bicubic"};
  std::string v = Lower(value);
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

enum class TTakes { Value, Switch };

struct TFlag {
  const char* Name;
  TTakes Takes;
  void (*Apply)(const std::string& flag, const std::string& value, TEffectSettings& fx);
  const char* Arg;
  const char* Help;
};

const TFlag kFlags[] = {
    {"--resize", TTakes::Value, Resize,
     "SIZE", "resize: 800x600, 50%, long:1024, short:480, width:640 or height:480"},
    {"--filter", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) { fx.ResampleFilter = Filter(f, v); },
     "NAME",
     "resampling filter of --resize: None, Triangle, Hermite, Bell, Spline,\n"
     "Lanczos3 (default), Mitchell, Nearest, Linear, FastLinear, Bilinear, Bicubic"},
    {"--flip", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       std::string d = Lower(v);
       if (d != "h" && d != "v" && d != "hv" && d != "vh") Bad(f, "h, v or hv", v);
       fx.FlipEnabled = true;
       fx.FlipHorizontally = d.find('h') != std::string::npos;
       fx.FlipVertically = d.find('v') != std::string::npos;
     },
     "h|v|hv", "mirror left to right (h), top to bottom (v) or both"},
    {"--rotate", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       if (v != "90" && v != "-90" && v != "180") Bad(f, "90, -90 or 180", v);
       fx.RotateEnabled = true;
       fx.RotateMinus90 = v == "-90";
       fx.Rotate90 = v == "90";
       fx.Rotate180 = v == "180";
     },
     "90|-90|180", "turn by a quarter (90 clockwise, -90 counter-clockwise) or a half"},
    {"--watermark", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
       std::error_code ec;
       if (!std::filesystem::is_regular_file(v, ec)) Bad(f, "an existing image file", v);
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
       fx.TextShadow = v.empty() ? true : OnOff(f, v);
     },
     "", "soft shadow behind the text (--text-shadow=off to turn it off)"},
    {"--text-box", TTakes::Value,
     [](const std::string& f, const std::string& v, TEffectSettings& fx) {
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
    if (i + 1 >= argc || !argv[i + 1]) throw std::invalid_argument(name + " needs a value");
    flag.Apply(name, argv[i + 1], fx);
    return 2;
  }
  return 0;
}

std::string EffectFlagsHelp() {
  // Lines up with the rest of imgconv's help; effects apply in the order listed.
  std::string out;
  constexpr size_t kColumn = 25;
  for (const TFlag& flag : kFlags) {
    std::string line = "  " + std::string(flag.Name) + (*flag.Arg ? " " : "") + flag.Arg;
    line += line.size() + 2 <= kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
    for (const char* c = flag.Help; *c; ++c) {
      line += *c;
      if (*c == '\n') line += std::string(kColumn, ' ');
    }
    out += line + "\n";
  }
  return out;
}
