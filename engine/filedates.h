// Output file dates: an output may carry its source's modification time or the date the picture
// was taken instead of the time it was written.
#pragma once

#include <ctime>
#include <string>

#include "engine/outputoptions.h"

class TIOParamsVals;

// Sets path's modification (and access) time by the rule, from the source file and the params it
// was read with. "" when done or when the rule is Written; else the reason it could not be set.
std::string ApplyFileDate(const std::string& path, TFileDate rule, const std::string& sourcePath,
                          const TIOParamsVals& sourceParams);
