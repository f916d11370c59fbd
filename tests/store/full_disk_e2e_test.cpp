// Finished work on a disk full to the last page, through the executable: a
// result that cannot be stored is held, told once with the error met, and
// stored once space is freed, exactly as a run with space stores it, with
// no line torn; no other work starts meanwhile, and a stop leaves what the
// next run needs to find the same result. The spool gets a result only once
// the results file has it, whole or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmpxx.h>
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
constexpr const char* UNSTORED = "Cannot store the result (";
constexpr const char* NO_SPACE = "No space left on device";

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

TEST_P(FullDisk, ResultIsHeldUntilItCanBeWritten)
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
    Child run;
    run.start(path("disk"), {"-d"}, "../full.txt");
    ASSERT_TRUE(wait_for([&] { return run.output().find(UNSTORED) != std::string::npos; }, 120)) << run.output();
    EXPECT_NE(run.output().find(std::string(UNSTORED) + "results.txt: " + NO_SPACE + ")"), std::string::npos)
        << run.output();
    const std::string kept = read_file(path("disk/results.txt"));
    EXPECT_TRUE(kept == seed_results()) << "the results file changed on a full disk; it ends in "
                                        << kept.substr(kept.size() < 40 ? 0 : kept.size() - 40);
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), std::string(c.work) + "\n");
    for (const SaveFile& s : c.saves)
        EXPECT_TRUE(read_file(path("disk/") + s.name) == s.bytes()) << s.name << " is not kept";

    disk.free_space();
    EXPECT_EQ(run.wait(120), 0) << run.output();
    EXPECT_EQ(count_of(run.output(), UNSTORED), 1) << run.output();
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

// With the spool on, a run out of work waits for the server: it is stopped
// once its entry is gone.
void stop_once_done(Child* c, const std::string& worktodo)
{
    EXPECT_TRUE(wait_for([&] { return file_exists(worktodo) && read_text(worktodo).empty(); }, 120)) << c->output();
    c->signal(SIGTERM);
    EXPECT_EQ(c->wait(60), 0) << c->output();
}

// The spool's records: kind and image.
struct SpoolRecord {
    int kind;
    std::string image;
};

std::vector<SpoolRecord> spool_records(const std::string& bytes)
{
    std::vector<SpoolRecord> out;
    size_t at = 1;
    while (at + 4 <= bytes.size()) {
        const int kind = int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        const size_t length = uint16_t(uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8);
        if (at + 4 + length > bytes.size()) {
            out.push_back({-2, bytes.substr(at)});  // torn
            break;
        }
        out.push_back({kind, bytes.substr(at + 4, length)});
        at += 4 + length;
    }
    return out;
}

int records_of_kind(const std::vector<SpoolRecord>& records, int kind)
{
    int n = 0;
    for (const SpoolRecord& r : records) n += r.kind == kind;
    return n;
}

int texts_with(const std::vector<SpoolRecord>& records, const std::string& what)
{
    int n = 0;
    for (const SpoolRecord& r : records) n += r.kind == 3 && r.image.find(what) != std::string::npos;
    return n;
}

// The sigma of the last curve begun in a run's output ("" when none): the
// curve that found the factor.
std::string last_sigma(const std::string& out)
{
    const size_t begun = out.rfind(" with s=");
    if (begun == std::string::npos) return "";
    return out.substr(begun + 8, out.find(',', begun) - begun - 8);
}

// The factor of 2^1087-1 in a results line "M1087 has a factor: q", checked
// with GMP; "" when the line is missing or q is no proper factor.
std::string factor_of_m1087(const std::string& results)
{
    const std::string head = "M1087 has a factor: ";
    const size_t at = results.find(head);
    if (at == std::string::npos) return "";
    const std::string q = results.substr(at + head.size(), results.find('\n', at) - at - head.size());
    mpz_class m = 1;
    m <<= 1087;
    m -= 1;
    const mpz_class f(q);
    if (f <= 1 || f >= m || !mpz_divisible_p(m.get_mpz_t(), f.get_mpz_t())) return "";
    return q;
}

