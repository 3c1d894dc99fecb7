/*
 * Saves and loads named presets, each an INI file "<name>.ini" in one folder, with an "Output"
 * section of encoder settings and an "Effects" section of effect settings. SavePreset checks the
 * name, makes the folder and writes a fresh document through WritePreset. LoadPreset checks the
 * name, loads the file and hands it to ReadPreset. ReadPreset only overwrites fields whose keys
 * exist and whose numbers lie in the expected range, so a partial or hand-edited preset changes
 * just what it holds. Text values pass through Escape and Unescape so that each stays on one INI
 * line.
 */
#include "engine/presets.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "engine/effectkeys.h"
#include "engine/inifile.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutput = "Output";
constexpr const char* kEffects = "Effects";
// The extension has four bytes, the count that ListPresets strips.
constexpr const char* kPresetExt = ".ini";

// INI values are one line: line breaks and backslashes are written as \n and \\.
std::string Escape(const std::string& s) {
  std::string out;
  // Backslashes are doubled as well, so the text a\b followed by a line break becomes the six
  // characters a\\b\n and reads back unchanged.
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reverses Escape: a backslash takes the next character, mapping n and r to the breaks and any
// other character to itself, so "\\" gives one backslash. A lone trailing backslash is kept as it
// is.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A value outside lo..hi (hand-edited or from a newer program) leaves the field as it was.
template <typename T>
void ReadIn(const TIniDocument& ini, const char* section, const char* key, int32_t lo, int32_t hi, T& field) {
  if (!ini.HasKey(section, key)) return;
  // INT32_MIN is the default returned for a present value that is not a number. It lies below
  // every lo used here, so such a key is ignored.
  constexpr int32_t kNone = INT32_MIN;
  const int32_t v = ini.ReadInteger(section, key, kNone);
  // T(v) also turns the number into an enum field such as ResizeMode.
  if (v != kNone && v >= lo && v <= hi) field = T(v);
}

void ReadFlag(const TIniDocument& ini, const char* section, const char* key, bool& field) {
  // The current value is passed as the default, so a missing key leaves the field alone.
  field = ini.ReadBool(section, key, field);
}

void ReadText(const TIniDocument& ini, const char* section, const char* key, std::string& field) {
  // No range applies to text, so any text present, even an empty one, replaces the field.
  if (ini.HasKey(section, key)) field = Unescape(ini.ReadString(section, key, ""));
}

std::string PresetPath(const std::string& folder, const std::string& name) {
  // SavePreset and LoadPreset run IsPresetName before this, which keeps separators out of name so
  // the file stays directly in folder.
  return AddTrailingBackslash(folder) + name + kPresetExt;
}

}  // namespace

// create is false, so the folder is not made here; SavePreset makes it when saving.
std::string PresetFolder(const std::string& appTitle) { return SettingsFolderFor(appTitle, false) + "presets/"; }

bool IsPresetName(const std::string& name, std::string* why) {
  auto bad = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return bad("a preset needs a name");
  if (name.size() > 100) return bad("a preset name has at most 100 bytes");
  // This also rules out "." and "..".
  if (name.front() == '.') return bad("a preset name cannot start with \".\"");
  // Bytes are tested unsigned, so UTF-8 sequences (0x80 and up) pass, while the C0 controls and
  // DEL are refused.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return bad("a preset name cannot hold \"/\", \"\\\" or control characters");
  return true;
}

std::vector<std::string> ListPresets(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder sets ec and the loop ends at once, giving an empty list. An
  // error while stepping stops the loop with the names found so far.
  for (fs::directory_iterator it(IEPathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = IEPathToUtf8(it->path().filename());
    // At least one byte must come before a case-sensitive ".ini", so a file named just ".ini", or
    // one named "x.INI", is skipped.
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, kPresetExt) != 0) continue;
    std::error_code typeEc;
    const std::string name = file.substr(0, file.size() - 4);
    // A failed type check counts as not a regular file. Names that IsPresetName refuses are left
    // out, so each listed name passes the name check of LoadPreset.
    if (it->is_regular_file(typeEc) && IsPresetName(name)) names.push_back(name);
  }
  // Plain byte order, so upper case sorts before lower case.
  std::sort(names.begin(), names.end());
  return names;
}

