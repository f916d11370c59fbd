// Batches through the executable, each at a size and at ten times it: one
// contact that gives most of a long queue back, one that takes many
// assignments, a work loop that meets thousands of lines it refuses, and
// the menu that queues a long results file again, then a result queued
// behind all those records. Every item is handled, and what the batch costs
// on disk does not grow with its size: worktodo.ini is replaced (renamed
// over) as often at both sizes, the spool is opened as often, and a result
// appended behind the records reads only the spool's tail. The program runs
// under strace, which counts those calls.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/server/fake_server.h"
#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// What the trace of one run says.
struct Trace {
    int work_renames = 0;     // renames onto worktodo.ini
    int spool_opens = 0;      // opens of quarr.spl
    long spool_read = 0;      // bytes read from quarr.spl
};

Trace read_trace(const std::string& path)
{
    Trace t;
    static const std::regex rename_onto_work(R"(rename[a-z0-9]*\(.*"(?:[^"]*/)?worktodo\.ini"[,)])");
    static const std::regex spool_open(R"(open[a-z0-9]*\(.*quarr\.spl")");
    static const std::regex spool_read(R"((?:read|pread64)\(\d+<[^>]*quarr\.spl>.*\)\s*=\s*(\d+))");
    for (const std::string& line : result_lines(read_file(path))) {
        std::smatch m;
        if (std::regex_search(line, rename_onto_work)) ++t.work_renames;
        if (std::regex_search(line, spool_open)) ++t.spool_opens;
        if (std::regex_search(line, m, spool_read)) t.spool_read += std::stol(m[1]);
    }
    return t;
}

std::ostream& operator<<(std::ostream& os, const Trace& t)
{
    return os << "worktodo.ini renamed over " << t.work_renames << " times, quarr.spl opened " << t.spool_opens
              << " times and " << t.spool_read << " bytes of it read";
}

// Prime exponents from p on, count of them.
std::vector<uint32_t> primes_from(uint32_t p, size_t count)
{
    std::vector<uint32_t> out;
    for (p |= 1; out.size() < count; p += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= p && prime; d += 2) prime = p % d != 0;
        if (prime) out.push_back(p);
    }
    return out;
}

class Batches : public TempFolder {
protected:
    void need_strace()
    {
        if (find_program("strace").empty() || find_program("bash").empty())
            GTEST_SKIP() << "strace (and bash) are needed to count the program's system calls";
    }
    // The program under strace, its calls on files written to trace_name.
    // The leak check of a sanitizer build cannot run under ptrace: the
    // traced program leaves it to the untraced runs.
    void start_traced(Child& c, const std::vector<std::string>& args, const std::string& trace_name,
                      const std::string& in_name = "")
    {
        c.program = find_program("strace");
        std::vector<std::string> all = {"-f", "-qq", "--seccomp-bpf", "-y", "-s", "0", "-o", path(trace_name), "-e",
                                        "trace=open,openat,read,pread64,rename,renameat,renameat2", "--",
                                        find_program("bash"), "-c",
                                        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec -a "
                                        "quarrion \"$0\" \"$@\"",
                                        quarrion_binary()};
        all.insert(all.end(), args.begin(), args.end());
        c.start(dir, all, trace_name + ".out", "strace", in_name);
    }
    // A user of the server; the processor is set, so the estimates are the
    // same on every machine.
    void online(const FakeServer& server, const std::string& extra_ini)
    {
        write_file(path("quarr.ini"),
                   "UseKestrova=1\nUserID=tester\nUserPWD=secret\nSkipTrialFactoring=1\n" + extra_ini);
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
    }
    void clear_folder()
    {
        for (const char* name : {"worktodo.ini", "quarr.spl", "results.txt", "quarr.log", "local.ini", "quarr.ini"})
            std::remove(path(name).c_str());
    }
};

// The exponents of given-back requests (result kind 4) the server saw.
std::multiset<std::string> given_back(FakeServer& server)
{
    std::multiset<std::string> out;
    for (const FakeRequest& r : server.requests())
        if (r.name == "ar" && r.fields.size() > 10 && r.fields[10] == "4") out.insert(r.fields[9]);
    return out;
}

