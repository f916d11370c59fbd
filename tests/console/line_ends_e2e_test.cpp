// Settings and work files with the line ends other editors leave (lone CRs,
// a mix, Ctrl-Z bytes) through the executable: every line is read as one,
// and the rewrites the run makes keep every line that was read. A NUL or
// control byte inside a line that a report quotes neither cuts the report
// short of its line end nor reaches the screen or a file, and a report
// quotes a bounded part of a line however long the line is.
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
    const char* results = "results.txt";  // the results file's name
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
        for (const char* name : {c.results, "quarr.log", "local.ini"}) std::remove(path(name).c_str());
        write_file(path("quarr.ini"), c.quarr_ini);
        write_file(path("worktodo.ini"), c.first_work_line + "\nTest=9949,60,1\n");
        std::string out;
        ASSERT_EQ(run(screen ? std::vector<std::string>{"-d"} : std::vector<std::string>{}, &out, 120), 0) << out;
        const std::string results = read_text(path(c.results));
        EXPECT_TRUE(has_line_starting(results, M9949)) << results;
        if (screen) {
            EXPECT_TRUE(has_line(out, c.report)) << out;
            EXPECT_TRUE(has_line(out, "Starting primality test of M9949")) << out;
            EXPECT_FALSE(has_unprintable(out)) << out;
        } else {
            const std::string filed = read_file(path(c.file));
            EXPECT_TRUE(has_line(read_text(path(c.file)), c.report)) << filed;
            EXPECT_FALSE(has_unprintable(filed)) << filed;
            EXPECT_EQ(filed.back(), '\n') << filed;
        }
        EXPECT_FALSE(has_unprintable(read_file(path(c.results)))) << results;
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
        // A CSI raw and UTF-8-encoded, 0xFF and a lone lead byte: the C1
        // control goes, each byte that is no UTF-8 shows as U+FFFD.
        QuotedCase{"c1_and_no_utf8_in_work_line", OFFLINE, "Bar=Hi\x9b" "2J\xc2\x9b" "31mX\xff\xc3",
                   "Illegal line in INI file: Bar=Hi\xef\xbf\xbd" "2J31mX\xef\xbf\xbd\xef\xbf\xbd",
                   "results.txt"},
        // A line the worker refuses is quoted in its report to the log (a
        // NUL would make it no line of work at all).
        QuotedCase{"control_byte_in_refused_work_line", OFFLINE, "Test=1.5\x01x",
                   "Error: Work-to-do file contained bad LL assignment: Test=1.5x, n is not a whole number",
                   "quarr.log"},
        // The name of the results file, set in quarr.ini, in the notice of
        // a run that has no more work.
        QuotedCase{"escape_in_results_name", OFFLINE + "results.txt=res\x1b[2Jult.txt\n", "",
                   "Please send the file res[2Jult.txt to the Orbax maintainers (maintainers@orbax.org).",
                   "res\x1b[2Jult.txt", "res\x1b[2Jult.txt"}),
    [](const ::testing::TestParamInfo<QuotedCase>& i) { return std::string(i.param.name); });

// How much a report that quotes a line may take: its own words, the quote
// of at most 200 bytes and the note that the quote is cut.
constexpr size_t REPORT_BOUND = 512;

struct LongQuoteCase {
    const char* name;
    std::string quarr_ini;
    std::string line;               // the work file's one line
    std::vector<std::string> args;  // of each start
    int starts;
    std::string log_before;         // quarr.log's bytes at the first start
    uint32_t log_limit;             // MaxLogFileSize
    std::string report;             // the line of the report, the quote cut
    const char* file;               // where the report goes
    bool stays;                     // an illegal line stays, a refused one goes
};

void PrintTo(const LongQuoteCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongQuotes : public TempFolder, public ::testing::WithParamInterface<LongQuoteCase> {};

// At each start the file that takes the report grows by that report and
// the few lines of a run without work, not by the line; the screen and
// the log alike; the log stays within its limit but for one bounded entry.
// The line itself loses nothing.
TEST_P(LongQuotes, TheReportQuotesABoundedPart)
{
    const LongQuoteCase& c = GetParam();
    write_file(path("quarr.ini"), c.quarr_ini);
    write_file(path("worktodo.ini"), c.line + "\n");
    if (!c.log_before.empty()) write_file(path("quarr.log"), c.log_before);
    for (int start = 1; start <= c.starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const size_t before = read_file(path(c.file)).size();
        std::string out;
        ASSERT_EQ(run(c.args, &out, 120), 0) << out.substr(0, 2000);
        const std::string filed = read_file(path(c.file));
        EXPECT_LE(filed.size() - before, 4 * REPORT_BOUND) << filed.substr(0, 2000);
        EXPECT_LE(out.size(), 4 * REPORT_BOUND) << out.substr(0, 2000);
        EXPECT_LE(read_file(path("quarr.log")).size(), c.log_limit + REPORT_BOUND);
        // Reported once at each start while the line is there.
        EXPECT_EQ(count_of(read_text(path(c.file)), c.report + "\n"), c.stays ? start : 1)
            << read_text(path(c.file)).substr(0, 2000);
        if (start == 1 && std::find(c.args.begin(), c.args.end(), "-d") != c.args.end()) {
            EXPECT_TRUE(has_line(out, c.report)) << out.substr(0, 2000);
        }
        EXPECT_EQ(read_text(path("worktodo.ini")), c.stays ? c.line + "\n" : "");
    }
}

const std::string REFUSED_3MB = "Test=4003,60,1" + std::string(3000000, 'x');
const std::string REFUSED_REPORT = "Error: Work-to-do file contained bad LL assignment: " +
                                   REFUSED_3MB.substr(0, 200) +
                                   "... (cut, 3000014 bytes in all), the P-1 mark is not a whole number";

INSTANTIATE_TEST_SUITE_P(
    Lines, LongQuotes,
    ::testing::Values(
        // Reported by the store as it reads the file (no '=').
        LongQuoteCase{"illegal_1mb_line", OFFLINE, std::string(1048576, 'X'), {}, 3, "", 2000000,
                      "Illegal line in INI file: " + std::string(200, 'X') + "... (cut, 1048576 bytes in all)",
                      "results.txt", true},
        // Reported by the work file's reader (an unknown keyword).
        LongQuoteCase{"illegal_1mb_line_with_equals", OFFLINE, "Bar=" + std::string(1048576, 'y'), {}, 3, "",
                      2000000,
                      "Illegal line in INI file: Bar=" + std::string(196, 'y') + "... (cut, 1048580 bytes in all)",
                      "results.txt", true},
        LongQuoteCase{"refused_3mb_line", OFFLINE, REFUSED_3MB, {"-d"}, 1, "", 2000000, REFUSED_REPORT,
                      "quarr.log", false},
        // A log one byte short of its limit takes one bounded entry more.
        LongQuoteCase{"refused_3mb_line_at_the_log_limit", OFFLINE + "MaxLogFileSize=2000\n", REFUSED_3MB, {"-d"},
                      1, std::string(1999, 'l'), 2000, REFUSED_REPORT, "quarr.log", false}),
    [](const ::testing::TestParamInfo<LongQuoteCase>& i) { return std::string(i.param.name); });

}  // namespace
