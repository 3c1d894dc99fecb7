#include "engine/formatstage.h"

void PrepareForOutputFormat(TImageVect&, const std::string&, const TAppSettings&, TStatusSink&) {}
