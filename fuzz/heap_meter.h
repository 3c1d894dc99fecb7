// Peak of the live heap, for replays that hold each input to a memory ceiling. Measured through
// the address sanitizer's allocation hooks; without the sanitizer nothing is measured.
#pragma once

#include <cstdint>

// True when this build can measure.
bool IEHeapMeterAvailable();
// Starts a new measurement at the current live heap.
void IEHeapMeterReset();
// Largest live heap since the reset, in bytes above the heap at the reset.
int64_t IEHeapMeterPeak();
