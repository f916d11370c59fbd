// Finished work on a disk full to the last page, through the executable: a
// result the results file cannot take keeps its entry and its save files,
// and the run stops saying so; once space is freed, the next run writes
// every result exactly as a run with space does, and no line is torn. The
// spool gets a result only once the results file has it.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

constexpr long DISK_BYTES = 512 * 1024;
// The earlier results fill their page but for a few bytes: an append that
// only partly fits would leave the bytes that did.
constexpr size_t SEED_BYTES = 4096 - 10;
constexpr const char* UNSTORED = "Cannot store the result (results.txt or quarr.spl cannot be written";

// A small Lucas-Lehmer test and the save files of a whole run of it,
// written at iterations 10000 and 20000.
constexpr uint32_t LL_P = 20011;
struct LlSaves {
    std::string at_10000, at_20000;
};

const LlSaves& ll_saves()
{
    static LlSaves saves;
    if (!saves.at_20000.empty()) return saves;
    std::string dir;
    if (!make_temp_dir("full_disk_ll", &dir)) return saves;
    write_file(dir + "/quarr.ini", "UseKestrova=0\nSkipTrialFactoring=1\nInterimFiles=10000\n");
    write_file(dir + "/worktodo.ini", "Test=20011,60,1\n");
    Child c;
    c.start(dir, {"-d"});
    if (c.wait(120) == 0) {
        saves.at_10000 = read_file(dir + "/p0020011.001");
        saves.at_20000 = read_file(dir + "/p0020011.002");
    }
    remove_temp_dir(dir);
    return saves;
}

struct SaveFile {
    const char* name;
    std::string (*bytes)();
};

struct Case {
    const char* name;
    const char* work;
    const char* ini;  // more quarr.ini lines
    std::string (*result)();  // what the result line of a run with space begins with
    std::vector<SaveFile> saves;
    std::vector<const char*> gone_at_end;  // save files the finished work deletes
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string ll_newest() { return ll_saves().at_20000; }
std::string ll_older() { return ll_saves().at_10000; }
// The result line of the test with GMP's residue.
std::string ll_result() { return "M20011 is not prime. Res64: " + res64_text(gmp_ll_value(LL_P)) + "."; }

const Case CASES[] = {
    {"test_resumed", "Test=20011,60,1", "SkipTrialFactoring=1\n", ll_result, {{"p0020011", ll_newest}}, {"p0020011"}},
    {"test_resumed_with_backup",
     "Test=20011,60,1",
     "SkipTrialFactoring=1\nTwoBackupFiles=1\n",
     ll_result,
     {{"p0020011", ll_newest}, {"q0020011", ll_older}},
     {"p0020011", "q0020011"}},
    {"trial_factoring", "Factor=700001,39", "", [] { return std::string("M700001 no factor to 2^40, "); }, {}, {}},
    {"pminus1",
     "Pminus1=1,2,86243,-1,2000,40000",
     "",
     [] { return std::string("M86243 completed P-1, B1=2000, B2=40000, "); },
     {},
     {}},
    {"ecm",
     "ECM2=1,2,1277,-1,2000,20000,2",
     "",
     [] { return std::string("M1277 completed 2 ECM curves, B1=2000, B2=20000"); },
     {},
     {}},
};

// A date line as the program writes it: "[Mon Dec 28 08:19:48 2026]".
bool is_date_line(const std::string& line)
{
    if (line.size() != 26 || line[0] != '[' || line[25] != ']') return false;
    for (size_t i : {size_t(14), size_t(17)})
        if (line[i] != ':') return false;
    return true;
}

// Earlier results of whole lines, SEED_BYTES long as on disk.
std::string seed_results()
{
    std::string s;
    for (unsigned i = 0; s.size() + 40 < SEED_BYTES; ++i) s += "M" + std::to_string(11 + i) + " earlier line\r\n";
    s += std::string(SEED_BYTES - s.size() - 2, 'x') + "\r\n";
    return s;
}

// The same as read back.
std::string seed_text()
{
    std::string t;
    for (char ch : seed_results())
        if (ch != '\r') t += ch;
    return t;
}

class FullDisk : public TempFolder, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(mkdir(path("ref").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(path("disk"), DISK_BYTES, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        disk.unmount();
        TempFolder::TearDown();
    }

    // The work, its settings and save files and the earlier results in sub.
    void prepare(const std::string& sub)
    {
        const Case& c = GetParam();
        // A start that cannot store its Pid in local.ini does not run: that
        // file lives off the full disk.
        if (sub == "disk") {
            write_file(path("local.ini"), "");
            ASSERT_EQ(symlink(path("local.ini").c_str(), path("disk/local.ini").c_str()), 0);
        }
        write_file(path(sub + "/quarr.ini"), std::string("UseKestrova=0\n") + c.ini);
        write_file(path(sub + "/worktodo.ini"), std::string(c.work) + "\n");
        write_file(path(sub + "/results.txt"), seed_results());
        for (const SaveFile& s : c.saves) {
            const std::string bytes = s.bytes();
            ASSERT_FALSE(bytes.empty()) << "no save file of the test of M20011";
            write_file(path(sub + "/" + s.name), bytes);
        }
    }

    // Runs the program in sub to its end, its output kept outside the disk.
    std::string run_in(const std::string& sub, const std::string& out_name)
    {
        Child c;
        c.start(path(sub), {"-d"}, "../" + out_name);
        EXPECT_EQ(c.wait(120), 0) << c.output();
        return c.output();
    }

    SmallDisk disk;
};

TEST_P(FullDisk, ResultIsKeptUntilItCanBeWritten)
{
    const Case& c = GetParam();
    prepare("ref");
    run_in("ref", "ref.txt");
    const std::vector<std::string> want = result_lines(read_text(path("ref/results.txt")));
    ASSERT_EQ(want.size(), result_lines(seed_text()).size() + 1);
    ASSERT_EQ(want.back().rfind(c.result(), 0), 0u) << want.back();
    ASSERT_EQ(read_text(path("ref/worktodo.ini")), "");

    prepare("disk");
    ASSERT_TRUE(disk.fill());
    const std::string full = run_in("disk", "full.txt");
    EXPECT_NE(full.find(UNSTORED), std::string::npos) << full;
    const std::string kept = read_file(path("disk/results.txt"));
    EXPECT_TRUE(kept == seed_results()) << "the results file changed on a full disk; it ends in "
                                        << kept.substr(kept.size() < 40 ? 0 : kept.size() - 40);
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), std::string(c.work) + "\n");
    for (const SaveFile& s : c.saves)
        EXPECT_TRUE(read_file(path("disk/") + s.name) == s.bytes()) << s.name << " is not kept";

    disk.free_space();
    const std::string again = run_in("disk", "again.txt");
    EXPECT_EQ(again.find(UNSTORED), std::string::npos) << again;
    const std::string results = read_text(path("disk/results.txt"));
    const std::vector<std::string> got = result_lines(results);
    EXPECT_EQ(got, want) << "last result line: " << (got.empty() ? "" : got.back());
    // Between the result lines only whole date lines, and the last line ends.
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), '\n') << "the results file ends in a torn line";
    for (size_t at = 0, end; (end = results.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = results.substr(at, end - at);
        if (!line.empty() && line[0] == '[') {
            EXPECT_TRUE(is_date_line(line)) << "torn date line: " << line;
        }
    }
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), "");
    for (const char* name : c.gone_at_end) EXPECT_FALSE(file_exists(path("disk/") + name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Work, FullDisk, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Offline settings that still queue results in the spool.
const std::string SPOOLING = "UseKestrova=1\nManualComm=1\nUserID=tester\nSkipTrialFactoring=1\n";

// results.txt lacks room, a link to a file on a full disk: a directory in
// its place would stop the worker at its start, before any work.
class SpoolRun : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(path("disk"), DISK_BYTES, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        disk.unmount();
        TempFolder::TearDown();
    }
    SmallDisk disk;
};

// The server must not have a result the user's results file lacks: while
// results.txt cannot be written nothing of the result is queued, and the
// entry and its save file stay; afterwards both files get it.
TEST_F(SpoolRun, ResultIsQueuedOnlyOnceTheResultsFileHasIt)
{
    const std::string save = ll_newest();
    ASSERT_FALSE(save.empty());
    write_file(path("quarr.ini"), SPOOLING);
    write_file(path("worktodo.ini"), "Test=20011,60,1\n");
    write_file(path("p0020011"), save);
    write_file(path("disk/results.txt"), seed_results());
    ASSERT_EQ(symlink(path("disk/results.txt").c_str(), path("results.txt").c_str()), 0);
    ASSERT_TRUE(disk.fill());
    std::string out;
    EXPECT_EQ(run({"-d"}, &out, 120), 0) << out;
    EXPECT_NE(out.find(UNSTORED), std::string::npos) << out;
    const std::string residue = res64_text(gmp_ll_value(LL_P));
    EXPECT_EQ(read_file(path("quarr.spl")).find(residue), std::string::npos) << "queued without results.txt";
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=20011,60,1\n");
    EXPECT_TRUE(read_file(path("p0020011")) == save);

    disk.free_space();
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, 120)) << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(30), 0);
    EXPECT_NE(read_text(path("results.txt")).find("UID: tester, " + ll_result()),
              std::string::npos)
        << read_text(path("results.txt"));
    // Its result record and its text line.
    EXPECT_EQ(count_of(read_file(path("quarr.spl")), residue), 2);
    EXPECT_FALSE(file_exists(path("p0020011")));
}

}  // namespace
