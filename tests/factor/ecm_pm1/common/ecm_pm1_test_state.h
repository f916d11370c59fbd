// What the P-1, ECM and QA tests share: the store and factoring globals
// reset, SSE2 one-pass kernels selected, the worker's services replaced by
// controllable fakes, and reading BigInts back through GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <functional>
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

// Save-file bytes as the readers walk them, for re-summing a mutated file:
// the 32-bit little-endian value at at; and a residue (word count, words)
// at *at added to *sum, false when it runs past the end.
uint32_t file_u32(const std::string& s, size_t at);
bool sum_file_residue(const std::string& s, size_t* at, uint32_t* sum);
// cases fuzz cases from seed of up to max_len bytes, mutating the two
// files in turn, each re-summed by resum and written under name; check(i)
// reads case i.
void fuzz_save_file(uint64_t seed, const std::string (&files)[2], int cases, size_t max_len,
                    void (*resum)(std::string&), const char* name, const std::function<void(int)>& check);

}  // namespace factor_test
