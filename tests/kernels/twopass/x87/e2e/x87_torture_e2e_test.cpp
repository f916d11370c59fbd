// A torture run of every x87 two-pass size from 8K to 80K through the
// executable on a processor without SSE2 (local.ini): one test per size
// from the slow machine's table of short vectors, in the list's order.
#include <csignal>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

class X87TwoPassTorture : public TempFolder {};

TEST_F(X87TwoPassTorture, EverySizeFrom8KTo80KPasses) {
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=5\nMaxTortureFFT=80\nTortureTime=0\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\nCpuSupportsSSE2=0\nCpuSupportsPrefetch=1\n");
    Child t;
    t.start(dir, {"-t"});
    ASSERT_TRUE(wait_for([&] { return t.output().find("Self-test 80K passed!\n") != std::string::npos; }, 600))
        << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(120), 0);
    const std::string out = t.output();
    const std::vector<std::string> want = {"8", "10", "12", "14", "16", "20", "24", "28", "32", "40", "48", "56", "64", "80"};
    expect_torture_round(out, want);
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot initialize"), std::string::npos) << out;
}

}  // namespace
