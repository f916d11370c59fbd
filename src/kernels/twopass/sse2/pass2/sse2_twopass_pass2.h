// Pass 2 of the SSE2 two-pass kernels: the DFT inside each block with the
// pointwise square or multiply between its forward and inverse levels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/common/kernel_ops.h"
#include "kernels/twopass/sse2/common/sse2_twopass_prefetch.h"

namespace sse2tp {

using kernels::Op;

// Treats every block of the destination d (the data pass 2 reads lies
// in_off bytes from it; the second operand src2_off bytes): forward levels
// (op 1 ends there), then the pointwise step and the inverse levels. Block 0
// of a 2^N-c number also writes sumin and, zero-padded, the top products.
template <Prefetch PF>
void pass2(Op op, char* d, ptrdiff_t in_off, ptrdiff_t src2_off);

}  // namespace sse2tp