void SavePreset(const std::string& folder, const std::string& name, const TAppSettings& settings,
                const TEffectSettings& effects) {
  std::string why;
  if (!IsPresetName(name, &why)) throw std::runtime_error("Cannot save preset \"" + name + "\": " + why);
  std::error_code ec;
  // Errors land in ec instead of being thrown; an already existing folder is no error.
  fs::create_directories(IEPathFromUtf8(folder), ec);
  // Existence decides, not ec; the message of ec gives the reason only when the folder is still
  // missing.
  if (!DirectoryExists(folder))
    throw std::runtime_error("Cannot make the presets folder \"" + folder + "\": " + ec.message());
  // The document is fresh, so keys from an earlier preset of the same name are not carried into
  // the new file.
  TIniDocument ini;
  WritePreset(ini, settings, effects);
  ini.SaveToFile(PresetPath(folder, name));
}

bool LoadPreset(const std::string& folder, const std::string& name, TAppSettings& settings, TEffectSettings& effects) {
  // A bad name returns false before the disk is touched. On any false result, settings and effects
  // are unchanged.
  if (!IsPresetName(name)) return false;
  TIniDocument ini;
  if (!ini.LoadFromFile(PresetPath(folder, name))) return false;
  ReadPreset(ini, settings, effects);
  return true;
}

void WritePreset(TIniDocument& ini, const TAppSettings& s, const TEffectSettings& fx) {
  // Key names must match those in ReadPreset exactly. A key added here needs a matching line in
  // ReadPreset, or its value is saved but never loaded.
  ini.WriteInteger(kOutput, "OutputFormat", s.OutputFormat);
  ini.WriteInteger(kOutput, "BMPColorIndex", s.BMPColorIndex);
  ini.WriteInteger(kOutput, "JPGQualityIndex", s.JPGQualityIndex);
  ini.WriteInteger(kOutput, "PNGCompressionIndex", s.PNGCompressionIndex);
  ini.WriteInteger(kOutput, "PNGFilter", s.PNGFilter);
  ini.WriteBool(kOutput, "PNGReduce", s.PNGReduce);
  ini.WriteBool(kOutput, "JPGOptimize", s.JPGOptimize);
  ini.WriteBool(kOutput, "JPGProgressive", s.JPGProgressive);
  ini.WriteInteger(kOutput, "TIFFCompressionIndex", s.TIFFCompressionIndex);
  ini.WriteInteger(kOutput, "GIFColorIndex", s.GIFColorIndex);
  ini.WriteInteger(kOutput, "WebPQuality", s.WebPQuality);
  ini.WriteBool(kOutput, "WebPLossless", s.WebPLossless);
  ini.WriteInteger(kOutput, "JXLQuality", s.JXLQuality);
  ini.WriteBool(kOutput, "JXLLossless", s.JXLLossless);
  ini.WriteBool(kOutput, "JXLFromJPEG", s.JXLFromJPEG);
  ini.WriteInteger(kOutput, "AVIFQuality", s.AVIFQuality);
  ini.WriteBool(kOutput, "AVIFLossless", s.AVIFLossless);
  ini.WriteBool(kOutput, "KeepMetadata", s.KeepMetadata);
  ini.WriteBool(kOutput, "StripGPS", s.StripGPS);
  ini.WriteBool(kOutput, "ConvertToSRGB", s.ConvertToSRGB);
  // The output names, dates and size target go to the same section.
  WriteOutputOptions(s.OutputOptions, ini, kOutput);

  // Short writers for the Effects section; t escapes text so that line breaks survive.
  auto b = [&](const char* key, bool v) { ini.WriteBool(kEffects, key, v); };
  auto i = [&](const char* key, int32_t v) { ini.WriteInteger(kEffects, key, v); };
  auto t = [&](const char* key, const std::string& v) { ini.WriteString(kEffects, key, Escape(v)); };
  b("ResizeEnabled", fx.ResizeEnabled);
  b("FlipEnabled", fx.FlipEnabled);
  b("RotateEnabled", fx.RotateEnabled);
  b("WatermarkImageEnabled", fx.WatermarkImageEnabled);
  b("WatermarkTextEnabled", fx.WatermarkTextEnabled);
  i("ResampleFilter", fx.ResampleFilter);
  // Enums are written as integers; ReadPreset casts them back within 0..Megapixels.
  i("ResizeMode", int32_t(fx.ResizeMode));
  i("NewWidth", fx.NewWidth);
  i("NewHeight", fx.NewHeight);
  i("Percentage", fx.Percentage);
  i("PredefinedSide", fx.PredefinedSide);
  i("SideLength", fx.SideLength);
  b("FlipHorizontally", fx.FlipHorizontally);
  b("FlipVertically", fx.FlipVertically);
  b("RotateMinus90", fx.RotateMinus90);
  b("Rotate90", fx.Rotate90);
  b("Rotate180", fx.Rotate180);
  // Stored in full, so that the preset finds its image from any working folder.
  std::error_code ec;
  // fs::absolute resolves against the working folder at saving time. An empty name stays an empty
  // path and leaves ec clear.
  const fs::path file = fx.WatermarkFile.empty() ? fs::path() : fs::absolute(IEPathFromUtf8(fx.WatermarkFile), ec);
  // If resolving fails, the name is stored as given. lexically_normal drops "." and "x/.." parts,
  // so "./marks/../logo.png" saved from /work becomes "/work/logo.png".
  t("WatermarkFile", ec ? fx.WatermarkFile : IEPathToUtf8(file.lexically_normal()));
  i("WatermarkTransparency", fx.WatermarkTransparency);
  i("WatermarkPosition", fx.WatermarkPosition);
  i("WatermarkXOffset", fx.WatermarkXOffset);
  i("WatermarkYOffset", fx.WatermarkYOffset);
  i("WatermarkWidth", fx.WatermarkWidth);
  i("WatermarkHeight", fx.WatermarkHeight);
  t("WatermarkText", fx.WatermarkText);
  i("TextAlignment", int32_t(fx.TextAlignment));
  b("TextShadow", fx.TextShadow);
  b("TextBackground", fx.TextBackground);
  // Only the low 24 bits are kept. This keeps the value non-negative and inside the 0..0xFFFFFF
  // range of ReadPreset; any higher bits are dropped.
  i("TextBackgroundColor", int32_t(fx.TextBackgroundColor & 0xFFFFFF));
  t("TextFontName", fx.TextFontName);
  i("TextFontSize", fx.TextFontSize);
  i("TextFontColor", int32_t(fx.TextFontColor & 0xFFFFFF));
  i("TextFontStyle", fx.TextFontStyle);
  i("TextPosition", fx.TextPosition);
  i("TextXOffset", fx.TextXOffset);
  i("TextYOffset", fx.TextYOffset);
  i("TextBoxWidth", fx.TextBoxWidth);
  i("TextBoxHeight", fx.TextBoxHeight);
  i("TextTransparency", fx.TextTransparency);
  // Effect keys beyond this list are written here, paired with ReadLaterEffectKeys at the end of
  // ReadPreset.
  WriteLaterEffectKeys(ini, kEffects, fx);
}

