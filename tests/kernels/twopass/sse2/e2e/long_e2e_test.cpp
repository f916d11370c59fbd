// The SSE2 two-pass lengths of 640K to 3.5M through the executable: the
// interim residue of a Lucas-Lehmer test near each length's limit against
// GMP, and one torture test of every size of the range.
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

struct Limit {
    uint32_t n_len;
    uint32_t max_exponent;  // of the length's 2^N-c records
};

void PrintTo(const Limit& l, std::ostream* os) { *os << l.n_len << " up to 2^" << l.max_exponent << "-1"; }

const Limit limits[] = {
    {655360, 12650000},  {786432, 15070000},  {917504, 17550000},  {1048576, 20050000},
    {1310720, 24930000}, {1572864, 29690000}, {1835008, 34560000}, {2097152, 39500000},
    {2621440, 49100000}, {3145728, 58520000}, {3670016, 68130000},
};

class LongInterim : public TempFolder, public ::testing::WithParamInterface<Limit> {};

// 0.98 of the limit: the residue after 30 iterations, by when the values
// fill the whole length. The self-test of the size counts as passed, so
// the test starts at once.
TEST_P(LongInterim, ResidueNearTheLimitMatchesGmp) {
    const Limit l = GetParam();
    const uint32_t p = prime_below(static_cast<uint32_t>(0.98 * l.max_exponent));
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000000\nInterimResidues=30\n");
    write_file(path("local.ini"), "SelfTest" + std::to_string(l.n_len / 1024) + "Passed=1\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",70,1\n");
    const std::string want =
        "M" + std::to_string(p) + " interim Wc7 residue " + res64_text(gmp_ll_after(p, 28)) + " at iteration 30";
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(path("results.txt")).find(" at iteration 32") != std::string::npos; }, 240))
        << p << "\n" << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    EXPECT_NE(read_text(path("results.txt")).find(want), std::string::npos) << p << "\n" << read_text(path("results.txt"));
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassLong, LongInterim, ::testing::ValuesIn(limits),
                         [](const auto& info) { return std::to_string(info.param.n_len); });

class LongTorture : public TempFolder, public ::testing::WithParamInterface<uint32_t> {};

// One vector of the slow machine's table (the short ones), one size.
TEST_P(LongTorture, OneTestOfTheSizePasses) { expect_one_torture_test_passes(dir, GetParam(), 240); }

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassLong, LongTorture,
                         ::testing::Values(640u, 768u, 896u, 1024u, 1280u, 1536u, 1792u, 2048u, 2560u, 3072u, 3584u),
                         [](const auto& info) { return std::to_string(info.param) + "K"; });

}  // namespace
