/*
 * Reads MemAvailable from a file in the meminfo format and, when the given control-group folder
 * states a memory limit, caps it by the room left under that limit. ReadNumber takes the first
 * word of a file as a plain decimal number. CgroupRoom tries the v2 file names first, then v1.
 * IEAvailableMemoryFrom combines the two and returns -1 when neither yields a number.
 */
#include "imaging/core/platform/meminfo.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "imaging/core/platform/path.h"

namespace {

int64_t ReadNumber(const std::string& path) {
  std::ifstream in(IEPathFromUtf8(path));
  std::string word;
  // Only an all-digit word counts, so v2's "max" (meaning no limit) gives -1; a value beyond int64
  // makes stoll throw, which also gives -1.
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return -1;
  try {
    return std::stoll(word);
  } catch (const std::exception&) {
    return -1;
  }
}

// Room left under the memory limit of this process's control group (v2, else v1); -1: no limit.
int64_t CgroupRoom(const std::string& root) {
  int64_t limit = ReadNumber(root + "/memory.max"), used = ReadNumber(root + "/memory.current");
  if (limit < 0) {
    limit = ReadNumber(root + "/memory/memory.limit_in_bytes");
    used = ReadNumber(root + "/memory/memory.usage_in_bytes");
  }
  // v1 says "no limit" with a number near 2^63.
  if (limit < 0 || used < 0 || limit >= (int64_t(1) << 60)) return -1;
  // Usage above the limit gives 0, never a negative room.
  return std::max<int64_t>(0, limit - used);
}

}  // namespace

int64_t IEAvailableMemoryFrom(const std::string& meminfo, const std::string& cgroup) {
  int64_t available = -1;
  std::ifstream in(IEPathFromUtf8(meminfo));
  std::string line;
  while (std::getline(in, line)) {
    // The label "MemAvailable:" is 13 characters, which substr skips. The value is in KiB, so
    // "MemAvailable:   2048 kB" gives 2097152 bytes.
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    int64_t kib = -1;
    if (fields >> kib && kib >= 0) available = kib * 1024;
    break;
  }
  const int64_t room = CgroupRoom(cgroup);
  // With both present the smaller wins: 4 GiB free under a 1 GiB room gives 1 GiB.
  if (room >= 0) available = available < 0 ? room : std::min(available, room);
  return available;
}
