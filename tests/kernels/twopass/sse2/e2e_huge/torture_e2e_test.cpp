// One torture test of every SSE2 two-pass size from 4096K to 32768K
// through the executable, each size in a run of its own.
#include <string>

#include "support/quarrion_exe.h"

namespace {

class HugeTorture : public TempFolder, public ::testing::WithParamInterface<uint32_t> {};

// One vector of the slow machine's table, one size (TortureTime=0): 100 to
// 400 iterations, the table's shortest for these lengths. With a TortureMem
// block of 1000 MB the first test moves the number through working copies
// (three at 32M, where a number takes 275 MB; up to 28 at 4096K).
TEST_P(HugeTorture, OneTestOfTheSizePasses) {
    expect_one_torture_test_passes(dir, GetParam(), 1500, "TortureMem=1000\n");
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, HugeTorture,
                         ::testing::Values(4096u, 5120u, 6144u, 7168u, 8192u, 10240u, 12288u, 14336u, 16384u,
                                           20480u, 24576u, 28672u, 32768u),
                         [](const auto& info) { return std::to_string(info.param) + "K"; });

}  // namespace
