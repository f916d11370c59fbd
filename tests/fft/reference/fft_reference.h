// An exact kernel family for tests: the four entry operations, the ten family
// operations and every normalisation variant, computed with GMP on the
// numbers' stored layout (weights, balanced words, the transformed form, the
// sums). It honours the kernel contract, so the FFT library can be tested
// without kernels and every kernel can be compared against the same harness.
//
// Its transformed form is the stored data reversed and negated: linear, so
// transformed sums work, and an operand passed untransformed gives a wrong
// product that the tests see.
#pragma once

#include <cstdint>

#include <gmpxx.h>

#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"

// Which normalisation variant ran last (ref_norm_*).
enum RefNormKind : int {
    REF_NORM_NONE = -1,
    REF_NORM_ADDIN = 0,
    REF_NORM_MULC = 1,
    REF_NORM_LOWHALF = 2,
    REF_NORM_ZP_PLAIN = 3,
    REF_NORM_ZP_MULC = 4,
};
enum RefNormGroup : int {
    REF_GROUP_RATIONAL = 0,
    REF_GROUP_IRRATIONAL = 1,
    REF_GROUP_RATIONAL_ZP = 2,
    REF_GROUP_IRRATIONAL_ZP = 3,
};

// What the last calls did, and faults a test may inject.
struct RefState {
    int last_kind = REF_NORM_NONE;
    int last_group = -1;
    int last_check = 0;
    // Number of contract violations seen (wrong normalisation group, a
    // transformed operand whose saved words disagree, ...). A violation also
    // makes the result's sumout NaN.
    int violations = 0;
    int entry_calls[4] = {};   // forward, square, mul, mul both transformed
    int family_calls[10] = {};
    // Injected results of the next normalisations.
    bool force_sumout = false;
    double sumout = 0.0;
    bool force_sumin = false;
    double sumin = 0.0;
    double roundoff = 0.0;     // what a checking variant reports
};
extern RefState ref_state;

// Empties the four dispatch tables and installs the reference records:
// one-pass records from 32 to 8192 (c < 0: 4, 5, 6 and 7 times a power of
// two; all-complex: powers of two and three times them).
void ref_install_tables();
// Clears the counters and faults.
void ref_reset_state();

extern const FamilyTable ref_family_table;

// Exact value of a number in plain form: the sum of its rounded words
// times 2^(first bit of the word), in FFT form (x/k when k > 1).
mpz_class ref_value(FftNumber x);
// The modulus k*2^n+c of the special-form set-up in force.
mpz_class ref_modulus();
// Stores r mod the modulus into x as balanced weighted words.
void ref_store(FftNumber x, const mpz_class& r);

// For comparing a kernel family: k times the product of two plain numbers'
// values (what a square or multiply forms before normalising), ...
mpz_class ref_product(FftNumber a, FftNumber b);
// ... what a variant of the given kind makes of it under the current add-in
// and small constant, in [0, modulus) ...
mpz_class ref_expected(const mpz_class& product, int kind);
// ... and whether a result holds that residue.
bool ref_same_residue(FftNumber x, const mpz_class& expected);
