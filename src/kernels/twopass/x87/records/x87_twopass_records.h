// Every x87 two-pass record, made from its row and registered at its place
// in the x87 tables, with the set-up hook that builds the frame's plan.
#pragma once

#include <span>
#include <string>

#include "kernels/twopass/common/twopass_rows.h"

// Registers the records (repeat calls register nothing twice) and returns
// them with their rows, the 2^N-c table's first.
std::span<const TwoPassRecord> x87_twopass_register();

// The rows of every x87 two-pass record.
std::span<const TwoPassRow> x87_twopass_rows();

// The dispatch record of a row (fatal when the row is inconsistent): 18
// dwords, dword 13 = 1 (x87 blocks have no pad word), the block count and
// pass-2 loop from the length.
DispatchRecord x87_twopass_make_record(const TwoPassRow& r);

// The module name: x87_twopass_<len>[_ac][_pf].
std::string x87_twopass_record_name(const TwoPassRow& r);
