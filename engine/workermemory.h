// How many conversion workers the machine's free memory holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/conversion.h"

// Bytes this process can still use (free memory, bounded by a limit on the process); -1 when unknown.
int64_t AvailableMemory();
// The same from Linux's files: MemAvailable of the meminfo file, bounded by the room left under the
// control group's memory limit.
int64_t AvailableMemory(const std::string& meminfo, const std::string& cgroup);

// Bytes one worker may need for the largest image of the list, judged from the headers of the
// biggest files (by bytes on disk). readTarget is the run's shrink-on-load slot (may be empty);
// handOver says whether the run moves images instead of copying them. A file that alone would
// need more than ceiling (when >= 0) is left out: it is refused or held in a temporary file
// whatever the number of workers, and a damaged header's claim must not serialise the list.
int64_t WorkerMemoryEstimate(const std::vector<TFileRow>& rows, const std::function<TIESize(int32_t, int32_t)>& readTarget,
                             bool handOver, int64_t ceiling = -1);

// jobs lowered, down to 1, until jobs x perWorker fits into available (unknown: jobs unchanged).
int WorkersThatFit(int jobs, int64_t perWorker, int64_t available);
