// The trial-factoring depth: how many bits deep to search 2^p-1 for a
// factor before its Lucas-Lehmer test, by exponent and kind of work.
#pragma once

#include <cstdint>

// WorkType values the depth looks at.
constexpr int32_t TF_WORK_FACTOR = 0;
constexpr int32_t TF_WORK_DOUBLE_CHECK = 3;

// Depth in bits; a Factor entry without the server takes a FactorOverride
// other than 99 as it stands; a DoubleCheck goes one bit less deep.
int32_t tf_depth_for_exponent(uint32_t p, int32_t work_type);
