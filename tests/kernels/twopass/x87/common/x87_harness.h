// Harness of the x87 two-pass common-routine tests. No transform is needed:
// a test-only record goes into the x87 tables, the test picks integer values
// for the words, writes the raw inverse-transform outputs that would
// normalise to them (through the SSE2 harness's layout-free helpers, which
// go through the library's word access) and walks the strips as a pass-1
// body does. Values are read back through the library and checked with GMP.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "sse2/common/twopass_harness.h"

namespace x87tp_test {

using tp_test::bits;
using tp_test::check_normalised_add_wraps;
using tp_test::check_normalised_operations;
using tp_test::check_plain_operations;
using tp_test::family_call;
using tp_test::modulus;
using tp_test::number;
using tp_test::number_of;
using tp_test::random_residue;
using tp_test::raw_sum;
using tp_test::reduce;
using tp_test::sum_tolerance;
using tp_test::unbalanced_sum;
using tp_test::unbalanced;
using tp_test::value;
using tp_test::Variants;
using tp_test::weight;
using tp_test::weighted_sum;
using tp_test::write_raw;
using tp_test::write_zp_product;
using tp_test::zp_expected;
using tp_test::zp_product;
using tp_test::zp_variant;

// The record of a test.
struct Shape {
    uint32_t length = 5120;  // levels2 8: 5120 to 8192 (10 to 16 blocks); 10: 98304 (48), 163840 (80), ...
    uint32_t levels2 = 8;
    bool all_complex = false;
    uint32_t clm = 4;        // kernel_clm: 4 (strips of 128 bytes) or 2 (64 bytes)
    bool scratch = false;    // strips gathered into scratch_area (clm 2)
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

// The record alone in its x87 table (the other one emptied); the processor
// then counts as one without SSE2.
void install(const Shape& s);
// k*2^n+c on the installed record: forced to its length, or through the
// selection (which picks the zero-padded form where the record allows it).
// Returns fft_setup's code.
int32_t setup(double k, uint32_t n, int32_t c, bool forced = true);

// Where word i lies: block, position in the block, half of the pair.
struct Place {
    uint32_t block, position, half;
};
Place place(uint32_t i);

// The inverse walk of a body over x: the x87 unit set as an entry sets it,
// sum_accum and the walk pointers seeded, the variant called once per strip
// in counter order (through scratch_area for a scratch record). Checks that
// each call leaves its strip address and counter, zeroes the input offset
// and, with only_strip, changes no word outside the strip's rows (but the
// top words the last strip's k split may add to).
void normalise(FftNumber x, OpRoutine variant, bool only_strip = false);
// Then the final carry pass and the exit.
void finish(FftNumber x);
void normalise_and_finish(FftNumber x, OpRoutine variant);

// The strip counter and address (in x) of strip g of a walk.
uint32_t strip_counter(uint32_t g);
double* strip_address(FftNumber x, uint32_t g);
uint32_t strip_count();

std::vector<uint64_t> carries_bits();
bool carries_clear();

}  // namespace x87tp_test
