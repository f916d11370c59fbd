// The worker end to end through the executable: results against GMP's
// residues on several one-pass lengths, the four primes, the spool, random
// shifts, and stops by SIGTERM and SIGKILL that resume from the save file.
#include <csignal>
#include <fstream>
#include <regex>
#include <string>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

std::string res64(uint32_t p)
{
    return res64_text(gmp_ll_value(p));
}



// Offline settings that still queue results in the spool: server mode
// without automatic contacts.
const std::string SPOOLING = "UseKestrova=1\nManualComm=1\nUserID=tester\nOutputIterations=5000\n";

class Worker : public TempFolder {
protected:
    // Starts the worker, waits until worktodo.ini is empty, stops it.
    void run_to_empty(double seconds)
    {
        Child c;
        c.start(dir, {"-d"});
        EXPECT_TRUE(wait_for([&] { return read_text(path("worktodo.ini")).empty(); }, seconds)) << c.output();
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(30), 0);
        screen = c.output();
    }
    std::string results() const { return read_text(path("results.txt")); }
    std::string screen;
};

TEST_F(Worker, ResiduesMatchGmpAndPrimesAreFound)
{
    // Composites on lengths from 1K to 5K words and the four primes.
    const uint32_t composites[] = {prime_above(15000), prime_above(30000), prime_above(70000)};
    std::string work;
    for (uint32_t p : composites) work += "Test=" + std::to_string(p) + ",70,1\n";
    work += "Test=44497,70,1\nDoubleCheck=86243,70,1\nTest=110503,70,1\nDoubleCheck=132049,70,1\n";
    write_file(path("quarr.ini"), SPOOLING);
    write_file(path("worktodo.ini"), work);
    run_to_empty(300);
    const std::string out = results();
    for (uint32_t p : composites)
        EXPECT_NE(out.find("M" + std::to_string(p) + " is not prime. Res64: " + res64(p) + ". Wc7: "),
                  std::string::npos)
            << p << "\n"
            << out;
    for (uint32_t p : {44497u, 86243u, 110503u, 132049u})
        EXPECT_NE(out.find("M" + std::to_string(p) + " is prime! Wc7: "), std::string::npos) << p << "\n" << out;
    // The spool holds a result record and the text line of each.
    const std::string spool = read_text(path("quarr.spl"));
    for (uint32_t p : composites) EXPECT_NE(spool.find(res64(p)), std::string::npos) << p;
    for (uint32_t p : {44497u, 132049u})
        EXPECT_NE(spool.find("M" + std::to_string(p) + " is prime!"), std::string::npos) << p;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST_F(Worker, X87KernelsGiveTheSameResidues)
{
    // A processor without SSE2, by the CPU override of local.ini.
    write_file(path("quarr.ini"), "UseKestrova=0\n");
    write_file(path("local.ini"), "CpuSupportsSSE2=0\n");
    write_file(path("worktodo.ini"), "Test=21701,70,1\nDoubleCheck=20011,70,1\nTest=3001,70,1\n");
    std::string out;
    EXPECT_EQ(run({}, &out, 120), 0);
    const std::string text = results();
    EXPECT_NE(text.find("M21701 is prime!"), std::string::npos) << text;
    for (uint32_t p : {20011u, 3001u})
        EXPECT_NE(text.find("M" + std::to_string(p) + " is not prime. Res64: " + res64(p) + "."), std::string::npos)
            << p << "\n"
            << text;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

TEST_F(Worker, RandomShiftsGiveTheSameResidue)
{
    const uint32_t p = prime_above(40000);
    std::string shifts[2];
    for (std::string& shift : shifts) {
        write_file(path("quarr.ini"), "UseKestrova=0\n");
        write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",70,1\n");
        std::remove(path("results.txt").c_str());
        std::string out;
        EXPECT_EQ(run({}, &out, 120), 0);
        std::smatch m;
        const std::string text = results();
        ASSERT_TRUE(std::regex_search(text, m, std::regex("Res64: ([0-9A-F]{16})\\. Wc7: [0-9A-F]{8},([0-9]+),")))
            << text;
        EXPECT_EQ(m[1].str(), res64(p));
        shift = m[2].str();
    }
    // Two draws of a shift among p values almost never agree.
    EXPECT_NE(shifts[0], shifts[1]);
}

TEST_F(Worker, SigtermSavesAndTheRestartResumes)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=2000\n");
    write_file(path("worktodo.ini"), "Test=132049,70,1\n");
    Child c;
    c.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return c.output().find("Iteration: 4000 /") != std::string::npos; }, 60))
        << c.output();
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(30), 0);
    EXPECT_TRUE(std::ifstream(path("p0132049")).good());
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=132049,70,1\n");
    EXPECT_NE(read_text(path("local.ini")).find("Pid=0"), std::string::npos);
    std::string out;
    EXPECT_EQ(run({"-d"}, &out, 120), 0);
    EXPECT_NE(out.find("Resuming primality test of M132049 at iteration "), std::string::npos) << out;
    EXPECT_NE(results().find("M132049 is prime!"), std::string::npos) << results();
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

TEST_F(Worker, SigkillResumesFromTheBackupOfADamagedFile)
{
    const uint32_t p = prime_above(90000);
    // Save files as often as the clock allows.
    write_file(path("quarr.ini"), "UseKestrova=0\nDiskWriteTime=0\nOutputIterations=2000\n");
    write_file(path("worktodo.ini"), "Test=" + std::to_string(p) + ",70,1\n");
    Child c;
    c.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return std::ifstream(path("q" + std::string("00") + std::to_string(p))).good(); }, 60))
        << c.output();
    c.signal(SIGKILL);
    EXPECT_EQ(c.wait(30), 128 + SIGKILL);
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=" + std::to_string(p) + ",70,1\n");
    // A bit flipped in the newest file: it is rejected and the backup used.
    const std::string name = "p00" + std::to_string(p);
    std::string bytes = read_file(path(name));
    const bool damaged = bytes.size() > 100;
    if (damaged) {
        bytes[bytes.size() / 2] ^= 0x20;
        write_file(path(name), bytes);
    }
    std::string out;
    EXPECT_EQ(run({"-d"}, &out, 120), 0);
    if (damaged) {
        EXPECT_NE(out.find("Error reading intermediate file: " + name + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Renaming intermediate file q00" + std::to_string(p) + " to " + name + ".\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("Resuming primality test of M" + std::to_string(p)), std::string::npos) << out;
    EXPECT_NE(results().find("M" + std::to_string(p) + " is not prime. Res64: " + res64(p)), std::string::npos)
        << results();
}

}  // namespace
