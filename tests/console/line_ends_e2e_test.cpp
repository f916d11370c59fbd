// Settings and work files with the line ends other editors leave (lone CRs,
// a mix, Ctrl-Z bytes) through the executable: every line is read as one,
// and the rewrites the run makes keep every line that was read.
#include <string>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

struct LineEndCase {
    const char* name;
    std::string quarr_ini;
    std::string worktodo;
    std::vector<std::string> results;  // each in results.txt
    std::string quarr_after;           // quarr.ini's bytes after the Affinity move
    std::string worktodo_after;        // worktodo.ini's bytes at the end
};

void PrintTo(const LineEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineEnds : public TempFolder, public ::testing::WithParamInterface<LineEndCase> {};

// Affinity in quarr.ini moves to local.ini, so quarr.ini is rewritten at
// the start; the tests run, so worktodo.ini is rewritten after each.
TEST_P(LineEnds, EveryLineIsReadAndKept)
{
    const LineEndCase& c = GetParam();
    write_file(path("quarr.ini"), c.quarr_ini);
    write_file(path("worktodo.ini"), c.worktodo);
    std::string out;
    ASSERT_EQ(run({}, &out, 120), 0) << out;
    EXPECT_EQ(read_file(path("quarr.ini")), c.quarr_after);
    EXPECT_EQ(ini_value(path("local.ini"), "Affinity"), "0");
    const std::string results = read_text(path("results.txt"));
    for (const std::string& line : c.results)
        EXPECT_NE(results.find(line), std::string::npos) << line << "\n" << results;
    EXPECT_EQ(read_file(path("worktodo.ini")), c.worktodo_after);
}

const std::string QUARR_AFTER = "UseKestrova=0\r\nSkipTrialFactoring=1\r\nUserID=t\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, LineEnds,
    ::testing::Values(
        LineEndCase{"lone_cr",
                    "Affinity=0\rUseKestrova=0\rSkipTrialFactoring=1\rUserID=t\r",
                    "Test=2203,64,1\rTest=2281,64,1\r",
                    {"UID: t, M2203 is prime!", "UID: t, M2281 is prime!"},
                    QUARR_AFTER,
                    ""},
        // The last work line has no line end, only the end mark.
        LineEndCase{"mixed",
                    "UseKestrova=0\r\nAffinity=0\rSkipTrialFactoring=1\nUserID=t\r",
                    "Test=2203,64,1\nTest=2281,64,1\rTest=3217,64,1\r\nTest=4253,64,1\x1a",
                    {"UID: t, M2203 is prime!", "UID: t, M2281 is prime!", "UID: t, M3217 is prime!",
                     "UID: t, M4253 is prime!"},
                    QUARR_AFTER,
                    ""},
        // A Ctrl-Z inside a value, and one on a line of its own, are data;
        // only the file's last byte is an end mark.
        LineEndCase{"ctrl_z_inside",
                    "UseKestrova=0\r\nAffinity=0\r\nUserName=a\x1a" "b\r\nSkipTrialFactoring=1\r\nUserID=t\r\n\x1a",
                    "Test=2203,64,1\r\n\x1a\r\nTest=2281,64,1\r\n\x1a",
                    {"UID: t, M2203 is prime!", "UID: t, M2281 is prime!"},
                    "UseKestrova=0\r\nUserName=a\x1a" "b\r\nSkipTrialFactoring=1\r\nUserID=t\r\n",
                    "\x1a\r\n"}),
    [](const ::testing::TestParamInfo<LineEndCase>& i) { return std::string(i.param.name); });

}  // namespace