// The work folder off the disk, and one of its files (results.txt,
// worktodo.ini or quarr.spl) sent to a small disk that is full.
class FullDiskFile : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(path("disk"), 64 * 1024, &why)) GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        disk.unmount();
        TempFolder::TearDown();
    }
    // Starts the program and waits for it to tell that it cannot store
    // something; then the message must name the error met.
    void start_until_told(Child* c, const std::string& marker, const std::string& told)
    {
        c->start(dir, {"-d"});
        ASSERT_TRUE(wait_for([&] { return c->output().find(marker) != std::string::npos; }, 120)) << c->output();
        // Its own line may come a moment after the marker's.
        EXPECT_TRUE(wait_for([&] { return c->output().find(told) != std::string::npos; }, 120)) << c->output();
    }

    SmallDisk disk;
};

const std::string ECM_FACTOR_WORK = "ECM2=1,2,1087,-1,2000,200000,20\n";
const std::string ECM_FACTOR_INI = "UseKestrova=0\nContinueECM=0\nresults.txt=disk/results.txt\n";
const std::string RESULTS_FULL = std::string(UNSTORED) + "disk/results.txt: " + NO_SPACE + ")";

// ECM of M1087, started with results.txt on the full disk: it runs until it
// holds a factor that it cannot store.
class EcmHeld : public FullDiskFile {
protected:
    void start_ecm_with_results_full(Child* c)
    {
        write_file(path("quarr.ini"), ECM_FACTOR_INI);
        write_file(path("worktodo.ini"), ECM_FACTOR_WORK);
        ASSERT_TRUE(disk.fill());
        start_until_told(c, UNSTORED, RESULTS_FULL);
    }
};

// About half of the curves find 10722169, each with a sigma of the clock:
// the factor must not go with its curve.
TEST_F(EcmHeld, FactorIsHeldUntilTheResultsFileTakesIt)
{
    Child c;
    ASSERT_NO_FATAL_FAILURE(start_ecm_with_results_full(&c));
    disk.free_space();
    ASSERT_EQ(c.wait(120), 0) << c.output();
    const std::string results = read_text(path("disk/results.txt"));
    EXPECT_NE(factor_of_m1087(results), "") << results;
    EXPECT_EQ(count_of(results, "M1087 has a factor: "), 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path("e0001087")));
}

