// Settings and work files with the line ends other editors leave (lone CRs,
// a mix, Ctrl-Z bytes) through the executable: every line is read as one,
// and the rewrites the run makes keep every line that was read. A NUL or
// control byte inside a line that a report quotes neither cuts the report
// short of its line end nor reaches the screen or a file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

struct QuotedCase {
    const char* name;
    std::string quarr_ini;
    std::string first_work_line;  // before the test of M9949
    std::string report;           // the whole line that quotes the bad line
    const char* file;             // where a run with no switch files it
};

void PrintTo(const QuotedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whether some line of text is exactly want.
bool has_line(const std::string& text, const std::string& want)
{
    const std::vector<std::string> lines = result_lines(text);
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// Whether some line of text begins with want.
bool has_line_starting(const std::string& text, const std::string& want)
{
    for (const std::string& line : result_lines(text))
        if (line.rfind(want, 0) == 0) return true;
    return false;
}

// Bytes below 0x20 other than tab and the line ends.
bool has_control_byte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char ch = static_cast<unsigned char>(c);
        return ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r';
    });
}

const std::string M9949 = "M9949 is not prime. Res64: AACEE3CA64FEF55E.";

class QuotedBytes : public TempFolder, public ::testing::WithParamInterface<QuotedCase> {};

// Run as a service runs it (no switch: the reports go to the files) and
// with -d (to the screen): the report is a line of its own without the
// byte, and what comes after it starts a line of its own.
TEST_P(QuotedBytes, TheReportEndsItsLine)
{
    const QuotedCase& c = GetParam();
    for (const bool screen : {false, true}) {
        SCOPED_TRACE(screen ? "-d" : "no switch");
        for (const char* name : {"results.txt", "quarr.log", "local.ini"}) std::remove(path(name).c_str());
        write_file(path("quarr.ini"), c.quarr_ini);
        write_file(path("worktodo.ini"), c.first_work_line + "\nTest=9949,60,1\n");
        std::string out;
        ASSERT_EQ(run(screen ? std::vector<std::string>{"-d"} : std::vector<std::string>{}, &out, 120), 0) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_TRUE(has_line_starting(results, M9949)) << results;
        if (screen) {
            EXPECT_TRUE(has_line(out, c.report)) << out;
            EXPECT_TRUE(has_line(out, "Starting primality test of M9949")) << out;
            EXPECT_FALSE(has_control_byte(out)) << out;
        } else {
            const std::string filed = read_file(path(c.file));
            EXPECT_TRUE(has_line(read_text(path(c.file)), c.report)) << filed;
            EXPECT_FALSE(has_control_byte(filed)) << filed;
            EXPECT_EQ(filed.back(), '\n') << filed;
        }
        EXPECT_FALSE(has_control_byte(read_file(path("results.txt")))) << results;
    }
}

const std::string OFFLINE = "UseKestrova=0\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, QuotedBytes,
    ::testing::Values(
        QuotedCase{"nul_in_work_line", OFFLINE, std::string("Bar=1\0 2", 8),
                   "Illegal line in INI file: Bar=1 2", "results.txt"},
        QuotedCase{"nul_in_settings_line", OFFLINE + std::string("NoEq\0here\n", 10), "",
                   "Illegal line in INI file: NoEqhere", "results.txt"},
        // A NUL in a line of work makes it no work: what follows the NUL
        // would go unread.
        QuotedCase{"nul_in_test_line", OFFLINE, std::string("Test=9941\0,60,1", 15),
                   "Illegal line in INI file: Test=9941,60,1", "results.txt"},
        QuotedCase{"escape_in_work_line", OFFLINE, "Bar=\x1b[2J\x01", "Illegal line in INI file: Bar=[2J",
                   "results.txt"},
        // A line the worker refuses is quoted in its report to the log (a
        // NUL would make it no line of work at all).
        QuotedCase{"control_byte_in_refused_work_line", OFFLINE, "Test=1.5\x01x",
                   "Error: Work-to-do file contained bad LL assignment: Test=1.5x, n is not a whole number",
                   "quarr.log"}),
    [](const ::testing::TestParamInfo<QuotedCase>& i) { return std::string(i.param.name); });

}  // namespace
