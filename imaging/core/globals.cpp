#include "imaging/core/globals.h"

#include "imaging/core/cms.h"
#include "imaging/core/platform/system.h"

namespace {

thread_local TIEGlobalSettings* t_scoped = nullptr;

TIEGlobalSettings& ProcessSettings() {
  static TIEGlobalSettings* settings = [] {
    auto* s = new TIEGlobalSettings();  // lives for the process; codecs may use it at exit
    s->CMYKToBGR = IEDefaultCMYKToBGR;
    s->BGRToCMYK = IEDefaultBGRToCMYK;
    return s;
  }();
  return *settings;
}

}  // namespace

TIEGlobalSettings& IEGlobalSettings() { return t_scoped ? *t_scoped : ProcessSettings(); }

TIEGlobalSettingsScope::TIEGlobalSettingsScope(const TIEGlobalSettings& frozen)
    : settings_(frozen), previous_(t_scoped) {
  t_scoped = &settings_;
}

TIEGlobalSettingsScope::~TIEGlobalSettingsScope() { t_scoped = previous_; }

int TIEGlobalSettings::ProcessorCount() const {
  if (ProcessorCores > 0) return ProcessorCores;
  // Asked once: workers of parallel conversions call this at the same time.
  static const int detected = IEDetectedProcessorCount();
  return detected;
}

int64_t TIEGlobalSettings::PhysicalMemory() { return IEPhysicalMemory(); }
