// The built-in self-test vectors: short Lucas-Lehmer runs of 2^p-1 from the
// start value 4 (shift count 0) with bits 32 to 63 of the 64-bit residue
// they end on. Table A serves CPUs below 1000 MHz, table B faster ones.
// The values are generated with GMP by tools/selftest_vectors.
#pragma once

#include <cstdint>

struct SelfTestVector {
    uint32_t p;
    uint32_t iterations;
    uint32_t expected;  // bits 32 to 63 of the residue
};

constexpr int SELFTEST_TABLE_A_COUNT = 405;
constexpr int SELFTEST_TABLE_B_COUNT = 376;
extern const SelfTestVector selftest_table_a[SELFTEST_TABLE_A_COUNT];
extern const SelfTestVector selftest_table_b[SELFTEST_TABLE_B_COUNT];
