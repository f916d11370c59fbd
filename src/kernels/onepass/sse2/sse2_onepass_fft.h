// The SSE2 one-pass transform core: forward transform of a stored number,
// pointwise square or products, and the inverse transform that leaves N/2
// times the cyclic (all-complex: negacyclic) convolution of the stored words
// in the working layout. The entries of sse2_onepass.h are thin wrappers.
#pragma once

#include "kernels/common/kernel_ops.h"
#include "kernels/onepass/sse2/sse2_onepass_plan.h"

namespace sse2op {

// Starting value of the normalisation's running sum of outputs, one per
// lane: what the inverse took off words 0..6 in zero-padded mode, else 0.
extern double handoff_sum[2];

using kernels::Op;

// Runs one entry operation on the parameter block's
// operands: forward levels, pointwise step and inverse levels, but not the
// normalisation (ops 2 to 4 leave the raw inverse in dest_arg).
void transform(const Plan& plan, Op op);

}  // namespace sse2op
