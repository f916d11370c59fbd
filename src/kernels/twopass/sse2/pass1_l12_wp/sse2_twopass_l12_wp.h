// The write-prefetching SSE2 two-pass records with 12 pass-2 levels: 655360 to 8388608 words, clm 2 and 1 (and 4 from 5M); they need the 3DNow! write prefetch.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l12_wp_rows();
