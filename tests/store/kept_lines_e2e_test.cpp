// A finish kept across a stop names the very lines it removed or changed,
// through the executable: lines that the user adds or moves meanwhile are
// work, a note whose line is gone goes (one whose file is away stays), every
// change of the finish is kept, and an entry kept as finished ends its save
// files as its finish does.
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "store/work_disk_folder.h"

namespace {

// A millisecond's pause per Lucas-Lehmer iteration leaves time to act
// mid-test; no server is asked, so the worker ends when the work does.
const std::string SETTINGS = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=100\nThrottle=1\n";
constexpr const char* TOLD = "cannot be rewritten without it (";
constexpr const char* KEPT = "the entry is kept as finished";

std::string without_line(const std::string& text, const std::string& line)
{
    std::string out = text;
    const size_t at = out.find(line + "\n");
    if (at != std::string::npos) out.erase(at, line.size() + 1);
    return out;
}

class KeptLines : public WorkDiskFolder {
protected:
    void TearDown() override
    {
        std::string why;
        set_immutable(work, false, &why);
        WorkDiskFolder::TearDown();
    }
    // worktodo.ini in its own small tmpfs, for a disk that is full.
    void on_small_disk()
    {
        WorkDiskFolder::on_small_disk();
        settings += "worktodo.ini=disk/worktodo.ini\n";
    }
    void can_make_immutable()
    {
        std::string why;
        write_file(work, "");
        if (!set_immutable(work, true, &why)) GTEST_SKIP() << why;
        set_immutable(work, false, &why);
    }
    // Runs the first entry of lines until its finish is kept: on a full disk
    // by a mark in worktodo.ini, else with worktodo.ini made immutable once
    // midway shows, which leaves a note in local.ini. Then a stop in the
    // wait, and the fault is undone.
    void keep_first_finish(const std::string& lines, const std::string& midway, bool full_disk)
    {
        write_file(path("quarr.ini"), settings);
        write_file(work, lines);
        std::string why;
        if (full_disk) {
            ASSERT_TRUE(disk.fill());
        }
        Child c;
        c.start(dir, {"-d"}, "kept.txt");
        if (!full_disk) {
            ASSERT_TRUE(wait_for([&] { return c.output().find(midway) != std::string::npos; }, 120)) << c.output();
            // Held still while the flag is set, so the finish cannot slip
            // in before it.
            c.signal(SIGSTOP);
            ASSERT_TRUE(set_immutable(work, true, &why)) << why;
            c.signal(SIGCONT);
        }
        ASSERT_TRUE(wait_for([&] { return c.output().find(TOLD) != std::string::npos; }, 300)) << c.output();
        c.signal(SIGTERM);
        ASSERT_EQ(c.wait(60), 0) << c.output();
        EXPECT_NE(c.output().find(KEPT), std::string::npos) << c.output();
        if (full_disk)
            disk.free_space();
        else
            ASSERT_TRUE(set_immutable(work, false, &why)) << why;
        kept_output = c.output();
    }
    // The worker run to its end.
    std::string run_to_end(const std::vector<std::string>& args = {"-d"})
    {
        std::string out;
        EXPECT_EQ(run(args, &out, 300), 0) << out;
        return out;
    }

    std::string settings = SETTINGS;
    std::string kept_output;
};

// ---- Lines added while the worker runs ----------------------------------

struct AddedCase {
    const char* name;
    const char* work;   // a finished line kept already, and work after it
    const char* local;  // local.ini
    bool stop;          // a stop comes instead of the finish
};
void PrintTo(const AddedCase& c, std::ostream* os) { *os << c.name; }

const AddedCase ADDED_CASES[] = {
    {"mark", "#est=1061,60,1\nTest=3001,60,1\n", "", false},
    {"note", "Test=1061,60,1\nTest=3001,60,1\n", "FinishedWork=14,Test=1061,60,1\n", false},
    // As the previous version of the program noted it: by number.
    {"number_note", "Test=1061,60,1\nTest=3001,60,1\n", "FinishedWork=1,2,1061,-1,1,0\n", false},
    {"number_note_then_stop", "Test=1061,60,1\nTest=3001,60,1\n", "FinishedWork=1,2,1061,-1,1,0\n", true},
    {"mark_then_stop", "#est=1061,60,1\nTest=3001,60,1\n", "", true},
};

class AddedLines : public KeptLines, public ::testing::WithParamInterface<AddedCase> {};

TEST_P(AddedLines, AreWorkAfterAKeptFinish)
{
    const AddedCase& c = GetParam();
    write_file(path("quarr.ini"), settings);
    write_file(path("local.ini"), c.local);
    write_file(work, c.work);
    Child w;
    w.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return w.output().find("Iteration: 200 / 3001") != std::string::npos; }, 120))
        << w.output();
    // As users add work while the worker runs.
    write_file(work, read_text(work) + "Test=1069,60,1\n");
    if (c.stop) {
        w.signal(SIGTERM);
        ASSERT_EQ(w.wait(60), 0) << w.output();
        EXPECT_EQ(read_text(work).find("Test=1061"), std::string::npos) << read_text(work);
        EXPECT_NE(read_text(work).find("Test=3001,60,1\n"), std::string::npos) << read_text(work);
        EXPECT_NE(read_text(work).find("Test=1069,60,1\n"), std::string::npos) << read_text(work);
        return;
    }
    ASSERT_EQ(w.wait(300), 0) << w.output();
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, "M1061 is"), 0) << results;
    EXPECT_EQ(count_of(results, "M3001 is not prime"), 1) << results;
    EXPECT_EQ(count_of(results, "M1069 is not prime"), 1) << results;
    EXPECT_EQ(read_text(work), "");
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "");
}

