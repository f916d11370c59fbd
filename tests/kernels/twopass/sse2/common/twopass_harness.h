// Harness of the SSE2 two-pass common-routine tests. It needs no transform:
// a test-only Levels2-8 record goes into the SSE2 tables, the test picks
// integer values for the words, writes the raw inverse-transform outputs
// that would normalise to them, and walks the row groups as a pass-1 body
// does. Values are read back through the library and checked with GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"

namespace tp_test {

// The record of a test: 1024 doubles per block, block pad 896.
struct Shape {
    uint32_t length = 10240;  // 10240 (sections 2, 8), 14336 (2, 4, 8), 16384 (16)
    bool all_complex = false;
    uint32_t clm = 8;  // kernel_clm: 2, 4 or 8 groups per row
    bool scratch = false;
    const FamilyTable* family = nullptr;  // null: the generic family table
};

// One modulus on one shape, for the parameterised suites.
struct Case {
    const char* name;
    Shape shape;
    double k;
    uint32_t n;
    int32_t c;
};
// Failures name the case, not its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The record alone in its SSE2 table (the other one emptied).
void install(const Shape& s);
// k*2^n+c on the installed record: forced to its length, or through the
// selection (which picks the zero-padded form where the record allows it).
// Returns fft_setup's code.
int32_t setup(double k, uint32_t n, int32_t c, bool forced = true);
// k*2^n+c of the current set-up.
mpz_class modulus();
// a mod the modulus, in [0, modulus).
mpz_class reduce(const mpz_class& a);

// Sum of y_i * 2^(first bit of word i) over i (words N.. count from 2n on in
// zero-padded mode, as the product's wrapped positions do); halves summed
// apart and joined, so the work grows with bits times log(words).
mpz_class weighted_sum(const std::vector<double>& y);
// An FFT number of the current set-up holding v (0 <= v), through the
// library's conversion.
FftNumber number_of(const mpz_class& v);
// A random residue of the current modulus.
mpz_class random_residue(std::mt19937_64& rng);
// Family operation slot of op_table on sources a, b into d (and d2), as
// the library's wrappers call it.
void family_call(int slot, FftNumber a, FftNumber b, FftNumber d, FftNumber d2 = nullptr);
// A number whose words are far from balanced: the plain sum of four random
// residues, whose sum goes to v.
FftNumber unbalanced_sum(std::mt19937_64& rng, mpz_class* v);
// Word values: sums of several balanced words, with a few much larger ones,
// so that carries run over several words. extra_bits: the large ones' size
// above the word size.
std::vector<double> unbalanced(std::mt19937_64& rng, int extra_bits = 16);
// The forward weight of word i (1 for a rational set-up).
double weight(uint32_t i);
// Writes into x the raw values that normalise to y (the inverse transform's
// scale: y * norm_scale * weight).
void write_raw(FftNumber x, const std::vector<double>& y);

// Zero-padded products: y holds the N word values, then the seven top
// coefficients, which the first block hands over (weighted) in zp_products
// and which wrap into words 0..6 of the raw values written into x.
void write_zp_product(FftNumber x, const std::vector<double>& y);
// The value the words of such a product normalised must read back as: k
// times the product (times m, plus addin at bit 2n), read as fft_to_big
// reads FFT form (times k again).
mpz_class zp_expected(const std::vector<double>& y, int32_t m, double addin);
// A product for write_zp_product: unbalanced words in both halves, a long
// chain out of each lower-half word last_of_block picks (its carry goes
// times k into the next block; out of word N/2-1 it wraps as -c), and the
// seven top coefficients.
std::vector<double> zp_product(std::mt19937_64& rng, bool (*last_of_block)(uint32_t));

// The normalisation variants a set-up picks from a family table: slots 10..
// (rational) or 22.., and the zero-padded ones.
struct Variants {
    OpRoutine addin, addin_chk, mulc, mulc_chk, lowhalf, lowhalf_chk;
};
Variants variants(const FamilyTable& t);
OpRoutine zp_variant(const FamilyTable& t, bool mulc, bool check);

// The plain sum of the raw values of x, and what a sum of them kept in
// double between calls may be off by, scaled as sumout is.
long double raw_sum(FftNumber x);
double sum_tolerance(FftNumber x);

// The family operations on the current set-up against GMP: the plain ones
// (also with results over their sources, and the words of an addition of
// transformed values one double addition each), the normalising ones with
// every result word balanced as expect_balanced checks, and a normalised
// addition whose carry runs through every word and wraps.
void check_plain_operations(std::mt19937_64& rng);
void check_normalised_operations(std::mt19937_64& rng, void (*expect_balanced)(FftNumber));
void check_normalised_add_wraps(void (*expect_balanced)(FftNumber));

// The inverse pass of a body over x: sum_accum and roundoff_accum seeded,
// variant called per row group in counter order (through scratch_area for a
// scratch record), checking that each call leaves its arguments and zeroes
// the input offset.
void normalise(FftNumber x, OpRoutine variant);
// Then the final carry pass and the exit.
void finish(FftNumber x);
// Both.
void normalise_and_finish(FftNumber x, OpRoutine variant);

// The value of x (times k, reduced) through the library's read path.
mpz_class value(FftNumber x);

// Where word i lies: block, column, pair and lane.
struct Place {
    uint32_t block, column, pair, lane;
};
Place place(uint32_t i);
// First block of the section holding block b.
bool first_of_section(uint32_t b);

// An FFT number of the current set-up that the test owns.
FftNumber number();
// The words of x as bits, in word order (pads hold no data; a number from
// the library's free list may have anything there).
std::vector<uint64_t> bits(FftNumber x);
std::vector<uint64_t> carries_bits();

}  // namespace tp_test
