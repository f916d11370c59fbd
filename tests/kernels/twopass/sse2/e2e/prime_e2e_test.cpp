// Whole Lucas-Lehmer tests of known Mersenne primes on SSE2 two-pass
// lengths, through the executable: 2^756839-1 runs at 40960 words, past the
// one-pass lengths, 2^216091-1 at 12288; every squaring has to be exact.
// Each waits as long as ctest lets it: a slow machine is no failure.
#include "support/quarrion_exe.h"

namespace {

class TwoPassPrime : public TempFolder {};

TEST_F(TwoPassPrime, KnownPrimeOnATwoPassLength) {
    expect_mersenne_prime_found(dir, 756839, "");
}

TEST_F(TwoPassPrime, KnownPrimeAt12288) {
    expect_mersenne_prime_found(dir, 216091, "");
}

}  // namespace
