// The run-time clock in whole seconds, with a seam so tests can set the time
// seen by the Time= schedule, the date lines and the work-file write timer.
#pragma once

#include <cstdint>

// Seconds since the epoch (time(nullptr) by default).
using StoreClock = uint32_t (*)();
extern StoreClock store_clock_source;

// The current time through store_clock_source.
uint32_t store_now();
