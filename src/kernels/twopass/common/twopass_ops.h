// The numbering every two-pass kernel tree shares: the operations as
// fft_operation numbers them, and the prefetch policies of the families
// (none changes a result).
#pragma once

#include <cstdint>

namespace twopass {

enum class Op : uint32_t { fft = 1, square = 2, mul = 3, mul_both = 4 };

// t1: reads ahead into the second-level cache; write: the 3DNow! write
// prefetch; none: no prefetch at all.
enum class Prefetch { t1, write, none };

}  // namespace twopass
