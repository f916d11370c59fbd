// One torture test of every SSE2 two-pass size from 4096K to 32768K
// through the executable, each size in a run of its own.
#include <csignal>
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

class HugeTorture : public TempFolder, public ::testing::WithParamInterface<uint32_t> {};

// One vector of the slow machine's table, one size (TortureTime=0): 100 to
// 400 iterations, the table's shortest for these lengths.
TEST_P(HugeTorture, OneTestOfTheSizePasses) {
    const std::string k = std::to_string(GetParam());
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=" + k + "\nMaxTortureFFT=" + k + "\nTortureTime=0\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\n");
    Child t;
    t.start(dir, {"-t"});
    const std::string passed = "Self-test " + k + "K passed!\n";
    EXPECT_TRUE(wait_for([&] { return t.output().find(passed) != std::string::npos; }, 1500)) << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(600), 0);
    const std::string out = t.output();
    EXPECT_NE(out.find("Test 1, "), std::string::npos) << out;
    EXPECT_NE(out.find(" using " + k + "K FFT length.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Sse2TwoPassHuge, HugeTorture,
                         ::testing::Values(4096u, 5120u, 6144u, 7168u, 8192u, 10240u, 12288u, 14336u, 16384u,
                                           20480u, 24576u, 28672u, 32768u),
                         [](const auto& info) { return std::to_string(info.param) + "K"; });

}  // namespace