// DaysOfWork=1 and UnreserveDays=0: the first line (some 20 days of work)
// fills the queue, and every line after it is given back. All of their
// removals are written before the first give-back goes, in one write.
TEST_F(Batches, GiveBacksOfALongQueueWriteTheFileOnce)
{
    need_strace();
    std::vector<Trace> traces;
    for (const size_t lines : {40, 400}) {
        SCOPED_TRACE(lines);
        clear_folder();
        FakeServer server;
        online(server, "DaysOfWork=1\nUnreserveDays=0\n");
        const std::vector<uint32_t> primes = primes_from(20000000, lines);
        std::string work;
        for (uint32_t p : primes) work += "Test=" + std::to_string(p) + ",66,1\n";
        write_file(path("worktodo.ini"), work);

        Child c;
        start_traced(c, {"-c"}, "trace.txt");
        ASSERT_EQ(c.wait(180), 0) << c.output();
        std::multiset<std::string> want;
        for (size_t i = 1; i < primes.size(); ++i) want.insert(std::to_string(primes[i]));
        EXPECT_EQ(given_back(server), want) << c.output();
        EXPECT_EQ(read_text(path("worktodo.ini")), "Test=" + std::to_string(primes[0]) + ",66,1\n") << c.output();
        traces.push_back(read_trace(path("trace.txt")));
        EXPECT_LE(traces.back().work_renames, 3) << traces.back();
    }
    EXPECT_EQ(traces[0].work_renames, traces[1].work_renames) << traces[0] << "\n" << traces[1];
}

// The same contact killed while the server holds the answer to the fourth
// give-back: the lines' removals are written by then, and the give-backs
// not yet taken are queued, so the next contact gives each one back and
// no exponent is lost: each is in worktodo.ini or given back.
TEST_F(Batches, GiveBacksCutShortByAKillGoAtTheNextContact)
{
    FakeServer server;
    online(server, "DaysOfWork=1\nUnreserveDays=0\n");
    const std::vector<uint32_t> primes = primes_from(20000000, 10);
    std::string work;
    for (uint32_t p : primes) work += "Test=" + std::to_string(p) + ",66,1\n";
    write_file(path("worktodo.ini"), work);
    std::atomic<int> give_backs{0};
    server.set_handler([&](const FakeRequest& r) {
        FakeReply reply = fake_no_work(r);
        if (r.name == "ar" && ++give_backs == 4) reply.delay_ms = 60000;
        return reply;
    });

    Child c;
    c.start(dir, {"-c"});
    ASSERT_TRUE(wait_for([&] { return give_backs.load() == 4; }, 60)) << c.output();
    c.signal(SIGKILL);
    c.wait(60);
    server.set_handler(fake_no_work);
    std::string out;
    EXPECT_EQ(run({"-c"}, &out, 60), 0) << out;

    const std::multiset<std::string> went = given_back(server);
    for (size_t i = 1; i < primes.size(); ++i)
        EXPECT_GE(went.count(std::to_string(primes[i])), 1u) << primes[i] << "\n" << out;
    EXPECT_EQ(went.count(std::to_string(primes[0])), 0u) << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=" + std::to_string(primes[0]) + ",66,1\n") << out;
}

// MaxExponents lines of trial factoring, each too short to fill the queue:
// one contact asks for all of them, and each line is on disk before its
// date goes, appended, not written with the whole file.
TEST_F(Batches, AssignmentsOfOneContactAreAppended)
{
    need_strace();
    std::vector<Trace> traces;
    for (const size_t count : {300, 3000}) {
        SCOPED_TRACE(count);
        clear_folder();
        FakeServer server;
        online(server, "DaysOfWork=90\nMaxExponents=" + std::to_string(count) + "\n");
        write_file(path("worktodo.ini"), "");
        const std::vector<uint32_t> primes = primes_from(1000000, count);
        size_t handed = 0;
        server.set_handler([&](const FakeRequest& r) {
            if (r.name == "ga" && handed < primes.size()) return fake_assignment(1, int(primes[handed++]), "40");
            return fake_no_work(r);
        });

        Child c;
        start_traced(c, {"-c"}, "trace.txt");
        ASSERT_EQ(c.wait(300), 0) << c.output();
        std::string want;
        for (uint32_t p : primes) want += "Factor=" + std::to_string(p) + ",40\n";
        EXPECT_EQ(read_text(path("worktodo.ini")), want) << c.output();
        // Each line's date went, and each after its line was written.
        std::set<std::string> dated;
        for (const FakeRequest& r : server.requests())
            if (r.name == "cd" && r.fields.size() > 9) dated.insert(r.fields[9]);
        EXPECT_EQ(dated.size(), count);
        traces.push_back(read_trace(path("trace.txt")));
        EXPECT_LE(traces.back().work_renames, 3) << traces.back();
    }
    EXPECT_EQ(traces[0].work_renames, traces[1].work_renames) << traces[0] << "\n" << traces[1];
}

