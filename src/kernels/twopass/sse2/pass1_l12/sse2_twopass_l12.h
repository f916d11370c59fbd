// The SSE2 two-pass records with 12 pass-2 levels (blocks of 16384 doubles, scratch area): 655360 to 3670016 words, generic.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l12_rows();
