// A whole Lucas-Lehmer test of a known Mersenne prime on an SSE2 two-pass
// length, through the executable: 2^756839-1 runs at 40960 words, past the
// one-pass lengths, and every one of its 756,837 squarings has to be exact.
#include "support/quarrion_exe.h"

namespace {

class TwoPassPrime : public TempFolder {};

TEST_F(TwoPassPrime, KnownPrimeOnATwoPassLength) {
    expect_mersenne_prime_found(dir, 756839, "");
}

}  // namespace
