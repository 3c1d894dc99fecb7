// Presets: named sets of output type, encoder settings and effects, one INI file each in a folder
// beside the settings file, so that the desktop program and imgconv share them.
#pragma once

#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/settings.h"

class TIniDocument;

// "<settings folder of the title>presets/" (not made here).
std::string PresetFolder(const std::string& appTitle);

// A name becomes a file name: 1 to 100 bytes, no "/" or control characters, not starting with ".".
// False with the reason in *why otherwise.
bool IsPresetName(const std::string& name, std::string* why = nullptr);

// The names of the presets in folder, sorted.
std::vector<std::string> ListPresets(const std::string& folder);

// Stores OutputFormat, the encoder settings, the metadata and colour choices, the output names,
// dates and size target, and every effect setting under name, replacing a preset
// of that name; the folder is made when missing. Throws std::runtime_error naming the file and the
// reason (also for a bad name).
void SavePreset(const std::string& folder, const std::string& name, const TAppSettings& settings,
                const TEffectSettings& effects);

// Applies a stored preset: the fields it holds with values in range replace those of settings and
// effects, the others keep theirs. False when there is no such preset. Throws std::runtime_error
// when the file is there but cannot be read.
bool LoadPreset(const std::string& folder, const std::string& name, TAppSettings& settings, TEffectSettings& effects);

// The same, to and from INI text (sections "Output" and "Effects").
void WritePreset(TIniDocument& ini, const TAppSettings& settings, const TEffectSettings& effects);
void ReadPreset(const TIniDocument& ini, TAppSettings& settings, TEffectSettings& effects);
