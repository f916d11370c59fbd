// What the P-1, ECM and QA tests share: the store and factoring globals
// reset, SSE2 one-pass kernels selected, the worker's services replaced by
// controllable fakes, and reading BigInts back through GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>

#include "bigint/bigint.h"
#include "factor_test_support.h"

namespace factor_test {

// The stop check answers 1 on its stop_at-th call (0: never).
extern int64_t stop_at;
extern int64_t stop_calls;
// What the memory hooks answer, in MB.
extern uint32_t memory_now_mb;
extern uint32_t memory_max_mb;

// Defaults for the store, the kernels, the fakes and the QA globals; call
// under ASSERT_NO_FATAL_FAILURE in a fresh working directory.
void reset_factoring_state();
// Frees the factor, puts the real services back and resets the settings.
void restore_factoring_state();

// Occurrences of text in results.txt.
int results_count(const std::string& text);

mpz_class to_mpz(const BigInt* b);

}  // namespace factor_test
