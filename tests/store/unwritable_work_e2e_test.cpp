// Assignments and give-backs while worktodo.ini cannot be rewritten (made
// immutable), through the executable and the loopback server. An exponent
// is this computer's from its assignment until the server takes its
// give-back, and all that while its line must be in worktodo.ini on disk:
// a completion date goes only for a stored line, an exponent whose line
// cannot be stored is given back, and a give-back goes only once its line's
// removal is written. Whatever fails is said on the screen, and a contact
// of -c then ends with status 1.
#include <csignal>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// Prime exponents, in the order the server assigns them.
const std::string FIRST = "20000047";
const std::string SECOND = "20000059";

// Lines as the program writes the assignments of 66.5 bits (P-1 done).
std::string line_of(const std::string& exponent) { return "Test=" + exponent + ",66,1"; }

// What the server saw, by exponent: the dates it took and the give-backs it
// took (answered 0); assigned, the exponents its get-assignment replies
// handed out.
struct Seen {
    std::set<std::string> assigned, dated, given_back, refused_give_backs;
};

Seen seen_by(FakeServer& server, const std::vector<std::string>& assignments, int refused_ar = 0)
{
    Seen s;
    size_t ga = 0;
    int ar = 0;
    for (const FakeRequest& r : server.requests()) {
        if (r.name == "ga" && ga < assignments.size()) s.assigned.insert(assignments[ga++]);
        if (r.name == "cd" && r.fields.size() > 9) s.dated.insert(r.fields[9]);
        if (r.name == "ar" && r.fields.size() > 10 && r.fields[10] == "4")
            (ar++ < refused_ar ? s.refused_give_backs : s.given_back).insert(r.fields[9]);
    }
    return s;
}

// The exponents of worktodo.ini's lines.
std::set<std::string> exponents_in(const std::string& work_text)
{
    std::set<std::string> out;
    for (const std::string& line : result_lines(work_text)) {
        const size_t eq = line.find('='), comma = line.find(',');
        if (eq != std::string::npos) out.insert(line.substr(eq + 1, comma - eq - 1));
    }
    return out;
}

// Every exponent assigned or dated is either in the file or given back,
// never both; a date went only for an exponent the file holds.
void expect_each_exponent_kept_or_given_back(const Seen& s, const std::string& work_text, const std::string& context)
{
    const std::set<std::string> in_file = exponents_in(work_text);
    std::set<std::string> owned = s.assigned;
    owned.insert(s.dated.begin(), s.dated.end());
    for (const std::string& e : owned)
        EXPECT_TRUE(in_file.count(e) + s.given_back.count(e) == 1)
            << e << ": in worktodo.ini " << in_file.count(e) << ", given back " << s.given_back.count(e) << "\n"
            << context;
    for (const std::string& e : s.dated)
        EXPECT_TRUE(in_file.count(e)) << "a date went for " << e << ", which worktodo.ini lacks\n" << context;
}

// worktodo.ini made immutable and back; always writable again at the end,
// so the folder can be removed.
class UnwritableWork : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        work = path("worktodo.ini");
        write_file(work, "");
        std::string why;
        if (!set_immutable(work, true, &why)) GTEST_SKIP() << why;
        set_immutable(work, false, &why);
    }
    void TearDown() override
    {
        std::string why;
        set_immutable(work, false, &why);
        TempFolder::TearDown();
    }
    void lock_work()
    {
        std::string why;
        ASSERT_TRUE(set_immutable(work, true, &why)) << why;
    }
    void unlock_work()
    {
        std::string why;
        ASSERT_TRUE(set_immutable(work, false, &why)) << why;
    }
    // A user of the server. The processor is set, so the estimates are the
    // same on every machine: each assignment is about 20 days of work.
    void online(const FakeServer& server, const std::string& extra_ini)
    {
        write_file(path("quarr.ini"),
                   "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n" + extra_ini);
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    }
    std::string work;
};

// ---- New assignments ----------------------------------------------------------------

enum class Locked { from_the_start, while_assigning, while_dating };

