#include "cli/effect_flags.h"

int ParseEffectFlag(int, char**, int, TEffectSettings&) { return 0; }

std::string EffectFlagsHelp() { return ""; }
