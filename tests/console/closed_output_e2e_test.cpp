// The worker with its output in a pipe whose reader goes away after two
// lines (a pipe into head, a pager quit), through the executable: the
// worker stops as a stop does, with its save file written and its Pid
// cleared, instead of dying of the broken pipe with the work lost.
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct PipeCase {
    const char* name;
    bool errors_too;  // standard error into the same pipe (2>&1)
};
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

const PipeCase PIPE_CASES[] = {{"output", false}, {"output_and_errors", true}};

class ClosedOutput : public TempFolder, public ::testing::WithParamInterface<PipeCase> {};

// Reads lines from fd until n have come; what was read.
std::string read_lines(int fd, int n)
{
    std::string text;
    char ch;
    while (n > 0 && read(fd, &ch, 1) == 1) {
        text += ch;
        if (ch == '\n') --n;
    }
    return text;
}

TEST_P(ClosedOutput, StopsAsAStopDoes)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=100\n");
    const std::string work = "Test=200003,60,1\n";
    write_file(path("worktodo.ini"), work);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Child c;
    c.out_pipe = out[1];
    c.errors_to_pipe = GetParam().errors_too;
    c.start(dir, {"-d"});
    close(out[1]);
    const std::string seen = read_lines(out[0], 2);
    close(out[0]);
    // The process ends by itself, well before the test would be done.
    const int status = c.wait(60);
    EXPECT_LT(status, 128) << "killed by signal " << status - 128 << "\n" << seen;
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("Starting primality test of M200003"), std::string::npos) << seen;
    EXPECT_TRUE(file_exists(path("p0200003"))) << "no save file of the work done";
    EXPECT_EQ(ini_value(path("local.ini"), "Pid"), "0");
    EXPECT_EQ(read_text(path("worktodo.ini")), work);
}

INSTANTIATE_TEST_SUITE_P(Pipes, ClosedOutput, ::testing::ValuesIn(PIPE_CASES),
                         [](const ::testing::TestParamInfo<PipeCase>& i) { return std::string(i.param.name); });

}  // namespace