INSTANTIATE_TEST_SUITE_P(Work, AddedLines, ::testing::ValuesIn(ADDED_CASES),
                         [](const ::testing::TestParamInfo<AddedCase>& i) { return std::string(i.param.name); });

// ---- A start while worktodo.ini is away ------------------------------------

struct AwayCase {
    const char* name;
    const char* note;  // local.ini's FinishedWork
};
void PrintTo(const AwayCase& c, std::ostream* os) { *os << c.name; }

const AwayCase AWAY_CASES[] = {
    {"note", "14,Test=1061,60,1"},
    {"number_note", "1,2,1061,-1,1,0"},
};

class AwayAtAStart : public KeptLines, public ::testing::WithParamInterface<AwayCase> {};

// A worker started while worktodo.ini is moved aside finds no work and
// drops no note; the next start, with the file back, applies it.
TEST_P(AwayAtAStart, DropsNoNote)
{
    const AwayCase& c = GetParam();
    write_file(path("quarr.ini"), settings);
    write_file(path("local.ini"), std::string("FinishedWork=") + c.note + "\n");
    std::string out = run_to_end();
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), c.note) << out;
    write_file(work, "Test=1061,60,1\nTest=1063,60,1\n");
    out = run_to_end();
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, "M1061 is"), 0) << results << out;
    EXPECT_EQ(count_of(results, "M1063 is not prime"), 1) << results << out;
    EXPECT_EQ(read_text(work), "") << out;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "") << out;
}

INSTANTIATE_TEST_SUITE_P(Work, AwayAtAStart, ::testing::ValuesIn(AWAY_CASES),
                         [](const ::testing::TestParamInfo<AwayCase>& i) { return std::string(i.param.name); });

// ---- The user's edits after a kept finish ---------------------------------

struct Count {
    const char* text;
    int times;
};

