// The x87 instance of the shared two-pass frame (strips of 2*kernel_clm
// positions, 128 deferred bytes, the x87 unit set on entry) and its pass 1:
// the DFT across the blocks of every column of a strip. A record with
// scratch bytes normalises each strip in a packed copy in scratch_area.
#pragma once

#include <cstdint>

#include "kernels/twopass/common/twopass_rows.h"
#include "kernels/twopass/x87/pass2/x87_twopass_pass2.h"

namespace x87tp {

// One whole operation on dest_arg (src_arg, src2_arg as the operation
// takes them).
template <Prefetch PF>
void body(Op op);

// Pass 1 of the strip of positions p0 .. p0 + step - 1: forward from src
// into dst, or inverse from d into d (scratch null) or into the scratch
// copy, where the normalisation then finds the strip's rows.
template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t p0);
template <Prefetch PF>
void pass1_inverse(char* d, uint32_t p0, char* scratch);
// The normalised scratch copy back into the strip's rows of d.
void scatter(const char* scratch, char* d, uint32_t p0);

// The four entries and the family table of a family's records.
TwoPassEntries entries(TwoPassFamily family);

// The set-up hook: sizes and builds the plan with the set-up's tables.
void register_setup_hook();

}  // namespace x87tp
