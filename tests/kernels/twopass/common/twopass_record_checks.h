// Checks of one two-pass record against GMP that the record suites of both
// kernel trees run. Each takes the suite's own set-up on the record (which
// picks a processor that selects it) as a function.
#pragma once

#include <cstdint>

#include "fft/fft_dispatch.h"

namespace tp_record_checks {

// k*2^n+c on a processor that selects r: at its length, or (forced false)
// wherever the selection goes. Returns fft_setup's code.
using SetupOn = int (*)(const DispatchRecord& r, double k, uint32_t n, int32_t c, bool forced);

// The largest n the selection allows k*2^n+c at the record's length, so
// that a larger k leaves the words the room its products need.
uint32_t n_limit(const DispatchRecord& r, double k);

// Products and sums at 0.98 of the limit for k = 1, 3 and 1234567 (c =
// sign), on the record itself.
void check_products_near_the_limit(const DispatchRecord& r, int32_t sign, SetupOn setup_on);
// Words of one size: 2^n-1 with n a multiple of the length runs rational.
void check_rational_products(const DispatchRecord& r, SetupOn setup_on);
// A k too large for the words takes the zero-padded form, chosen by the
// selection itself (a forced length never pads): just below the record's
// zero-padded limit, so no shorter length serves; c = -1 and 1.
void check_zero_padded_products(const DispatchRecord& r, SetupOn setup_on);

}  // namespace tp_record_checks
