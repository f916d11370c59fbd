// The SSE2 two-pass records with 11 pass-2 levels (blocks of 8192 doubles): the in-place clm 4 records of 40960 to 131072 words, generic and write-prefetching, and the scratch-area records of 655360 to 2097152, generic and without prefetch.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l11_rows();
