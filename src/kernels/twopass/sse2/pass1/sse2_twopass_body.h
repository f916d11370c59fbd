// The pass-1 frame every SSE2 two-pass module runs: the forward pass 1 row
// group by row group, the pass-2 routine, then for squares and multiplies
// the inverse pass 1 with one normalisation call per row group (fused with
// the next forward pass 1 when postfft_flag asks), the final carry pass and
// the exit.
#pragma once

#include "kernels/twopass/sse2/pass2/sse2_twopass_pass2.h"

namespace sse2tp {

// One whole operation on dest_arg (src_arg, src2_arg as the operation
// takes them).
template <Prefetch PF>
void body(Op op);

// Pass 1 of one row group (columns c0 .. c0 + clm - 1), forward from src
// into dst, or inverse from d. With a scratch area the row group's words
// are read from (forward) or left in (inverse) its rows there, row f at
// f*clm*64 + (f/8)*128, instead of the data area.
template <Prefetch PF>
void pass1_forward(const char* src, char* dst, uint32_t c0, const char* scratch = nullptr);
template <Prefetch PF>
void pass1_inverse(char* d, uint32_t c0, char* scratch = nullptr);

// The set-up hook: sizes and builds the plan with the set-up's tables.
void register_setup_hook();

}  // namespace sse2tp
