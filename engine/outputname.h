// The path a source's output asks for, before "(n)" numbering: the plain rule (output folder and
// the source's name) or the settings' name pattern, find/replace, letter case and sub-folder.
// imgconv's naming plan and the desktop's naming at write time both come here, so that one list
// gets one set of names.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/namepattern.h"
#include "engine/settings.h"

class TIOParamsVals;

// What names need beyond the row and the settings; the same for every row of a run.
struct TNamingContext {
  // The size the effect stage gives an upright image of w x h pixels (EffectOutputSize); empty:
  // the size as read.
  std::function<TIESize(int32_t w, int32_t h)> OutputSize;
  // The day {today} names; 0: the time the naming object is made.
  std::time_t Today = 0;
};

class TOutputNaming {
 public:
  // Throws std::invalid_argument for a pattern that cannot be read.
  TOutputNaming(const TAppSettings& settings, const std::string& outputExt, const TNamingContext& context = {});

  // The output path of the row at list position `position` (its counter), not yet numbered.
  // Throws ENoOutputName when the pattern leaves no file name.
  std::string Requested(const TFileRow& row, int64_t position) const;
  // True when Requested reads the file's header (size or date taken in the pattern).
  bool ReadsHeader() const { return pattern_.UsesSize() || pattern_.UsesDateTaken(); }

 private:
  TAppSettings settings_;
  TAppSettings placed_;  // settings_ with the sub-folder added to the output folder
  std::string ext_;
  TNamingContext context_;
  TNamePattern pattern_;
  std::tm today_{};
  std::string subfolder_;
};

// When the picture was taken: EXIF DateTimeOriginal of the params, else the file's modification
// time; false when neither is known. Local time.
bool DateTaken(const TIOParamsVals& params, const std::string& path, std::tm& out);
