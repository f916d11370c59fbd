// A whole Lucas-Lehmer test of a known Mersenne prime on an x87 two-pass
// length, through the executable on a processor without SSE2: 2^216091-1
// runs at 10240 words, past the x87 one-pass lengths, and every one of its
// 216,089 squarings has to be exact.
#include "support/quarrion_exe.h"

namespace {

class X87TwoPassPrime : public TempFolder {};

TEST_F(X87TwoPassPrime, KnownPrimeOnATwoPassLength) {
    expect_mersenne_prime_found(dir, 216091, "CpuOverride=1\nCpuSupportsSSE2=0\nSelfTest10Passed=1\n");
}

}  // namespace
