/*
 * Turns a variants file's text into one spec per section and later applies a spec over the
 * settings. Parsing checks each key against the keys WritePreset emits, which are gathered once by
 * writing a default preset and scanning its key lines. Accepted lines are kept as an INI fragment,
 * and OutputFormat values given by type name are rewritten to the type index. ApplyVariant loads
 * the named preset first and then reads the fragment as both preset sections.
 */
#include "engine/variants.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/inifile.h"
#include "engine/presets.h"
#include "imaging/core/platform/path.h"

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The keys a preset holds (lower case), from what WritePreset writes.
const std::set<std::string>& PresetKeys() {
  static const std::set<std::string> keys = [] {
    TIniDocument ini;
    TAppSettings s;
    TEffectSettings fx;
    WritePreset(ini, s, fx);
    std::set<std::string> out;
    std::istringstream lines(ini.Text());
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      // Section headers are skipped, so the keys of both sections land in one set; a line without
      // '=' is ignored.
      if (eq != std::string::npos && line[0] != '[') out.insert(Lower(Trim(line.substr(0, eq))));
    }
    return out;
  }();
  return keys;
}

// "webp", "JPG", ".png" ... to the output-type index; "7" stays as it is.
std::string OutputFormatValue(const std::string& value) {
  std::string v = Lower(value);
  // Accepts a leading dot and the long spellings jpeg and tiff. A name that matches no output type
  // is returned in its original spelling, so a numeric index passes through.
  if (!v.empty() && v[0] == '.') v.erase(0, 1);
  if (v == "jpeg") v = "jpg";
  if (v == "tiff") v = "tif";
  for (size_t i = 0; i < std::size(OutputTypes); ++i)
    if ("." + v == OutputTypes[i].Extension) return std::to_string(i);
  return value;
}

}  // namespace

std::vector<TVariantSpec> ParseVariants(const std::string& text, const std::string& where) {
  std::vector<TVariantSpec> specs;
  std::set<std::string> names;
  std::istringstream in(text);
  int number = 0;
  // The count includes every physical line, blanks and comments too, so error messages point at
  // the right line.
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string line = Trim(raw);
    auto fail = [&](const std::string& why) {
      throw std::runtime_error(where + ", line " + std::to_string(number) + ": " + why);
    };
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A missing ']' yields an empty name, and so the same error as "[ ]".
      const std::string name = close == std::string::npos ? "" : Trim(line.substr(1, close - 1));
      if (name.empty()) fail("a section needs a name, as [web]");
      // The duplicate check ignores case, so [Web] and [web] clash.
      if (!names.insert(Lower(name)).second) fail("the section [" + name + "] is there twice");
      specs.push_back({name, "", ""});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) fail("expected key=value or [section], got \"" + line + "\"");
    if (specs.empty()) fail("\"" + line + "\" comes before the first [section]");
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    TVariantSpec& spec = specs.back();
    // Preset is handled apart because it is not among a preset's own keys; a later Preset line in
    // the same section replaces an earlier one.
    if (Lower(key) == "preset") {
      std::string why;
      if (!IsPresetName(value, &why)) fail("Preset: " + why);
      spec.Preset = value;
      continue;
    }
    if (!PresetKeys().count(Lower(key))) fail("unknown key \"" + key + "\"");
    if (Lower(key) == "outputformat") value = OutputFormatValue(value);
    spec.Keys += key + "=" + value + "\n";
  }
  if (specs.empty()) throw std::runtime_error(where + ": no [section], so no variant");
  return specs;
}

std::vector<TVariantSpec> ReadVariantsFile(const std::string& path) {
  // Binary mode keeps any '\r', which Trim then strips from each line.
  std::ifstream in(IEPathFromUtf8(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the variants file " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the variants file " + path);
  return ParseVariants(text, path);
}

void ApplyVariant(const TVariantSpec& spec, const std::string& presetFolder, TAppSettings& settings,
                  TEffectSettings& effects) {
  // The preset is loaded first so that the spec's keys override its values.
  if (!spec.Preset.empty() && !LoadPreset(presetFolder, spec.Preset, settings, effects))
    throw std::runtime_error("variant [" + spec.Name + "]: no preset named '" + spec.Preset + "'");
  // The keys of both preset sections live in one section here; each reader takes its own.
  ReadPreset(TIniDocument("[Output]\n" + spec.Keys + "[Effects]\n" + spec.Keys), settings, effects);
}