// Offline: thousands of lines the work loop refuses (composite exponents
// and numbers that are no whole number), then three lines whose factors
// are found at once. Every refused line is reported and removed, the
// removals of a row of them in one write, and the three run.
TEST_F(Batches, RefusedLinesInARowAreRemovedInOneWrite)
{
    need_strace();
    std::vector<Trace> traces;
    for (const size_t refused : {300, 3000}) {
        SCOPED_TRACE(refused);
        clear_folder();
        write_file(path("quarr.ini"), "UseKestrova=0\n");
        std::string work;
        for (size_t i = 0; i < refused; ++i) work += i % 2 ? "Test=20000000,66,1\n" : "Test=20000001x,66,1\n";
        work += "Factor=1000151,0\nFactor=1000211,0\nFactor=1000403,0\n";
        write_file(path("worktodo.ini"), work);

        Child c;
        start_traced(c, {}, "trace.txt");
        ASSERT_EQ(c.wait(300), 0) << c.output();
        const std::string results = read_text(path("results.txt"));
        for (const char* found :
             {"M1000151 has a factor: 2000303", "M1000211 has a factor: 2000423", "M1000403 has a factor: 2000807"})
            EXPECT_EQ(count_of(results, found), 1) << found << "\n" << c.output();
        const std::string log = read_text(path("quarr.log"));
        EXPECT_EQ(count_of(log, "Error: Work-to-do file contained composite exponent: 20000000\n"), int(refused / 2));
        EXPECT_EQ(count_of(log, "Error: Work-to-do file contained bad LL assignment: Test=20000001x,66,1, "),
                  int(refused / 2));
        EXPECT_EQ(read_text(path("worktodo.ini")), "") << c.output();
        traces.push_back(read_trace(path("trace.txt")));
        // The removals, and the three finishes.
        EXPECT_LE(traces.back().work_renames, 6) << traces.back();
    }
    EXPECT_EQ(traces[0].work_renames, traces[1].work_renames) << traces[0] << "\n" << traces[1];
}

// The menu turns the server on: the result lines of results.txt are queued
// again, all in one append. Then a worker that does not contact the server
// finds a factor: its result is appended behind those records, reading the
// spool's tail and not the records owed before it.
TEST_F(Batches, ResultsQueuedAgainAreAppendedOnceAndAResultBehindThemReadsTheTail)
{
    need_strace();
    std::vector<Trace> menus, workers;
    for (const size_t count : {1000, 10000}) {
        SCOPED_TRACE(count);
        clear_folder();
        FakeServer server;
        write_file(path("quarr.ini"), "UseKestrova=0\nUserID=tester\n");
        write_file(path("kestrova.ini"), "ProxyHost=" + server.address() + "\n");
        write_file(path("local.ini"), "ComputerID=box1\nCpuOverride=1\nCpuSpeed=1000\n");
        std::string results;
        for (size_t i = 0; i < count; ++i)
            results += "UID: tester/box1, M" + std::to_string(1000003 + 2 * i) + " no factor from 2^1 to 2^40\n";
        write_file(path("results.txt"), results);

        // Test/Kestrova: use the server, the other answers as they are.
        write_file(path("script.txt"), "1\ny\n\n\n\n\n6\n");
        Child menu;
        start_traced(menu, {"-m"}, "menu_trace.txt", "script.txt");
        ASSERT_EQ(menu.wait(180), 0) << menu.output();
        const std::string spool = read_file(path("quarr.spl"));
        // The flag byte, then the texts of 248-byte images; those of the
        // user information come too.
        ASSERT_GE(spool.size(), 1 + count * 252) << menu.output();
        EXPECT_EQ((spool.size() - 1) % 252, 0u);
        EXPECT_GE(count_of(spool, " no factor from 2^1 to 2^40\n"), int(count));
        menus.push_back(read_trace(path("menu_trace.txt")));
        EXPECT_LE(menus.back().spool_opens, 8) << menus.back();

        // Manual communication: the worker queues its result and sends
        // nothing.
        write_file(path("quarr.ini"), "UseKestrova=1\nUserID=tester\nManualComm=1\n");
        write_file(path("worktodo.ini"), "Factor=1000151,0\n");
        Child worker;
        start_traced(worker, {}, "worker_trace.txt");
        ASSERT_TRUE(wait_for(
            [&] {
                return read_file(path("quarr.spl")).find("2000303") != std::string::npos;
            },
            120))
            << worker.output();
        // The program's own pid: strace stands between.
        const std::string pid = ini_value(path("local.ini"), "Pid");
        ASSERT_FALSE(pid.empty()) << worker.output();
        kill(pid_t(std::stol(pid)), SIGTERM);
        EXPECT_EQ(worker.wait(60), 0) << worker.output();
        EXPECT_EQ(server.count(), 0u);
        workers.push_back(read_trace(path("worker_trace.txt")));
        EXPECT_LE(workers.back().spool_read, 64 * 1024) << workers.back();
    }
    EXPECT_EQ(menus[0].spool_opens, menus[1].spool_opens) << menus[0] << "\n" << menus[1];
}

}  // namespace
