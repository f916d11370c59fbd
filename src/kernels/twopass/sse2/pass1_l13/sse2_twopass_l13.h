// The SSE2 two-pass records with 13 pass-2 levels (blocks of 32768 doubles): 10485760 to 33554432 words, generic and without prefetch.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l13_rows();
