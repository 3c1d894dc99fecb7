// Variants files: several outputs of every source in one run, written by hand or by a script.
//
//   ; One section a variant, made in file order; the section names it in the log. Preset
//   ; (optional) starts from a stored preset; then any key a preset holds (its Output and
//   ; Effects keys), OutputFormat also by type name (jpg, png, webp ...).
//   [web]
//   Preset=web
//   OutputFormat=jpg
//   JPGQualityIndex=20
//   ResizeEnabled=1
//   ResizeMode=2
//   PredefinedSide=2
//   SideLength=2048
//   OutputSubfolder=web
//
//   [thumb]
//   OutputFormat=webp
//   NamePattern={name}_thumb
//
// Comments take lines of their own. A variant is applied over the settings in force: its preset
// first, then its keys (imgconv then applies its flags to every variant). Keys are looked up
// without regard to letter case; unknown keys are errors.
#pragma once

#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/settings.h"

struct TVariantSpec {
  std::string Name;
  std::string Preset;  // "" : none
  // The section's key lines ("key=value"), as an INI text without a section line.
  std::string Keys;
};

// Reads a variants file. Throws std::runtime_error naming the file, the line and the fault (no
// sections, a key outside a section, an unknown key, a section named twice).
std::vector<TVariantSpec> ReadVariantsFile(const std::string& path);
// The same from text; `where` names the source in errors.
std::vector<TVariantSpec> ParseVariants(const std::string& text, const std::string& where);

// Applies a variant over settings and effects: its preset from presetFolder (std::runtime_error
// when there is no such preset), then its keys.
void ApplyVariant(const TVariantSpec& spec, const std::string& presetFolder, TAppSettings& settings,
                  TEffectSettings& effects);
