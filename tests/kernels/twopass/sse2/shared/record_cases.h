// The SSE2 two-pass records as cases of the record suites: each record with
// the forced index that selects it alone, set-up on exactly that record,
// names that say which record a case runs, reduction modulo k*2^n+c by
// folding (GMP's division is slow at the long lengths) and the checks
// several suites share.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fft/fft_dispatch.h"
#include "kernels/twopass/common/twopass_rows.h"
#include "onepass_checks.h"

namespace tp_records {

inline constexpr uint32_t BASE_CPU = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;

struct RecordCase {
    const TwoPassRow* row;
    const DispatchRecord* rec;
    bool real;         // the 2^N-c table
    int32_t impl;      // the forced index that selects it among its length's records
    std::string name;  // its module's, without the prefix: a test name
};
void PrintTo(const RecordCase& c, std::ostream* os);

// The records whose rows want takes, in table order, the 2^N-c table first.
std::vector<RecordCase> record_cases(const std::function<bool(const TwoPassRow&)>& want);
// A length of one table, and the cases of each.
struct Length {
    uint32_t n_len;
    bool real;
};
void PrintTo(const Length& l, std::ostream* os);
std::vector<Length> lengths_of(const std::vector<RecordCase>& cases);
std::vector<const RecordCase*> records_of(const std::vector<RecordCase>& cases, const Length& l);

// The module name of a registered SSE2 two-pass record.
std::string record_name(const DispatchRecord& r);
// The processor the record runs on: 3DNow! for the write-prefetching ones.
uint32_t cpu_for(const DispatchRecord& r);

// Sets up mult*2^n+c on the case's record alone.
::testing::AssertionResult select(const RecordCase& k, uint32_t n, int32_t c, double mult = 1.0);

// Add-in at 0, post-FFT mode off, checking normalisation, no error yet.
void clear_state();

uint32_t prime_at_most(uint32_t n);

// Reduction modulo k*2^n+c (k an integer below 2^53) of any value, negative
// ones included, in time linear in its size.
struct Fold {
    Fold(double k, uint32_t n, int32_t c);
    mpz_class operator()(mpz_class t) const;
    // x * 2^s, for the rotating Lucas-Lehmer shift.
    mpz_class shifted(const mpz_class& x, uint32_t s) const { return (*this)(x << s); }
    unsigned long k;
    uint32_t n;
    int32_t c;
    mpz_class m;
};

// On the case's record near 0.98 of its limit: two Lucas-Lehmer iterations
// with the -2 add-in at a rotating bit from a random one (the first
// leaving its forward pass done), then a multiply, word for word as GMP has
// them (modulo 2^n+1 in the all-complex table); the round-off is printed.
void check_lucas_lehmer_and_product(const RecordCase& k);

// Through the set-up in place (for m): a square, the square times 3, both
// multiplies and the three sums against GMP, with one GMP square and one
// GMP product, so that it serves the longest lengths too; the round-off
// below the limit and (c < 0 or zero-padded) no error flag.
void check_products_briefly(const onepass_test::Modulus& m, uint64_t seed);

// With 2^p-1 set up: a clean square sets no flag; one raw value of the
// first row group, corrupted on its way into the normalisation, sets the
// sum mismatch.
void check_corrupted_word_sets_mismatch(uint32_t p);

// With the set-up at n of about a fifth past the record's limit: the plain
// variant leaves maxerr alone, the checking one finds it past 0.40.
void check_round_off_past_the_limit(uint32_t n, int32_t c);

}  // namespace tp_records
