// The SSE2 two-pass records with 10 pass-2 levels (blocks of 4096 doubles, pass 1 through a scratch area): 163840 to 786432 words, clm 1, 2 and 4, generic, write-prefetching and without prefetch.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l10_rows();
