// The INI keys of the effects added after the classic ones (resize modes, sharpen, crop,
// adjustments, canvas), written and read beside the classic keys of a section.
#pragma once

#include "engine/effects.h"

class TIniDocument;

void WriteLaterEffectKeys(TIniDocument& ini, const char* section, const TEffectSettings& fx);
// A missing key, or a value outside its range or not a number, leaves the field as it was.
void ReadLaterEffectKeys(const TIniDocument& ini, const char* section, TEffectSettings& fx);

// Decimal text of a number as the INI holds it ("0.75", "12"), whatever the locale.
std::string FormatDecimal(double v);
// Parses such text; false for anything else (also for "nan" and "inf").
bool ParseDecimal(const std::string& text, double& v);
