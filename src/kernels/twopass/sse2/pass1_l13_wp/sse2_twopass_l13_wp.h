// The write-prefetching and tight SSE2 two-pass records with 13 pass-2 levels: 2621440 to 33554432 words; they need the 3DNow! write prefetch.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l13_wp_rows();