struct AssignCase {
    const char* name;
    bool worker;       // false: one contact of -c; true: the worker, stopped afterwards
    Locked locked;     // when worktodo.ini becomes immutable
    std::string said;  // on the screen of -c, in quarr.log of the worker (which shows nothing)
};
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class NewAssignments : public UnwritableWork, public ::testing::WithParamInterface<AssignCase> {};

// The queue is far from full (DaysOfWork=180) and takes two lines
// (MaxExponents=2). The server's replies to the request locked on are held
// back 1.5 s, and the file is made immutable meanwhile.
TEST_P(NewAssignments, AreStoredBeforeTheirDateOrGivenBack)
{
    const AssignCase& c = GetParam();
    FakeServer server;
    FakeReply first = fake_assignment(2, 20000047, "66.5");
    FakeReply date = fake_result(0);
    if (c.locked == Locked::while_assigning) first.delay_ms = 1500;
    if (c.locked == Locked::while_dating) date.delay_ms = 1500;
    server.push("ga", first);
    server.push("ga", fake_assignment(2, 20000059, "66.5"));
    server.push("cd", date);
    online(server, "MaxExponents=2\nDaysOfWork=180\n");
    if (c.locked == Locked::from_the_start) lock_work();

    Child child;
    child.start(dir, c.worker ? std::vector<std::string>{} : std::vector<std::string>{"-c"});
    if (c.locked != Locked::from_the_start) {
        const std::string held = c.locked == Locked::while_assigning ? "ga" : "cd";
        ASSERT_TRUE(wait_for([&] { return server.count() > 0 && server.names().back() == held; }, 60))
            << child.output();
        lock_work();
    }
    int status;
    if (c.worker) {
        // The contact is over once it has said what failed; then the
        // worker, busy with its test, is stopped.
        ASSERT_TRUE(wait_for([&] { return read_text(path("quarr.log")).find(c.said) != std::string::npos; }, 120))
            << child.output();
        child.signal(SIGINT);
        status = child.wait(60);
    } else {
        status = child.wait(60);
    }
    unlock_work();
    const std::string out = child.output();
    const std::string context = out + "\nasked: " + [&] {
        std::string names;
        for (const std::string& n : server.names()) names += n + " ";
        return names;
    }();
    EXPECT_NE(status, 0) << context;
    const std::string shown = c.worker ? read_text(path("quarr.log")) : out;
    // Said once, not once per channel.
    EXPECT_EQ(count_of(shown, c.said), 1) << shown << "\n" << context;
    expect_each_exponent_kept_or_given_back(seen_by(server, {FIRST, SECOND}), read_text(work), context);
}

const std::string CANNOT_STORE = "Cannot store the assignment of exponent ";

INSTANTIATE_TEST_SUITE_P(
    Server, NewAssignments,
    ::testing::Values(
        // Proven unwritable before any work is asked for: nothing assigned.
        AssignCase{"contact_once_file_immutable", false, Locked::from_the_start,
                   "Cannot write to file worktodo.ini.\n"},
        // The first assignment cannot be stored: it goes back, and its date
        // does not go.
        AssignCase{"contact_once_immutable_while_assigning", false, Locked::while_assigning,
                   CANNOT_STORE + FIRST + " in worktodo.ini (Operation not permitted): it is given back.\n"},
        // The first is stored before its date; the second cannot be.
        AssignCase{"contact_once_immutable_while_dating", false, Locked::while_dating,
                   CANNOT_STORE + SECOND + " in worktodo.ini (Operation not permitted): it is given back.\n"},
        AssignCase{"worker_immutable_while_assigning", true, Locked::while_assigning,
                   CANNOT_STORE + FIRST + " in worktodo.ini (Operation not permitted): it is given back.\n"},
        AssignCase{"worker_immutable_while_dating", true, Locked::while_dating,
                   CANNOT_STORE + SECOND + " in worktodo.ini (Operation not permitted): it is given back.\n"}),
    [](const ::testing::TestParamInfo<AssignCase>& i) { return std::string(i.param.name); });

