// The SSE2 two-pass records with 8 pass-2 levels (blocks of 1024 doubles, clm 4, in place): 10240 to 32768 words, generic and write-prefetching.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l8_rows();
