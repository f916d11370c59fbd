// The numbering every kernel tree shares: the operations as fft_operation
// numbers them, the family operations, and the prefetch policies of the
// two-pass families (none changes a result).
#pragma once

#include <cstdint>

namespace kernels {

enum class Op : uint32_t { fft = 1, square = 2, mul = 3, mul_both = 4 };

enum class Fam { add, sub, addsub };

// t1: reads ahead into the second-level cache; write and tight: the
// write-prefetching families (their _plain twins fetch the same lines with a
// plain prefetch); none: no prefetch at all. The SSE2 two-pass policies say
// what each fetches.
enum class Prefetch { t1, write, write_plain, tight, tight_plain, none };

}  // namespace kernels
