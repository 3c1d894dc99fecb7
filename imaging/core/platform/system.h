// What the machine and the process are: cores, memory, the program's own file, local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The processors this process may run on, at least 1.
int IEDetectedProcessorCount();
// Installed memory in bytes; 0 when unknown.
int64_t IEPhysicalMemory();
// Bytes this process can still use (free memory, bounded by a limit put on the process); -1 when
// unknown.
int64_t IEAvailableMemory();

// The full path of the running program; "" when unknown.
std::string IEProgramFile();
int IEProcessId();

// Files that may hold the CMYK press profile for conversions without one of their own, best first:
// the one Debian ships on Linux, the one installed beside the program on Windows.
std::vector<std::string> IEDefaultCmykProfileFiles();

// The local time of t, by the system's time zone rules; false when it cannot be had.
bool IELocalTime(std::time_t t, std::tm& out);
