// The command line of imgconv: flags over the settings taken from the desktop program's INI file.
#pragma once

#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/settings.h"

struct TCliOptions {
  TAppSettings Settings;
  TEffectSettings Effects;
  std::vector<std::string> Inputs;
  std::string SettingsFile;  // --settings; empty: the desktop program's file
  int Jobs = 0;              // 0: one per processor core
  bool Quiet = false;
  bool ShowHelp = false;
  bool ShowVersion = false;
  bool ListFormats = false;
};

// Raised for a bad command line; the text is for the user.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of --settings, looked up before the real parse (the settings give the defaults).
std::string FindSettingsFlag(int argc, char** argv);

// Parses argv over opts (whose Settings and Effects already hold the defaults). Throws EUsageError.
void ParseCommandLine(int argc, char** argv, TCliOptions& opts);

std::string HelpText();
