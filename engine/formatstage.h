// The format stage of a conversion: colour reductions and encoder fields for the output type.
#pragma once

#include <string>

#include "engine/settings.h"
#include "engine/status.h"

class TImageVect;

void PrepareForOutputFormat(TImageVect& dest, const std::string& outputExtension, const TAppSettings& settings,
                            TStatusSink& sink);
