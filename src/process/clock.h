#pragma once
// The one clock of the system. Time is local throughout; tests may fix "now".
#include <cstdint>
#include <functional>

#include "process/value.h"

namespace process {

// The current local date-time with milliseconds.
DateTime NOW();
// Today's local date.
Date TODAY();
// Replaces the clock (tests); an empty function restores the system clock.
void setClockForTesting(std::function<DateTime()> clock);

// Conversions between local wall time and UTC seconds since the epoch.
int64_t localToUtcSeconds(const DateTime& local);
DateTime utcSecondsToLocal(int64_t utc_seconds, int millisecond = 0);

}  // namespace process
