// Finished work whose entry worktodo.ini cannot lose (a full disk, an
// immutable file), stopped while the worker waits to rewrite it: the next
// start knows the entry as finished, through the executable. It runs the
// work after it, never the finished one again, and its result reaches
// results.txt and the spool once.
#include <sys/stat.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

namespace {

// The spool gets results, no server is asked; a millisecond's pause per
// iteration gives time to make the fault mid-test.
const std::string SETTINGS =
    "UseKestrova=1\nManualComm=1\nUserID=tester\nSkipTrialFactoring=1\nOutputIterations=100\n"
    "Throttle=1\n";
const std::string WORK = "Test=1061,60,1\nTest=1063,60,1\n";
constexpr const char* TOLD = "cannot be rewritten without it (";

struct Fault {
    const char* name;
    bool on_small_disk;  // worktodo.ini on a full tmpfs, else made immutable
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault FAULTS[] = {{"full_disk", true}, {"immutable_file", false}};

class KeptFinished : public TempFolder, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        std::string why;
        if (GetParam().on_small_disk) {
            ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
            if (!disk.mount(path("disk"), 64 * 1024, &why)) GTEST_SKIP() << why;
            work = path("disk/worktodo.ini");
        } else {
            work = path("worktodo.ini");
            write_file(work, "");
            if (!set_immutable(work, true, &why)) GTEST_SKIP() << why;
            set_immutable(work, false, &why);
        }
    }
    void TearDown() override
    {
        std::string why;
        if (!GetParam().on_small_disk) set_immutable(work, false, &why);
        disk.unmount();
        TempFolder::TearDown();
    }
    void make_fault()
    {
        std::string why;
        if (GetParam().on_small_disk)
            ASSERT_TRUE(disk.fill());
        else
            ASSERT_TRUE(set_immutable(work, true, &why)) << why;
    }
    void undo_fault()
    {
        std::string why;
        if (GetParam().on_small_disk)
            disk.free_space();
        else
            ASSERT_TRUE(set_immutable(work, false, &why)) << why;
    }

    SmallDisk disk;
    std::string work;
};

TEST_P(KeptFinished, IsNotRunAgainAfterAStop)
{
    write_file(path("quarr.ini"), SETTINGS + (GetParam().on_small_disk ? "worktodo.ini=disk/worktodo.ini\n" : ""));
    write_file(work, WORK);
    {
        // A stop first, so that the test has a save file to resume from.
        Child before;
        before.start(dir, {"-d"}, "before.txt");
        ASSERT_TRUE(wait_for([&] { return before.output().find("Iteration: 100 / 1061") != std::string::npos; },
                             60))
            << before.output();
        before.signal(SIGTERM);
        ASSERT_EQ(before.wait(60), 0) << before.output();
        ASSERT_TRUE(file_exists(path("p0001061")));
    }
    Child first;
    first.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return first.output().find("Iteration: 200 / 1061") != std::string::npos; }, 60))
        << first.output();
    make_fault();
    ASSERT_TRUE(wait_for([&] { return first.output().find(TOLD) != std::string::npos; }, 120)) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait(60), 0) << first.output();
    EXPECT_NE(first.output().find("the entry is kept as finished"), std::string::npos) << first.output();
    EXPECT_EQ(first.output().find("Starting primality test of M1063"), std::string::npos) << first.output();
    // Its save file is no start for a later test of the same exponent.
    EXPECT_FALSE(file_exists(path("p0001061")));
    undo_fault();

    Child again;
    again.start(dir, {"-d"}, "again.txt");
    // With the spool on, a worker out of work waits for the server.
    EXPECT_TRUE(wait_for([&] { return file_exists(work) && read_text(work).empty(); }, 120)) << again.output();
    again.signal(SIGTERM);
    ASSERT_EQ(again.wait(60), 0) << again.output();
    EXPECT_EQ(again.output().find("M1061"), std::string::npos) << again.output();
    EXPECT_NE(again.output().find("Starting primality test of M1063"), std::string::npos) << again.output();

    const std::string results = read_text(path("results.txt"));
    for (uint32_t p : {1061u, 1063u}) {
        const std::string residue = res64_text(gmp_ll_value(p));
        EXPECT_EQ(count_of(results, "M" + std::to_string(p) + " is not prime. Res64: " + residue + "."), 1)
            << results;
        // Its result record and its text line.
        EXPECT_EQ(count_of(read_file(path("quarr.spl")), residue), 2) << p;
    }
    EXPECT_EQ(result_lines(results).size(), 2u) << results;
    EXPECT_EQ(ini_value(path("local.ini"), "FinishedWork"), "");
}

INSTANTIATE_TEST_SUITE_P(Work, KeptFinished, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

}  // namespace
