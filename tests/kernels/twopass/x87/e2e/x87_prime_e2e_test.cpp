// A whole Lucas-Lehmer test of a known Mersenne prime on an x87 two-pass
// length, through the executable on a processor without SSE2: 2^216091-1
// runs at 10240 words, past the x87 one-pass lengths, and every one of its
// 216,089 squarings has to be exact.
#include <csignal>
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

class X87TwoPassPrime : public TempFolder {};

TEST_F(X87TwoPassPrime, KnownPrimeOnATwoPassLength) {
    write_file(path("local.ini"), "CpuOverride=1\nCpuSupportsSSE2=0\nSelfTest10Passed=1\n");
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=100000\n");
    write_file(path("worktodo.ini"), "Test=216091,70,1\n");
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 2400)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("M216091 is prime!"), std::string::npos) << results;
}

}  // namespace
