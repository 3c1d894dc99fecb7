// The effect flags of imgconv (--resize, --filter, --flip, --rotate, --watermark..., --text...).
#pragma once

#include <string>

#include "engine/effects.h"

// Tries to parse argv[i] (and its value) as an effect flag. Returns the number of arguments used,
// 0 when argv[i] is not an effect flag. Throws std::invalid_argument with a user-facing message
// when the flag's value is bad.
int ParseEffectFlag(int argc, char** argv, int i, TEffectSettings& fx);

// Help text of the effect flags, for --help.
std::string EffectFlagsHelp();
