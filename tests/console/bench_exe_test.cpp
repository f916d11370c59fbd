// Options/Benchmark through the program: the FFT lengths of the short
// benchmark, then trial factoring's part, which the wiring connects.
#include <regex>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

using BenchExe = TempFolder;

TEST_F(BenchExe, BenchmarkTimesFftLengthsThenTrialFactoring)
{
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    // Options/Benchmark, enter after it, then Exit.
    write_file(path("script.txt"), "19\n\n6\n");
    Child c;
    c.start(dir, {"-m"}, "screen.txt", "quarrion", "script.txt");
    ASSERT_EQ(c.wait(600), 0) << c.output();
    const std::string screen = c.output();
    const std::string results = read_text(path("results.txt"));
    EXPECT_NE(results.find("Best time for 512K FFT length: "), std::string::npos) << results;
    for (int bits = 58; bits <= 67; ++bits) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(count_of(screen, "Timing trial factoring of M35000011 with " + std::to_string(bits) +
                                       " bit length factors.  Best time: "),
                  1);
        EXPECT_EQ(count_of(results, "Best time for " + std::to_string(bits) + " bit trial factors: "), 1);
    }
    // The trial-factoring lines come after the last FFT length.
    EXPECT_LT(results.rfind("FFT length: "), results.find("bit trial factors: ")) << results;
    EXPECT_EQ(count_of(screen, "Benchmark complete.\n"), 1);
    // A timing line is its label and the best time, nothing after it.
    const std::regex fft_line(R"(Best time for \d+K( all-complex)? FFT length: \d+\.\d+ (ms|sec)\.)");
    const std::regex tf_line(R"(Best time for \d+ bit trial factors: \d+\.\d+ (ms|sec)\.)");
    std::istringstream lines(results);
    int timed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Best time for ", 0) != 0) continue;
        ++timed;
        EXPECT_TRUE(std::regex_match(line, fft_line) || std::regex_match(line, tf_line)) << line;
    }
    EXPECT_GT(timed, 10);
    EXPECT_EQ(screen.find("avg time"), std::string::npos) << screen;
}

}  // namespace
