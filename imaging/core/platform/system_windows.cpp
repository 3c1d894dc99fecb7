// The machine and the process on Windows.
#include <algorithm>
#include <bit>

#include "imaging/core/platform/system.h"
#include "imaging/core/platform/wintext.h"

#include <psapi.h>

// Counts the set bits of the process affinity mask, so a mask of binary 1011 gives 3. When that
// yields nothing, the active processors of all groups are counted, and the result is never below
// 1.
int IEDetectedProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  // Zero masks: the process's threads span processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    n = std::popcount(uint64_t(process));
  if (n < 1) n = int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return n < 1 ? 1 : n;
}

int64_t IEPhysicalMemory() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  return GlobalMemoryStatusEx(&m) ? int64_t(m.ullTotalPhys) : 0;
}

int64_t IEAvailableMemory() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return -1;
  int64_t available = int64_t(m.ullAvailPhys);
  // A job the process runs in may limit its memory, as a control group does on Linux.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  PROCESS_MEMORY_COUNTERS_EX used{};
  // A null handle asks about the job the calling process belongs to. Outside any job the query
  // fails, and free physical memory is the only bound.
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr) &&
      GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&used), sizeof used)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    auto bound = [&](SIZE_T limit) {
      // Each limit leaves the limit minus this process's private usage, floored at 0. For example,
      // a 2 GiB limit with 1.5 GiB used caps the result at 0.5 GiB.
      available = std::min(available, std::max<int64_t>(0, int64_t(limit) - int64_t(used.PrivateUsage)));
    };
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) bound(job.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) bound(job.JobMemoryLimit);
  }
  return available;
}

std::string IEProgramFile() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return "";
    // A return below the buffer size is the whole path. A return equal to the buffer size means
    // the path was cut, so the buffer doubles from MAX_PATH until it reaches the 32768-character
    // ceiling.
    if (n < buf.size()) return IEUtf8FromWide(buf.data(), n);
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

int IEProcessId() { return int(GetCurrentProcessId()); }

std::vector<std::string> IEDefaultCmykProfileFiles() {
  const std::string program = IEProgramFile();
  const size_t cut = program.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  // The profile sits beside the program: C:\App\viewer.exe gives C:\App\default_cmyk.icc.
  return {program.substr(0, cut + 1) + "default_cmyk.icc"};
}

bool IELocalTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }
