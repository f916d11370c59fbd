// Text at the program's doors, through the executable: settings and work
// files saved as UTF-16 are named and left byte for byte as they are, with
// the start refused; file names set in quarr.ini that carry terminal
// escapes reach the screen and quarr.log only in their printable form; a
// broadcast file longer than is shown is cut on a whole character.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

const std::string OFFLINE = "UseKestrova=0\nUserID=tester\nSkipTrialFactoring=1\n";

// The text as an editor's "Unicode" saves it: UTF-16 with its mark, each
// line ended by CR LF. Only ASCII is needed here.
std::string utf16(const std::string& text, bool big_endian = false)
{
    std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (char ch : text) {
        std::string unit = {ch, '\0'};
        if (big_endian) std::swap(unit[0], unit[1]);
        if (ch == '\n') out += big_endian ? std::string("\0\r", 2) : std::string("\r\0", 2);
        out += unit;
    }
    return out;
}

struct Utf16Case {
    const char* name;
    std::string file;  // the file saved as UTF-16
    std::string said;  // the start's message
    bool big_endian = false;
};
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16File : public TempFolder, public ::testing::WithParamInterface<Utf16Case> {};

// The worker starts in a folder where one file holds its settings or work
// as UTF-16. The start is refused with status 1 and the file named; the
// file stays byte for byte as the editor saved it, no work runs, the
// first-run dialog does not come up and the server hears nothing.
TEST_P(Utf16File, IsNamedAndLeftAsItIs)
{
    const Utf16Case& c = GetParam();
    FakeServer server;
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("local.ini"), "ComputerID=pc1\nCPUHours=12\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("worktodo.ini"), "Test=1061,60,1\n");
    const std::string saved = utf16(read_text(path(c.file)), c.big_endian);
    write_file(path(c.file), saved);

    std::string out;
    EXPECT_EQ(run({}, &out, 60), 1) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("Join Orbax"), std::string::npos) << out;
    EXPECT_EQ(out.find("Illegal line"), std::string::npos) << out;
    EXPECT_TRUE(read_file(path(c.file)) == saved) << c.file << " was rewritten";
    EXPECT_FALSE(file_exists(path("results.txt"))) << read_file(path("results.txt"));
    EXPECT_EQ(server.count(), 0u) << server.requests().front().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Text, Utf16File,
    ::testing::Values(
        Utf16Case{"local_ini", "local.ini",
                  "local.ini cannot be read: It is saved as UTF-16; save it as UTF-8. quarrion does not start.\n"},
        Utf16Case{"quarr_ini", "quarr.ini",
                  "quarr.ini cannot be read: It is saved as UTF-16; save it as UTF-8. quarrion does not start.\n"},
        Utf16Case{"quarr_ini_big_endian", "quarr.ini",
                  "quarr.ini cannot be read: It is saved as UTF-16; save it as UTF-8. quarrion does not start.\n",
                  true},
        Utf16Case{"worktodo_ini", "worktodo.ini",
                  "worktodo.ini cannot be read: It is saved as UTF-16; save it as UTF-8. The worker does not "
                  "start.\n"}),
    [](const ::testing::TestParamInfo<Utf16Case>& i) { return std::string(i.param.name); });

// A name that would retitle the terminal, ring its bell and turn it red.
const std::string ESCAPED = "/nonexistent/\x1b]0;PWNED\x07\x1b[31m/x";
const std::string SHOWN = "/nonexistent/]0;PWNED[31m/x";

struct EscapedNameCase {
    const char* name;
    const char* key;                // the quarr.ini key that names the file
    std::vector<std::string> args;  // none: the worker; -c: one contact
    int status;
    std::string said;  // what names the file, as the screen shows it
    bool logged;       // quarr.log holds the message too
};
void PrintTo(const EscapedNameCase& c, std::ostream* os) { *os << c.name; }

class EscapedFileName : public TempFolder, public ::testing::WithParamInterface<EscapedNameCase> {};

// The file cannot be written; the message that names it shows the name
// printable, and neither the screen nor quarr.log holds a control byte but
// the line ends.
TEST_P(EscapedFileName, IsShownAndLoggedPrintable)
{
    const EscapedNameCase& c = GetParam();
    FakeServer server;
    write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n" +
                                      std::string(c.key) + "=" + ESCAPED + "\n");
    write_file(path("local.ini"), "ComputerID=pc1\n");
    write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
    write_file(path("worktodo.ini"), "Test=1061,60,1\n");

    std::string out;
    EXPECT_EQ(run(c.args, &out, 60), c.status) << out;
    EXPECT_FALSE(has_unprintable(out)) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    const std::string log = file_exists(path("quarr.log")) ? read_file(path("quarr.log")) : "";
    EXPECT_FALSE(has_unprintable(log)) << log;
    if (c.logged) {
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Text, EscapedFileName,
    ::testing::Values(
        EscapedNameCase{"results_txt", "results.txt", {}, 1, SHOWN + " cannot be written: ", false},
        EscapedNameCase{"worktodo_ini", "worktodo.ini", {}, 1, SHOWN + " cannot be written: ", false},
        EscapedNameCase{"quarr_spl", "quarr.spl", {"-c"}, 1, "Cannot write to spool file " + SHOWN + " (", true}),
    [](const ::testing::TestParamInfo<EscapedNameCase>& i) { return std::string(i.param.name); });

using BroadcastFile = TempFolder;

// The broadcast file is shown to its first 1023 bytes at every start and
// kept; where byte 1023 falls inside an accent, the accent is left out
// whole, not shown as a replacement character.
TEST_F(BroadcastFile, LongerThanShownIsCutOnAWholeCharacter)
{
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
    write_file(path("quarr.ini"), OFFLINE);
    write_file(path("bcastmsg"), accents + "\r\n");

    std::string out;
    ASSERT_EQ(run({"-s"}, &out, 60), 0) << out;
    const std::string head = "Important Message from Kestrova Server:\n" + accents.substr(0, 1022);
    ASSERT_NE(out.find(head), std::string::npos) << out;
    EXPECT_EQ(out.find("\xef\xbf\xbd"), std::string::npos) << out;
    // 511 accents, no more.
    EXPECT_NE(out.compare(out.find(head) + head.size(), 2, "\xc3\xa9"), 0) << out;
    EXPECT_EQ(read_file(path("bcastmsg")), accents + "\r\n");
}

}  // namespace
