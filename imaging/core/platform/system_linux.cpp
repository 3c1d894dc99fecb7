// The machine and the process on Linux: the affinity mask, sysconf, /proc and the control group.
#include <sched.h>
#include <unistd.h>

#include <climits>

#include "imaging/core/platform/meminfo.h"
#include "imaging/core/platform/system.h"

// Counts the processors in the affinity mask, so a process pinned to cores 0 and 2 reports 2. If
// the call fails or the mask is empty, the online processors are counted instead, and any result
// below 1 becomes 1.
int IEDetectedProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = int(sysconf(_SC_NPROCESSORS_ONLN));
  return n < 1 ? 1 : n;
}

int64_t IEPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  // The product is taken in 64 bits so that a large machine cannot overflow a 32-bit long.
  return int64_t(pages) * int64_t(page);
}

int64_t IEAvailableMemory() { return IEAvailableMemoryFrom("/proc/meminfo", "/sys/fs/cgroup"); }

std::string IEProgramFile() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the string is built from the returned length.
  return std::string(buf, size_t(n));
}

int IEProcessId() { return int(::getpid()); }

std::vector<std::string> IEDefaultCmykProfileFiles() { return {"/usr/share/color/icc/ghostscript/default_cmyk.icc"}; }

bool IELocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }
