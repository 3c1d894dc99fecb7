// The command line of imgconv: flags over the settings taken from the desktop program's INI file.
#pragma once

#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/effects.h"
#include "engine/settings.h"

enum class TLogFormat { Human, Json };

// A file or folder named on the command line, or a file that lists them (--files-from).
struct TInput {
  std::string Path;
  bool IsList = false;
};

struct TCliOptions {
  TAppSettings Settings;
  TEffectSettings Effects;
  std::vector<TInput> Inputs;
  std::string SettingsFile;  // --settings; empty: the desktop program's file
  int Jobs = 0;              // 0: one per processor core
  bool Quiet = false;
  bool ShowHelp = false;
  bool ShowVersion = false;
  bool ListFormats = false;
  bool NullSeparated = false;  // --files-from lists end their names with NUL, not a line break
  bool DryRun = false;
  bool SkipExisting = false;
  bool Sharded = false;
  TShard Shard;
  TLogFormat LogFormat = TLogFormat::Human;
  std::string Preset;      // --preset: loaded before the other flags apply
  std::string SavePreset;  // --save-preset
  bool ListPresets = false;
  std::string WatchFolder;  // --watch: convert what arrives there until stopped
  int WatchSettleMs = 1000;  // how long an arrived file must stay unchanged
};

// Raised for a bad command line; the text is for the user.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of a flag such as --settings or --preset, looked up before the real parse (settings and
// preset give the defaults the other flags change); "" when absent.
std::string FindFlagValue(int argc, char** argv, const std::string& flag);

// Parses argv over opts (whose Settings and Effects already hold the defaults). Throws EUsageError.
void ParseCommandLine(int argc, char** argv, TCliOptions& opts);

std::string HelpText();
