// Every SSE2 two-pass record, made from its row and registered at its place
// in the SSE2 tables, with the set-up hook that builds the frame's plan.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

// Registers the records (repeat calls register nothing twice) and returns
// them with their rows, the 2^N-c table's first.
std::span<const TwoPassRecord> sse2_twopass_register();

// The rows of every SSE2 two-pass record.
std::span<const TwoPassRow> sse2_twopass_rows();

// The dispatch record of a row (fatal when the row is inconsistent).
DispatchRecord sse2_twopass_make_record(const TwoPassRow& r);
