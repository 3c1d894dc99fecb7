// The flags of output names, dates, size targets and variants (--name, --name-find,
// --name-replace, --name-case, --subfolder, --file-date, --keep-dates, --max-size, --variants).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/settings.h"

// Tries to parse argv[i] (and its value) as one of these flags. Returns the number of arguments
// used, 0 when argv[i] is none of them. Throws std::invalid_argument with a user-facing message
// when the value is bad. --variants is only taken here; the caller reads the files.
int ParseOutputFlag(int argc, char** argv, int i, TAppSettings& settings);

// Help text of these flags, for --help.
std::string OutputFlagsHelp();

// Every value of the named flags in command-line order, as (flag, value), up to "--".
std::vector<std::pair<std::string, std::string>> FlagValues(int argc, char** argv, const std::vector<std::string>& flags);