// A stop while the factor is held leaves the curve's save file: the next
// run, with space, runs the same sigma and finds the same factor.
TEST_F(EcmHeld, StopWithTheFactorHeldLeavesItsCurve)
{
    Child c;
    ASSERT_NO_FATAL_FAILURE(start_ecm_with_results_full(&c));
    c.signal(SIGINT);
    ASSERT_EQ(c.wait(60), 0) << c.output();
    const std::string first = c.output();
    const std::string sigma = last_sigma(first);
    ASSERT_NE(sigma, "") << first;
    EXPECT_TRUE(file_exists(path("e0001087"))) << first;
    EXPECT_EQ(read_text(path("worktodo.ini")), ECM_FACTOR_WORK);

    disk.free_space();
    std::string again;
    ASSERT_EQ(run({"-d"}, &again, 120), 0) << again;
    const size_t resumed = again.find(" with s=");
    ASSERT_NE(resumed, std::string::npos) << again;
    EXPECT_EQ(again.substr(resumed + 8, sigma.size() + 1), sigma + ",") << again;
    const std::string results = read_text(path("disk/results.txt"));
    EXPECT_NE(factor_of_m1087(results), "") << results;
    EXPECT_NE(results.find("Sigma=" + sigma + ", "), std::string::npos) << results;
    EXPECT_EQ(count_of(results, "M1087 has a factor: "), 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

// The work folder itself on a disk that fills once the factor is held: at
// the stop nothing can be written, and the file that the entry wrote before
// its first curve gives the next run the same curves and the same factor.
// The stop tells what stays.
TEST_F(EcmHeld, StopWithNothingWritableLeavesWhatFindsTheFactorAgain)
{
    ASSERT_EQ(mkdir(path("work").c_str(), 0755), 0);
    SmallDisk work;
    std::string why;
    if (!work.mount(path("work"), DISK_BYTES, &why)) GTEST_SKIP() << why;
    const std::string w = path("work");
    write_file(w + "/quarr.ini", "UseKestrova=0\nContinueECM=0\nresults.txt=../disk/results.txt\n");
    write_file(w + "/worktodo.ini", ECM_FACTOR_WORK);
    ASSERT_TRUE(disk.fill());
    Child c;
    c.start(w, {"-d"}, "../first.txt");
    ASSERT_TRUE(wait_for([&] { return c.output().find(UNSTORED) != std::string::npos; }, 120)) << c.output();
    ASSERT_TRUE(work.fill());
    c.signal(SIGINT);
    ASSERT_EQ(c.wait(60), 0) << c.output();
    const std::string first = c.output();
    const std::string sigma = last_sigma(first);
    ASSERT_NE(sigma, "") << first;
    EXPECT_EQ(first.find("save files are kept"), std::string::npos) << first;
    EXPECT_NE(first.find("Its save file e0001087 could not be written and stays at curve #1: the next run "
                         "goes on from there, runs curve #"),
              std::string::npos)
        << first;
    EXPECT_EQ(read_text(w + "/worktodo.ini"), ECM_FACTOR_WORK);

    work.free_space();
    disk.free_space();
    Child again;
    again.start(w, {"-d"}, "../again.txt");
    ASSERT_EQ(again.wait(120), 0) << again.output();
    const std::string results = read_text(path("disk/results.txt"));
    EXPECT_NE(factor_of_m1087(results), "") << results;
    EXPECT_NE(results.find("Sigma=" + sigma + ", "), std::string::npos) << first << results;
    EXPECT_EQ(count_of(results, "M1087 has a factor: "), 1) << results;
    EXPECT_EQ(read_text(w + "/worktodo.ini"), "");
    EXPECT_FALSE(file_exists(w + "/e0001087"));
}

// P-1 and ECM queue nothing of a result that results.txt refused, and then
// exactly what it took, once.
struct SpoolCase {
    const char* name;
    const char* work;
    const char* ini;
    int result_records;  // in the spool at the end
    const char* text;    // the result's text in the spool (nullptr: none)
    const char* number;  // what the records of the result name
};
void PrintTo(const SpoolCase& c, std::ostream* os) { *os << c.name; }

const SpoolCase SPOOL_CASES[] = {
    {"pm1_no_factor", "Pminus1=1,2,1277,-1,2000,40000", "", 1, nullptr, "M1277"},
    {"pm1_factor", "Pminus1=1,2,1087,-1,2000,40000", "", 0, "M1087 has a factor: 10722169", "M1087"},
    {"ecm_factor", "ECM2=1,2,1087,-1,2000,200000,20", "ContinueECM=0\n", 0, "M1087 has a factor: ", "M1087"},
};

class SpoolAfterResults : public FullDiskFile, public ::testing::WithParamInterface<SpoolCase> {};

TEST_P(SpoolAfterResults, QueuesOnlyWhatTheResultsFileTook)
{
    const SpoolCase& sc = GetParam();
    write_file(path("quarr.ini"), SPOOLING + sc.ini + "results.txt=disk/results.txt\n");
    write_file(path("worktodo.ini"), std::string(sc.work) + "\n");
    ASSERT_TRUE(disk.fill());
    Child c;
    start_until_told(&c, UNSTORED, RESULTS_FULL);
    const std::vector<SpoolRecord> held = spool_records(read_file(path("quarr.spl")));
    EXPECT_EQ(records_of_kind(held, 4), 0) << "a result record without its line in results.txt";
    EXPECT_EQ(texts_with(held, sc.number), 0) << "a result text without its line in results.txt";

    disk.free_space();
    stop_once_done(&c, path("worktodo.ini"));
    const std::vector<SpoolRecord> end = spool_records(read_file(path("quarr.spl")));
    EXPECT_EQ(records_of_kind(end, 4), sc.result_records);
    EXPECT_EQ(texts_with(end, sc.number), sc.text ? 1 : 0);
    if (sc.text) {
        EXPECT_EQ(texts_with(end, sc.text), 1);
    }
    EXPECT_EQ(records_of_kind(end, -2), 0) << "torn spool";
    const std::string results = read_text(path("disk/results.txt"));
    EXPECT_EQ(count_of(results, std::string(sc.number) + (sc.text ? " has a factor: " : " completed ")), 1)
        << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(Work, SpoolAfterResults, ::testing::ValuesIn(SPOOL_CASES),
                         [](const ::testing::TestParamInfo<SpoolCase>& i) { return std::string(i.param.name); });

// A spool whose last page has room for a result's record (92 bytes) but
// not for its text (252): 1 + 15 texts + 2 results = 3965 bytes.
std::string spool_seed()
{
    std::string s(1, char(0x03));
    // Sane records, as the program writes them: a text after the message
    // header; an unreserve of a positive exponent.
    auto record = [&](int kind, size_t length, size_t at, const std::string& bytes) {
        s += char(kind);
        s += char(0);
        s += char(length & 0xFF);
        s += char(length >> 8);
        std::string image(length, '\0');
        image.replace(at, bytes.size(), bytes);
        s += image;
    };
    for (int i = 0; i < 15; ++i) record(3, 248, 47, "M" + std::to_string(101 + i) + " earlier text\n");
    for (int i = 0; i < 2; ++i) record(4, 88, 48, std::string{char(101 + i), 0, 0, 0, 4, 0});
    return s;
}

TEST_F(FullDiskFile, ResultGoesIntoTheSpoolWholeOrNotAtAll)
{
    const std::string save = ll_newest();
    ASSERT_FALSE(save.empty());
    const std::string seed = spool_seed();
    ASSERT_EQ(seed.size(), 3965u);
    write_file(path("quarr.ini"), SPOOLING + "quarr.spl=disk/quarr.spl\n");
    write_file(path("worktodo.ini"), "Test=20011,60,1\n");
    write_file(path("p0020011"), save);
    write_file(path("disk/quarr.spl"), seed);
    ASSERT_TRUE(disk.fill());
    Child c;
    start_until_told(&c, UNSTORED, std::string(UNSTORED) + "disk/quarr.spl: " + NO_SPACE + ")");
    // Other messages may set their flag bits; no record is added.
    const std::string held = read_file(path("disk/quarr.spl"));
    EXPECT_TRUE(held.size() == seed.size() && held.substr(1) == seed.substr(1))
        << "half a result in the spool: " << held.size() << " bytes";
    EXPECT_EQ(count_of(read_text(path("results.txt")), ll_result()), 1);
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=20011,60,1\n");
    EXPECT_TRUE(file_exists(path("p0020011")));

    disk.free_space();
    stop_once_done(&c, path("worktodo.ini"));
    const std::string spool = read_file(path("disk/quarr.spl"));
    EXPECT_EQ(spool.size(), seed.size() + 92 + 252);
    EXPECT_EQ(count_of(spool, res64_text(gmp_ll_value(LL_P))), 2) << "its record and its text";
    EXPECT_EQ(count_of(read_text(path("results.txt")), ll_result()), 1) << read_text(path("results.txt"));
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path("p0020011")));
}

// Finished work whose entry cannot be taken off worktodo.ini: no other work
// starts, so that no other result is done again, and the entry is marked
// finished in place. Freed, the run goes on; after a stop the next run
// goes on alike, the finished entry not done again.
struct RewriteCase {
    const char* name;
    bool stop;  // stopped while waiting, then run again with space
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

const RewriteCase REWRITE_CASES[] = {{"freed", false}, {"stopped", true}};

const char* const MIXED_WORK =
    "Test=1061,70,1\nPminus1=1,2,1277,-1,2000,40000\nECM2=1,2,1277,-1,2000,20000,2\nFactor=700001,39\n";
const char* const MIXED_RESULTS[] = {"M1061 is not prime. Res64: ", "M1277 completed P-1, B1=2000, B2=40000",
                                     "M1277 completed 2 ECM curves", "M700001 no factor to 2^40"};

class UnrewritableWork : public FullDiskFile, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(UnrewritableWork, NoOtherWorkStartsWhileTheEntryStays)
{
    write_file(path("quarr.ini"), "UseKestrova=0\nworktodo.ini=disk/worktodo.ini\n");
    write_file(path("disk/worktodo.ini"), MIXED_WORK);
    ASSERT_TRUE(disk.fill());
    Child c;
    start_until_told(&c, std::string("Error writing file disk/worktodo.ini: ") + NO_SPACE,
                     std::string("disk/worktodo.ini cannot be rewritten without it (") + NO_SPACE + ")");
    // Time enough for every other entry to run if it were allowed to.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(result_lines(read_text(path("results.txt"))).size(), 1u) << read_text(path("results.txt"));
    // The finished line made a comment by one byte written in place; the
    // others as they were.
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), "#" + std::string(MIXED_WORK).substr(1));

    if (GetParam().stop) {
        c.signal(SIGTERM);
        ASSERT_EQ(c.wait(60), 0) << c.output();
        disk.free_space();
        std::string again;
        ASSERT_EQ(run({"-d"}, &again, 120), 0) << again;
    } else {
        disk.free_space();
        ASSERT_EQ(c.wait(120), 0) << c.output();
    }
    const std::string results = read_text(path("results.txt"));
    int repeated = 0;
    for (const char* r : MIXED_RESULTS) {
        const int n = count_of(results, r);
        EXPECT_GE(n, 1) << r << " missing:\n" << results;
        repeated += n - 1;
    }
    EXPECT_EQ(repeated, 0) << results;
    EXPECT_EQ(result_lines(results).size(), 4u + size_t(repeated)) << results;
    EXPECT_EQ(read_text(path("disk/worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(Work, UnrewritableWork, ::testing::ValuesIn(REWRITE_CASES),
                         [](const ::testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

// results.txt turned into a folder while the test runs: the message names
// that error, nothing of the result reaches the spool, and once results.txt
// can be written both get it once.
using SpoolRun = TempFolder;

TEST_F(SpoolRun, ResultsFileTurnedIntoAFolderMidRun)
{
    // A millisecond's pause per iteration: a second of work, next to no
    // processor time.
    write_file(path("quarr.ini"), SPOOLING + "OutputIterations=100\nThrottle=1\n");
    write_file(path("worktodo.ini"), "Test=1061,70,1\n");
    Child c;
    c.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return c.output().find("Iteration: 100 / 1061") != std::string::npos; }, 60))
        << c.output();
    std::remove(path("results.txt").c_str());
    ASSERT_EQ(mkdir(path("results.txt").c_str(), 0755), 0);
    ASSERT_TRUE(wait_for([&] { return c.output().find(UNSTORED) != std::string::npos; }, 60)) << c.output();
    EXPECT_NE(c.output().find(std::string(UNSTORED) + "results.txt: Is a directory)"), std::string::npos)
        << c.output();
    const std::string residue = res64_text(gmp_ll_value(1061));
    EXPECT_EQ(read_file(path("quarr.spl")).find(residue), std::string::npos) << "queued without results.txt";
    EXPECT_EQ(read_text(path("worktodo.ini")), "Test=1061,70,1\n");

    ASSERT_EQ(rmdir(path("results.txt").c_str()), 0);
    stop_once_done(&c, path("worktodo.ini"));
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, "UID: tester, M1061 is not prime. Res64: " + residue + "."), 1) << results;
    // Its result record and its text line.
    EXPECT_EQ(count_of(read_file(path("quarr.spl")), residue), 2);
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

}  // namespace
