// The SSE2 two-pass records with 12 pass-2 levels from 4M: 4194304 to 8388608 words (256 to 512 rows), generic, clm 4, 2 and 1.
#pragma once

#include <span>

#include "kernels/twopass/common/twopass_rows.h"

std::span<const TwoPassRow> sse2_twopass_l12_4m_rows();
