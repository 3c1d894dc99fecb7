// Free memory as Linux reports it, read from its files: kept apart from the system calls so that
// any file pair can be read (the tests give their own).
#pragma once

#include <cstdint>
#include <string>

// MemAvailable of the meminfo file, bounded by the room left under the memory limit of the control
// group folder (v2 files, else v1); -1 when neither says.
int64_t IEAvailableMemoryFrom(const std::string& meminfo, const std::string& cgroup);
