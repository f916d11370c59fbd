// The status report: the queued work with expected completion dates and the
// chance that the tests in the queue find a Mersenne prime.
#pragma once

#include <cstddef>

// Entries are listed while the text is shorter than this.
constexpr size_t STATUS_LIST_LIMIT = 1800;
// The caller's buffer in the status display.
constexpr size_t STATUS_BUFFER_BYTES = 2000;

// Fills buffer (size bytes, at least STATUS_BUFFER_BYTES) with the report.
void engine_status_report(char* buffer, size_t size);
