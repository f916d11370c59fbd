// The torture test through the executable (-t): a size range that holds no
// size, the vectors one size runs test after test, a memory setting beyond
// the machine, and a round-trip file that the system refuses to write (a
// disk error, not a hardware failure), and two torture tests in one folder,
// each with a temporary file of its own.
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <sys/stat.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

namespace {

using Torture = TempFolder;

TEST_F(Torture, RangeWithoutASizeSaysSo)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=1\nMaxTortureFFT=4\n");
    std::string out;
    EXPECT_EQ(run({"-t"}, &out, 30), 0);
    EXPECT_NE(out.find("No FFT size lies between MinTortureFFT=1 and MaxTortureFFT=4; the sizes run from 8K to "
                       "32768K.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Lucas-Lehmer iterations of"), std::string::npos) << out;
}

TEST_F(Torture, EveryTestOfASizeTakesANewVector)
{
    // One size, one vector per turn (TortureTime=0), the slow machine's
    // table of short vectors.
    write_file(path("quarr.ini"), "UseKestrova=0\nMinTortureFFT=8\nMaxTortureFFT=8\nTortureTime=0\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\n");
    Child t;
    t.start(dir, {"-t"});
    const std::regex test_line("Lucas-Lehmer iterations of M([0-9]+) using 8K FFT length\\.\n");
    ASSERT_TRUE(wait_for([&] { return count_of(t.output(), "Self-test 8K passed!\n") >= 4; }, 60)) << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(60), 0);
    const std::string out = t.output();
    std::set<std::string> exponents;
    int count = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), test_line); it != std::sregex_iterator(); ++it, ++count)
        exponents.insert((*it)[1].str());
    EXPECT_GE(count, 4) << out;
    EXPECT_EQ(int(exponents.size()), count) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(Torture, MemoryBeyondTheMachineIsBoundedByIt)
{
    // 2,000,000,000 MB: the block is sought from the installed memory down,
    // not from the setting a megabyte at a time.
    expect_one_torture_test_passes(dir, 8, 60, "TortureMem=2000000000\n");
}

TEST_F(Torture, ALongTortureTimeKeepsToOneSize)
{
    // 1,073,741,824 minutes are 2^32 * 15 seconds: in 32 bits no time at
    // all, so every vector would end the size.
    write_file(path("quarr.ini"),
               "UseKestrova=0\nMinTortureFFT=8\nMaxTortureFFT=10\nTortureTime=1073741824\n");
    write_file(path("local.ini"), "CpuOverride=1\nCpuSpeed=500\n");
    Child t;
    t.start(dir, {"-t"});
    ASSERT_TRUE(wait_for([&] { return count_of(t.output(), "Lucas-Lehmer iterations of M") >= 3; }, 60))
        << t.output();
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(60), 0);
    const std::string out = t.output();
    EXPECT_EQ(out.find("passed!"), std::string::npos) << out;
    EXPECT_EQ(out.find("using 10K FFT length"), std::string::npos) << out;
}

// Two torture tests started together in one folder, each making a save
// round trip with every vector: neither reads, writes or removes the
// other's temporary file, so both run clean and leave none behind.
TEST_F(Torture, TwoInOneFolderShareNoTempFile)
{
    constexpr int PASSES = 20;  // vectors each runs, each with its round trip
    const auto ended = [](const Child& c) {
        return count_of(c.output(), " passed!\n") >= PASSES ||
               c.output().find("Torture Test ran") != std::string::npos;
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("try " + std::to_string(round));
        const std::string work = path("try" + std::to_string(round));
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        write_file(work + "/quarr.ini", "UseKestrova=0\nMinTortureFFT=8\nMaxTortureFFT=10\nTortureTime=0\n");
        write_file(work + "/local.ini", "CpuOverride=1\nCpuSpeed=500\n");
        Child a, b;
        a.start(work, {"-t"}, "a.txt");
        b.start(work, {"-t"}, "b.txt");
        ASSERT_TRUE(wait_for([&] { return ended(a) && ended(b); }, 120)) << a.output() << "\n--\n" << b.output();
        a.signal(SIGINT);
        b.signal(SIGINT);
        for (Child* c : {&a, &b}) {
            EXPECT_EQ(c->wait(60), 0) << c->output();
            const std::string out = c->output();
            EXPECT_GE(count_of(out, " passed!\n"), PASSES) << out;
            EXPECT_EQ(out.find("Disk error"), std::string::npos) << out;
            EXPECT_EQ(out.find("FATAL ERROR"), std::string::npos) << out;
            EXPECT_NE(out.find(" - 0 errors, 0 warnings.\n"), std::string::npos) << out;
        }
        for (const auto& entry : std::filesystem::directory_iterator(work))
            EXPECT_NE(entry.path().filename().string().rfind("ptemp", 0), 0u) << entry.path();
        if (HasFailure()) return;
    }
}

