// Pass 2 of the x87 two-pass kernels: the DFT inside each block of 2^levels2
// pairs with the pointwise square or multiply between its forward and
// inverse halves; a prefetching twin reads the next block ahead and computes
// exactly as the plain routine.
#pragma once

#include <cstddef>

#include "kernels/common/kernel_ops.h"

namespace x87tp {

using kernels::Op;
using kernels::Prefetch;

// Treats every block of the destination d (the data pass 2 reads lies
// in_off bytes from it, the second operand src2_off bytes): forward (op 1
// leaves the spectrum there), then the pointwise step and the inverse. Block
// 0 of a 2^N-c number also writes sumin and, zero-padded, the top products.
template <Prefetch PF>
void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off);

}  // namespace x87tp
