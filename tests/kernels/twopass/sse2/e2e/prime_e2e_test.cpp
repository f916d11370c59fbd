// A whole Lucas-Lehmer test of a known Mersenne prime on an SSE2 two-pass
// length, through the executable: 2^756839-1 runs at 40960 words, past the
// one-pass lengths, and every one of its 756,837 squarings has to be exact.
#include <csignal>
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

class TwoPassPrime : public TempFolder {};

TEST_F(TwoPassPrime, KnownPrimeOnATwoPassLength) {
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=100000\n");
    write_file(path("worktodo.ini"), "Test=756839,70,1\n");
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 2400)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(60), 0);
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("M756839 is prime!"), std::string::npos) << results;
}

}  // namespace
