#include "engine/workermemory.h"

#include <algorithm>

#include "engine/paths.h"
#include "imaging/core/imageio.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/meminfo.h"
#include "imaging/core/platform/system.h"
#include "imaging/core/registry.h"

namespace {

// Files whose headers stand for the whole list: the biggest on disk hold the biggest images,
// near enough, and reading every header of a large tree would cost more than it saves.
constexpr size_t kHeadersRead = 32;
// What a worker holds besides images: its holders, codec state, row buffers.
constexpr int64_t kWorkerBase = int64_t(16) << 20;

// Pixels a reader delivers of a w x h image when at least t is asked for: JPEG and JPEG 2000
// readers halve up to three times, the others read everything.
int64_t DeliveredPixels(int32_t fileType, int32_t w, int32_t h, TIESize t) {
  int n = 0;
  const bool shrinks = fileType == ioJPEG || fileType == ioJP2 || fileType == ioJ2K;
  if (shrinks && t.Width > 0 && t.Height > 0)
    while (n < 3 && (w >> (n + 1)) >= t.Width && (h >> (n + 1)) >= t.Height) ++n;
  return int64_t((w + (1 << n) - 1) >> n) * int64_t((h + (1 << n) - 1) >> n);
}

}  // namespace

int64_t AvailableMemory() { return IEAvailableMemory(); }

int64_t AvailableMemory(const std::string& meminfo, const std::string& cgroup) {
  return IEAvailableMemoryFrom(meminfo, cgroup);
}

int64_t WorkerMemoryEstimate(const std::vector<TFileRow>& rows, const std::function<TIESize(int32_t, int32_t)>& readTarget,
                             bool handOver, int64_t ceiling) {
  // The image read, its copy in the destination unless it is handed over, and as much again for
  // the effects' and the writer's work.
  auto need = [&](int64_t pixels) { return kWorkerBase + pixels * 3 * (handOver ? 2 : 3); };
  std::vector<std::pair<int64_t, std::string>> bySize;
  bySize.reserve(rows.size());
  for (const TFileRow& row : rows) {
    const std::string path = AddTrailingBackslash(row.Path) + row.FileName;
    TIEFileInfo info;
    if (IEGetFileInfo(path, info)) bySize.emplace_back(info.Size, path);
  }
  const size_t n = std::min(kHeadersRead, bySize.size());
  std::partial_sort(bySize.begin(), bySize.begin() + int64_t(n), bySize.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  int64_t pixels = 0;
  for (size_t i = 0; i < n; ++i) {
    TImageIO header;
    header.ReadFileParams(bySize[i].second);
    const TIOParamsVals& p = header.Params;
    if (p.FileType == 0 || p.Width <= 0 || p.Height <= 0) continue;
    const TIESize t = readTarget ? readTarget(p.Width, p.Height) : TIESize{};
    const int64_t delivered = DeliveredPixels(p.FileType, p.Width, p.Height, t);
    if (ceiling < 0 || need(delivered) <= ceiling) pixels = std::max(pixels, delivered);
  }
  return need(pixels);
}

int WorkersThatFit(int jobs, int64_t perWorker, int64_t available) {
  if (available < 0 || perWorker <= 0) return jobs;
  int fit = jobs;
  while (fit > 1 && int64_t(fit) * perWorker > available) --fit;
  return fit;
}