// ---- Give-backs -----------------------------------------------------------------------

struct GiveBackCase {
    const char* name;
    std::string work;       // worktodo.ini, immutable throughout
    char spool_flags;       // the flag byte of quarr.spl (0: no spool)
    std::string extra_ini;  // more quarr.ini lines
    bool menu;              // Advanced/Unreserve Exponent of SECOND from the menu; else -c
    std::string kept;       // the exponent whose give-back is tried and refused
};
void PrintTo(const GiveBackCase& c, std::ostream* os) { *os << c.name; }

class GiveBacks : public UnwritableWork, public ::testing::WithParamInterface<GiveBackCase> {};

// A give-back whose line's removal cannot be written does not go: the line
// stays, the server hears of no give-back, the screen says so; a quit is
// not completed.
TEST_P(GiveBacks, GoOnlyWithTheLinesRemoval)
{
    const GiveBackCase& c = GetParam();
    FakeServer server;
    online(server, c.extra_ini);
    write_file(work, c.work);
    if (c.spool_flags) write_file(path("quarr.spl"), std::string(1, c.spool_flags));
    lock_work();

    Child child;
    if (c.menu) {
        write_file(path("script.txt"), "14\n" + SECOND + "\n\n6\n");
        child.start(dir, {"-m"}, "stdout.txt", "quarrion", "script.txt");
    } else {
        child.start(dir, {"-c"});
    }
    const int status = child.wait(60);
    unlock_work();
    const std::string out = child.output();
    if (!c.menu) {
        EXPECT_EQ(status, 1) << out;
    }
    EXPECT_EQ(read_text(work), c.work) << out;
    const Seen s = seen_by(server, {});
    for (const std::string& e : exponents_in(c.work))
        EXPECT_EQ(s.given_back.count(e), 0u) << e << " was given back while its line stays\n" << out;
    EXPECT_NE(out.find("Cannot remove exponent " + c.kept + " from worktodo.ini (Operation not permitted): it is "
                       "not given back.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ini_value(path("quarr.ini"), "UseKestrova"), "1") << out;
    EXPECT_EQ(out.find("Successfully quit"), std::string::npos) << out;
}

const std::string TWO_TESTS = line_of(FIRST) + "\n" + line_of(SECOND) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Server, GiveBacks,
    ::testing::Values(
        // A quit gives everything back, FIRST first.
        GiveBackCase{"quit", TWO_TESTS, 0x10, "", false, FIRST},
        // FIRST alone fills a day's queue by far: SECOND, not started, lies
        // wholly beyond DaysOfWork + UnreserveDays.
        GiveBackCase{"beyond_the_queue", TWO_TESTS, 0, "DaysOfWork=1\nUnreserveDays=1\n", false, SECOND},
        GiveBackCase{"unreserve_from_the_menu", TWO_TESTS, 0, "", true, SECOND}),
    [](const ::testing::TestParamInfo<GiveBackCase>& i) { return std::string(i.param.name); });

// A give-back whose line's removal is written but that the server does not
// take now is queued, and goes at the next contact; the line does not come
// back.
TEST_F(UnwritableWork, AGiveBackTheServerDoesNotTakeGoesLater)
{
    FakeServer server;
    server.push("ar", fake_result(2250));
    online(server, "DaysOfWork=1\nUnreserveDays=1\n");
    write_file(work, TWO_TESTS);

    std::string out;
    run({"-c"}, &out, 60);
    EXPECT_EQ(read_text(work), line_of(FIRST) + "\n") << out;
    EXPECT_TRUE(seen_by(server, {}, 1).refused_give_backs.count(SECOND)) << out;
    ASSERT_TRUE(file_exists(path("quarr.spl"))) << out;

    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;
    EXPECT_EQ(seen_by(server, {}, 1).given_back, std::set<std::string>{SECOND}) << out;
    EXPECT_EQ(read_text(work), line_of(FIRST) + "\n") << out;
    EXPECT_FALSE(file_exists(path("quarr.spl"))) << out;
}

}  // namespace
