#include "imaging/core/globals.h"

#include <sched.h>
#include <unistd.h>

#include "imaging/core/cms.h"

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
  static const int detected = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) n = int(sysconf(_SC_NPROCESSORS_ONLN));
    return n < 1 ? 1 : n;
  }();
  return detected;
}

int64_t TIEGlobalSettings::PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return int64_t(pages) * int64_t(page);
}