void ReadPreset(const TIniDocument& ini, TAppSettings& s, TEffectSettings& fx) {
  // Each range matches its list: OutputFormat runs 0..9 for the ten output types and PNGFilter
  // runs 0..5 for the six filter names. An index past the list is dropped rather than stored.
  ReadIn(ini, kOutput, "OutputFormat", 0, int32_t(std::size(OutputTypes)) - 1, s.OutputFormat);
  ReadIn(ini, kOutput, "BMPColorIndex", 0, 4, s.BMPColorIndex);
  ReadIn(ini, kOutput, "JPGQualityIndex", 0, 24, s.JPGQualityIndex);
  ReadIn(ini, kOutput, "PNGCompressionIndex", 0, 9, s.PNGCompressionIndex);
  ReadIn(ini, kOutput, "PNGFilter", 0, int32_t(std::size(PngFilterNames)) - 1, s.PNGFilter);
  ReadFlag(ini, kOutput, "PNGReduce", s.PNGReduce);
  ReadFlag(ini, kOutput, "JPGOptimize", s.JPGOptimize);
  ReadFlag(ini, kOutput, "JPGProgressive", s.JPGProgressive);
  ReadIn(ini, kOutput, "TIFFCompressionIndex", 0, 6, s.TIFFCompressionIndex);
  ReadIn(ini, kOutput, "GIFColorIndex", 0, 7, s.GIFColorIndex);
  ReadIn(ini, kOutput, "WebPQuality", 0, 100, s.WebPQuality);
  ReadFlag(ini, kOutput, "WebPLossless", s.WebPLossless);
  ReadIn(ini, kOutput, "JXLQuality", 0, 100, s.JXLQuality);
  ReadFlag(ini, kOutput, "JXLLossless", s.JXLLossless);
  ReadFlag(ini, kOutput, "JXLFromJPEG", s.JXLFromJPEG);
  ReadIn(ini, kOutput, "AVIFQuality", 0, 100, s.AVIFQuality);
  ReadFlag(ini, kOutput, "AVIFLossless", s.AVIFLossless);
  ReadFlag(ini, kOutput, "KeepMetadata", s.KeepMetadata);
  ReadFlag(ini, kOutput, "StripGPS", s.StripGPS);
  ReadFlag(ini, kOutput, "ConvertToSRGB", s.ConvertToSRGB);
  ReadOutputOptions(ini, kOutput, s.OutputOptions);

  // kSide bounds sizes to 0..32767 and kOffset bounds offsets to -32767..32767.
  constexpr int32_t kSide = 32767, kOffset = 32767;
  ReadFlag(ini, kEffects, "ResizeEnabled", fx.ResizeEnabled);
  ReadFlag(ini, kEffects, "FlipEnabled", fx.FlipEnabled);
  ReadFlag(ini, kEffects, "RotateEnabled", fx.RotateEnabled);
  ReadFlag(ini, kEffects, "WatermarkImageEnabled", fx.WatermarkImageEnabled);
  ReadFlag(ini, kEffects, "WatermarkTextEnabled", fx.WatermarkTextEnabled);
  ReadIn(ini, kEffects, "ResampleFilter", 0, 11, fx.ResampleFilter);
  ReadIn(ini, kEffects, "ResizeMode", 0, int32_t(TResizeMode::Megapixels), fx.ResizeMode);
  ReadIn(ini, kEffects, "NewWidth", 0, kSide, fx.NewWidth);
  ReadIn(ini, kEffects, "NewHeight", 0, kSide, fx.NewHeight);
  ReadIn(ini, kEffects, "Percentage", 0, 999, fx.Percentage);
  ReadIn(ini, kEffects, "PredefinedSide", 0, 3, fx.PredefinedSide);
  ReadIn(ini, kEffects, "SideLength", 0, kSide, fx.SideLength);
  ReadFlag(ini, kEffects, "FlipHorizontally", fx.FlipHorizontally);
  ReadFlag(ini, kEffects, "FlipVertically", fx.FlipVertically);
  ReadFlag(ini, kEffects, "RotateMinus90", fx.RotateMinus90);
  ReadFlag(ini, kEffects, "Rotate90", fx.Rotate90);
  ReadFlag(ini, kEffects, "Rotate180", fx.Rotate180);
  // Taken as written, which from WritePreset is normally an absolute path.
  ReadText(ini, kEffects, "WatermarkFile", fx.WatermarkFile);
  ReadIn(ini, kEffects, "WatermarkTransparency", 0, 255, fx.WatermarkTransparency);
  ReadIn(ini, kEffects, "WatermarkPosition", 0, 8, fx.WatermarkPosition);
  ReadIn(ini, kEffects, "WatermarkXOffset", -kOffset, kOffset, fx.WatermarkXOffset);
  ReadIn(ini, kEffects, "WatermarkYOffset", -kOffset, kOffset, fx.WatermarkYOffset);
  ReadIn(ini, kEffects, "WatermarkWidth", 0, kSide, fx.WatermarkWidth);
  ReadIn(ini, kEffects, "WatermarkHeight", 0, kSide, fx.WatermarkHeight);
  ReadText(ini, kEffects, "WatermarkText", fx.WatermarkText);
  ReadIn(ini, kEffects, "TextAlignment", 0, 2, fx.TextAlignment);
  ReadFlag(ini, kEffects, "TextShadow", fx.TextShadow);
  ReadFlag(ini, kEffects, "TextBackground", fx.TextBackground);
  ReadIn(ini, kEffects, "TextBackgroundColor", 0, 0xFFFFFF, fx.TextBackgroundColor);
  ReadText(ini, kEffects, "TextFontName", fx.TextFontName);
  // Font size and the text box sizes start at 1, not 0, so a zero in the file is refused.
  ReadIn(ini, kEffects, "TextFontSize", 1, 1000, fx.TextFontSize);
  ReadIn(ini, kEffects, "TextFontColor", 0, 0xFFFFFF, fx.TextFontColor);
  ReadIn(ini, kEffects, "TextFontStyle", 0, 15, fx.TextFontStyle);
  ReadIn(ini, kEffects, "TextPosition", 0, 8, fx.TextPosition);
  ReadIn(ini, kEffects, "TextXOffset", -kOffset, kOffset, fx.TextXOffset);
  ReadIn(ini, kEffects, "TextYOffset", -kOffset, kOffset, fx.TextYOffset);
  ReadIn(ini, kEffects, "TextBoxWidth", 1, kSide, fx.TextBoxWidth);
  ReadIn(ini, kEffects, "TextBoxHeight", 1, kSide, fx.TextBoxHeight);
  ReadIn(ini, kEffects, "TextTransparency", 0, 255, fx.TextTransparency);
  ReadLaterEffectKeys(ini, kEffects, fx);
}
