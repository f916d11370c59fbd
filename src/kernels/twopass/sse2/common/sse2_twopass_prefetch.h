// What the SSE2 two-pass families fetch ahead, and with which instruction.
// No policy changes a result: the records of a length that differ only in
// their family share all their arithmetic.
//
//   t1     generic: the rows a pass reads next, one PREFETCHT1 a unit.
//   write  write-prefetching: every line of those rows for writing, and the
//          lines ahead of the stores (the scratch rows of the inverse pass
//          1, the destination of the forward pass 1, the next block of
//          pass 2).
//   tight  write-prefetching without the next-row prefetches: only the
//          lines ahead of the stores.
//   none   no hint.
// write and tight run PREFETCHW where the processor has it; their _plain
// twins fetch the same lines with PREFETCHT0, for a processor that is told
// it has 3DNow! (CpuSupports3DNow=1) but lacks the instruction, which would
// fault there.
#pragma once

#include <xmmintrin.h>

#include "kernels/common/kernel_ops.h"

namespace sse2tp {

using kernels::Prefetch;

// The families that fetch lines ahead of their stores.
constexpr bool ahead_of_stores(Prefetch p) {
    return p == Prefetch::write || p == Prefetch::write_plain || p == Prefetch::tight || p == Prefetch::tight_plain;
}

// One line for writing.
template <Prefetch PF>
inline void prefetch_for_write(const void* p) {
    if constexpr (PF == Prefetch::write || PF == Prefetch::tight)
        asm("prefetchw %0" ::"m"(*static_cast<const char*>(p)));
    else if constexpr (PF == Prefetch::write_plain || PF == Prefetch::tight_plain)
        _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
}

// A line the pass reads next (and, for the write-prefetching family,
// writes back).
template <Prefetch PF>
inline void prefetch_next_row(const void* p) {
    if constexpr (PF == Prefetch::t1) _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1);
    else if constexpr (PF == Prefetch::write || PF == Prefetch::write_plain) prefetch_for_write<PF>(p);
}

}  // namespace sse2tp
