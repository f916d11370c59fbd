// A stop during an ECM curve resumed from its file, on 2^1000003-1 whose
// resumed set-up takes seconds: answered within seconds, with the curve's
// save file left behind.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct Fields {
    double sigma = 0;
    uint32_t stage1_prime = 0;
};

// The sigma and stage-1 prime of the ECM save file at path.
Fields fields_of(const std::string& path)
{
    const std::string b = read_file(path);
    Fields f;
    if (b.size() < 36) return f;
    std::memcpy(&f.sigma, b.data() + 16, 8);
    std::memcpy(&f.stage1_prime, b.data() + 28, 4);
    return f;
}

using ResumedCurve = TempFolder;

TEST_F(ResumedCurve, AStopIsAnsweredAtOnceAndLeavesTheSaveFile)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=200\n");
    write_file(path("worktodo.ini"), "ECM2=1,2,1000003,-1,50000,0,1,1234\n");
    const std::string save = path("e1000003");
    {
        Child c;
        c.start(dir, {"-d"});
        ASSERT_TRUE(wait_for([&] { return c.output().find("At prime") != std::string::npos; }, 300)) << c.output();
        c.signal(SIGINT);
        ASSERT_EQ(c.wait(120), 0);
    }
    const Fields first = fields_of(save);
    ASSERT_EQ(first.sigma, 1234.0);
    ASSERT_GT(first.stage1_prime, 0u);

    // Stops at several moments of the resumed curve: during its set-up and
    // after it, when the time between the set-up and stage 1 has gone.
    for (double after : {1.0, 8.0}) {
        Child c;
        c.start(dir, {"-d"});
        ASSERT_TRUE(wait_for([&] { return c.output().find("ECM on M1000003") != std::string::npos; }, 60))
            << c.output();
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        const auto stop = std::chrono::steady_clock::now();
        c.signal(SIGINT);
        EXPECT_EQ(c.wait(120), 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
        EXPECT_LT(seconds, 10.0) << after;
        const std::string out = c.output();
        EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << out;
        ASSERT_TRUE(file_exists(save)) << after << "\n" << out;
        const Fields now = fields_of(save);
        EXPECT_EQ(now.sigma, 1234.0) << after;
        EXPECT_GE(now.stage1_prime, first.stage1_prime) << after;
    }
}

}  // namespace
