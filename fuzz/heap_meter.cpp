/*
 * Keeps a running count of live heap bytes through the address sanitizer's allocation hooks:
 * OnMalloc adds each block's size and raises the peak, and OnFree subtracts the size the sanitizer
 * reports for the freed block. IEHeapMeterReset moves both the base and the peak to the current
 * live count, so IEHeapMeterPeak gives the growth since then. Builds without the sanitizer compile
 * stubs that report no meter and a peak of 0.
 */
#include "fuzz/heap_meter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define IE_HEAP_METER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_HEAP_METER 1
#endif
#endif

#ifdef IE_HEAP_METER
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

std::atomic<int64_t> g_live{0}, g_base{0}, g_peak{0};

void OnMalloc(const volatile void*, size_t size) {
  const int64_t now = g_live.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads peak when it fails, so the loop ends once another thread has
  // stored a peak at least as high or this one stores now.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void* p) {
  if (p) g_live.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

const bool g_installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

}  // namespace

bool IEHeapMeterAvailable() { return g_installed; }

void IEHeapMeterReset() {
  const int64_t now = g_live.load();
  g_base = now;
  g_peak = now;
}

int64_t IEHeapMeterPeak() { return g_peak.load() - g_base.load(); }
#else
bool IEHeapMeterAvailable() { return false; }
void IEHeapMeterReset() {}
int64_t IEHeapMeterPeak() { return 0; }
#endif
