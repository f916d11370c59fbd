/*
 * Reads the system time in whole seconds through a replaceable function pointer.
 */
#include "store/clock.h"

#include <ctime>

static uint32_t clock_time_of_day()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

StoreClock store_clock_source = clock_time_of_day;

uint32_t store_now()
{
    return store_clock_source();
}