struct EditCase {
    const char* name;
    bool full_disk;      // kept by a mark, else by a note
    const char* work;    // the first entry finishes and is kept
    const char* midway;  // output that shows the first entry runs
    // What the user makes of worktodo.ini after the stop.
    std::string (*edit)(const std::string& work);
    const char* run_switch;              // the next start: "-d" or "-s"
    const char* work_after;              // worktodo.ini after it
    std::vector<Count> results;          // in results.txt after it
    const char* log_has;                 // in quarr.log after it ("" none)
    const char* file_gone;               // a save file the kept finish ends ("" none)
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

std::string append_double_check(const std::string& w) { return w + "DoubleCheck=3001,60,1\n"; }
std::string move_finished_down(const std::string& w)
{
    return without_line(w, "Pminus1=1,2,86243,-1,20000,400000") + "Pminus1=1,2,86243,-1,20000,400000\n";
}
std::string fewer_curves(const std::string& w)
{
    return without_line(w, "ECM2=1,2,1277,-1,50000,50000000,2") + "ECM2=1,2,1277,-1,50000,5000000,1\n";
}
std::string other_work(const std::string& w) { return without_line(w, "Test=3001,60,1") + "Test=1063,60,1\n"; }
std::string no_edit(const std::string& w) { return w; }
// As an editor that trims the blanks at the ends of lines.
std::string trim_blanks(const std::string& w)
{
    std::string out;
    for (const std::string& line : result_lines(w)) out += line.substr(0, line.find_last_not_of(" \t") + 1) + "\n";
    return out;
}
std::string retype_key(const std::string& w) { return without_line(w, "Test=3001,60,1") + "TEST=3001,60,1\n"; }

const EditCase EDIT_CASES[] = {
    {"double_check_added", false, "Test=3001,60,1\n", "Iteration: 200 / 3001", append_double_check, "-d", "",
     {{"M3001 is not prime", 2}}, "", "p0003001"},
    {"lines_swapped", false, "Pminus1=1,2,86243,-1,20000,400000\nPminus1=1,2,86243,-1,40000,800000\n",
     "M86243 stage 1 complete", move_finished_down, "-d", "",
     {{"M86243 completed P-1, B1=20000", 1}, {"M86243 completed P-1, B1=40000", 1}}, "", ""},
    // The curves run are not drawn again: the line after draws its own.
    {"fewer_curves", false, "ECM2=1,2,1277,-1,50000,50000000,2\n", "curve #2 with", fewer_curves, "-d", "",
     {{"M1277 completed 2 ECM curves", 1}, {"M1277 completed 1 ECM curves, B1=50000, B2=5000000", 1}}, "",
     "e0001277"},
    {"line_gone", false, "Test=3001,60,1\n", "Iteration: 200 / 3001", other_work, "-d", "",
     {{"M3001 is not prime", 1}, {"M1063 is not prime", 1}}, "is no longer in it", "p0003001"},
    // The kept finish names the line by the work it says: an editor's
    // trimmed blanks and a key typed in another case are the same line.
    {"blanks_trimmed", false, "Test=3001,60,1  \t\n", "Iteration: 200 / 3001", trim_blanks, "-d", "",
     {{"M3001 is not prime", 1}}, "", "p0003001"},
    {"key_retyped", false, "Test=3001,60,1\n", "Iteration: 200 / 3001", retype_key, "-d", "",
     {{"M3001 is not prime", 1}}, "", "p0003001"},
    {"status_report", false, "Test=3001,60,1\n", "Iteration: 200 / 3001", append_double_check, "-s",
     "DoubleCheck=3001,60,1\n", {{"M3001 is not prime", 1}}, "", ""},
    // A prime's other lines go with its test: both are kept.
    {"prime_note", false, "Test=2203,60,1\nECM2=1,2,2203,-1,1000,100000,1\n", "Iteration: 200 / 2203", no_edit,
     "-d", "", {{"M2203 is prime!", 1}, {"ECM curves", 0}}, "", "p0002203"},
    // A line after them, so the rewrite needs a page that the disk lacks.
    {"prime_mark", true, "Test=2203,60,1\nECM2=1,2,2203,-1,1000,100000,1\nTest=1063,60,1\n", "", no_edit, "-d", "",
     {{"M2203 is prime!", 1}, {"ECM curves", 0}, {"M1063 is not prime", 1}}, "", "p0002203"},
};

class EditedAfterKeeping : public KeptLines, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditedAfterKeeping, ChangesOnlyTheFinishedLines)
{
    const EditCase& c = GetParam();
    if (c.full_disk) on_small_disk();
    else can_make_immutable();
    if (HasFatalFailure() || IsSkipped()) return;
    keep_first_finish(c.work, c.midway, c.full_disk);
    if (HasFatalFailure()) return;
    if (*c.file_gone) {
        EXPECT_FALSE(file_exists(path(c.file_gone))) << c.file_gone;
    }
    write_file(work, c.edit(read_text(work)));

    const std::string out = run_to_end({c.run_switch});
    EXPECT_EQ(read_text(work), c.work_after) << out;
    const std::string results = read_text(path("results.txt"));
    for (const Count& n : c.results) EXPECT_EQ(count_of(results, n.text), n.times) << n.text << "\n" << results;
    if (*c.log_has) {
        EXPECT_NE(read_text(path("quarr.log")).find(c.log_has), std::string::npos) << read_text(path("quarr.log"));
    }
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "");
    // The curves drawn before the stop are not drawn again.
    const std::string s = "with s=";
    for (size_t at = kept_output.find(s); at != std::string::npos; at = kept_output.find(s, at + 1)) {
        const std::string sigma = kept_output.substr(at, kept_output.find(',', at) - at);
        EXPECT_EQ(out.find(sigma), std::string::npos) << sigma;
    }
}

INSTANTIATE_TEST_SUITE_P(Work, EditedAfterKeeping, ::testing::ValuesIn(EDIT_CASES),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

}  // namespace