// Where the first vector's save round trip cannot write its temporary file.
struct TempFault {
    const char* name;
    const char* cause;   // the system's reason, as the message names it
    bool full_disk;      // the folder is a full tmpfs
    bool self_test;      // the worker's self-test before a test, not -t
};
void PrintTo(const TempFault& f, std::ostream* os) { *os << f.name; }

const TempFault TEMP_FAULTS[] = {
    {"temp_name_is_a_directory", "Is a directory", false, false},
    {"full_disk", "No space left on device", true, false},
    // A 64K length: the self-test runs first.
    {"self_test_temp_name_is_a_directory", "Is a directory", false, true},
};

class TortureTempFile : public TempFolder, public ::testing::WithParamInterface<TempFault> {
protected:
    void TearDown() override
    {
        disk.unmount();
        TempFolder::TearDown();
    }
    SmallDisk disk;
};

// A write the system refuses is a disk error with its cause: no hardware
// failure is claimed, no error counted, and the program ends with status 1;
// the worker's self-test stops the worker before its test.
TEST_P(TortureTempFile, RefusedWriteIsADiskError)
{
    const TempFault& f = GetParam();
    std::string work = dir;
    if (f.full_disk) {
        work = path("disk");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(work, 512 * 1024, &why)) GTEST_SKIP() << why;
    }
    write_file(work + "/quarr.ini", "UseKestrova=0\nSkipTrialFactoring=1\nMinTortureFFT=8\nMaxTortureFFT=8\nTortureTime=0\n");
    write_file(work + "/local.ini", "CpuOverride=1\nCpuSpeed=500\n");
    const std::string test = "Test=1257787,60,1\n";
    if (f.self_test) write_file(work + "/worktodo.ini", test);
    if (f.full_disk) ASSERT_TRUE(disk.fill());
    else ASSERT_EQ(mkdir((work + "/rtemp").c_str(), 0755), 0);
    Child t;
    t.start(work, {f.self_test ? "-d" : "-t"}, f.full_disk ? "../out.txt" : "stdout.txt");
    EXPECT_EQ(t.wait(60), 1) << t.output();
    const std::string out = t.output();
    EXPECT_NE(out.find(std::string("Disk error writing to temp file ptemp: ") + f.cause + ".\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("The self-test stops: this is no hardware failure.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Hardware failure"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL ERROR"), std::string::npos) << out;
    if (f.self_test) {
        EXPECT_EQ(read_text(work + "/worktodo.ini"), test);
        EXPECT_EQ(out.find("Starting primality test"), std::string::npos) << out;
    } else {
        EXPECT_NE(out.find("Torture Test ran 0 minutes - 0 errors, 0 warnings.\n"), std::string::npos) << out;
    }
    if (!f.full_disk) {
        EXPECT_EQ(read_text(work + "/results.txt").find("Hardware failure"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TortureTempFile, ::testing::ValuesIn(TEMP_FAULTS),
                         [](const ::testing::TestParamInfo<TempFault>& i) { return std::string(i.param.name); });

}  // namespace
