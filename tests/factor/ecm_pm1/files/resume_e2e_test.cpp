// Stops and restarts of P-1 and ECM through the executable: every file a
// run writes is resumed. ECM curves of sigmas whose u*v is no square modulo
// N, stopped in either stage; an ECM curve stopped in stage 2's set-up or
// GCD, resumed with B2 unchanged and raised; ECM curves stopped at one B2
// and finished at a raised one, each told at the bound it reached; a P-1
// after an ECM line in the same process (their stage-2 plan is shared),
// stopped in stage 1 or finished with B2 = B1 and rerun with a raised B2.
#include <gmpxx.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/quarrion_exe.h"
#include "support/small_disk.h"

namespace {

const std::string QUARR_INI = "UseKestrova=0\nSkipTrialFactoring=1\nOutputIterations=200\n";

// Starts the program in dir, waits until its output holds mark, stops it
// with SIGINT and waits for its end (exit status 0).
void stop_at_mark(const std::string& dir, const std::string& mark, std::string* out)
{
    Child c;
    c.start(dir, {"-d"});
    EXPECT_TRUE(wait_for([&] { return c.output().find(mark) != std::string::npos; }, 120)) << c.output();
    c.signal(SIGINT);
    EXPECT_EQ(c.wait(120), 0);
    *out = c.output();
}

uint32_t u32_at(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// ---- ECM ------------------------------------------------------------------

constexpr uint32_t ECM_N = 20011, ECM_B1 = 3000, ECM_B2 = 600000;

struct EcmStop {
    const char* name;
    double sigma;
    const char* mark;  // the output after which the stop comes
};
void PrintTo(const EcmStop& s, std::ostream* os) { *os << s.name; }

class EcmStopAndRestart : public TempFolder, public ::testing::WithParamInterface<EcmStop> {};

TEST_P(EcmStopAndRestart, ResumesTheCurveToItsEnd)
{
    const EcmStop& s = GetParam();
    // What the old curve test got wrong for these sigmas: u*v has Jacobi
    // symbol -1 modulo N, though the saved point is on the curve.
    const mpz_class n = (mpz_class(1) << ECM_N) - 1, sg(s.sigma), uv = (sg * sg - 5) * 4 * sg;
    ASSERT_EQ(mpz_jacobi(uv.get_mpz_t(), n.get_mpz_t()), -1);

    write_file(path("quarr.ini"), QUARR_INI);
    const std::string entry = "ECM2=1,2," + std::to_string(ECM_N) + ",-1," + std::to_string(ECM_B1) + "," +
                              std::to_string(ECM_B2) + ",1," + std::to_string(int64_t(s.sigma)) + "\n";
    write_file(path("worktodo.ini"), entry);
    std::string out;
    stop_at_mark(dir, s.mark, &out);
    ASSERT_TRUE(file_exists(path("e0020011"))) << out;
    ASSERT_EQ(read_text(path("worktodo.ini")), entry);

    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << out;
    // Resumed, not started again: a stage-2 file goes on in stage 2.
    if (std::string(s.mark) != "At prime") {
        EXPECT_EQ(out.find("Stage 1 complete."), std::string::npos) << out;
    }
    EXPECT_NE(out.find("Stage 2 GCD complete."), std::string::npos) << out;
    EXPECT_EQ(count_of(read_text(path("results.txt")), "M20011 completed 1 ECM curves, B1=3000, B2=600000\n"), 1);
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path("e0020011")));
}

INSTANTIATE_TEST_SUITE_P(Sigmas, EcmStopAndRestart,
                         ::testing::Values(EcmStop{"s1234_stage1", 1234, "At prime"},
                                           EcmStop{"s1234_stage2", 1234, "Stage 2 init complete."},
                                           EcmStop{"s123457_stage1", 123457, "At prime"},
                                           EcmStop{"s123457_stage2", 123457, "Stage 2 init complete."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop in a long stage 2 with much memory: the batches of step points of
// a small N then hold hundreds of thousands of numbers, and a stop came only
// after the batch was built and its numbers given back one by one, each
// looked for in the whole free list (minutes). Now the process ends at once,
// with the stage-2 point saved and its Pid cleared.
class EcmStageTwoStop : public TempFolder {};

TEST_F(EcmStageTwoStop, ASigtermIsObeyedAtOnceWithTheStageTwoPointSaved)
{
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("local.ini"), "DayMemory=600\nNightMemory=600\n");
    const std::string entry = "ECM2=1,2,1277,-1,5000,4000000000,1,777\n";
    write_file(path("worktodo.ini"), entry);
    Child c;
    c.start(dir, {"-d"});
    ASSERT_TRUE(wait_for([&] { return c.output().find("Stage 2 init complete.") != std::string::npos; }, 120))
        << c.output();
    ASSERT_TRUE(wait_for([&] { return ini_value(path("local.ini"), "Pid") == std::to_string(c.pid); }, 10));
    c.signal(SIGTERM);
    // The rows of this B2 take minutes: only a stop that is obeyed ends
    // the process within the bound.
    const int status = c.wait(60);
    ASSERT_EQ(status, 0) << c.output();
    const std::string out = c.output();
    EXPECT_EQ(out.find("Stage 2 complete."), std::string::npos) << out;
    const std::string save = read_file(path("e0001277"));
    EXPECT_EQ(u32_at(save, 8), 1u) << "a stage-2 file";
    EXPECT_GT(u32_at(save, 32), 5000u);
    EXPECT_LT(u32_at(save, 32), 4000000000u);
    EXPECT_EQ(ini_value(path("local.ini"), "Pid"), "0");
    EXPECT_EQ(read_text(path("worktodo.ini")), entry);
    EXPECT_EQ(read_text(path("results.txt")).find("completed"), std::string::npos);
}

// A fresh curve shows its progress in stage 2 too: the transform count
// starts again there, and so must the count of the last progress line. A
// stage 2 shorter than stage 1 shows it.
class EcmProgress : public TempFolder {};

TEST_F(EcmProgress, StageTwoHasProgressLines)
{
    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), "ECM2=1,2," + std::to_string(ECM_N) + ",-1,10000,60000,1,1234\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const size_t init = out.find("Stage 2 init complete.");
    ASSERT_NE(init, std::string::npos) << out;
    const size_t line = out.find("At prime ", init);
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_GT(std::stoul(out.substr(line + 9)), 10000u) << out;
    EXPECT_LT(line, out.find("Stage 2 complete.")) << out;
}

// ---- ECM lines: the curves they ask for, and the count they report --------

// 2^100003-1 has the factor 6400193, whose group for sigma 1012 has the order
// 2^2*3*5*8887: B1 = 120, B2 = 9000 find it; sigma 1046's curve does not.
struct LineRun {
    const char* name;
    const char* first;    // the line of the first run
    const char* stop_at;  // its output at which it is stopped ("": runs to its end)
    bool results_full;    // results.txt is on a full disk in the first run
    const char* second;   // the line then ("": no second run)
    const char* title;    // in the output of the last run
    const char* result;   // in results.txt
};
void PrintTo(const LineRun& r, std::ostream* os) { *os << r.name; }

const LineRun LINE_RUNS[] = {
    {"given_sigma_counts_its_one_curve", "ECM2=1,2,127,-1,300,3000,3,4242", "", false, "", "curve #1 with s=4242,",
     "M127 completed 1 ECM curves, B1=300, B2=3000\n"},
    {"changed_sigma_runs_the_lines_curve", "ECM2=1,2,100003,-1,8000,100000,1,1046", "At prime", false,
     "ECM2=1,2,100003,-1,120,9000,1,1012", "curve #1 with s=1012,",
     "Sigma=1012, B1=120, B2=9000.\nM100003 has a factor: 6400193\n"},
    {"no_sigma_resumes_the_file", "ECM2=1,2,100003,-1,8000,100000,1,1046", "At prime", false,
     "ECM2=1,2,100003,-1,120,9000,1", "curve #1 with s=1046,", "M100003 completed 1 ECM curves, B1=120, B2=9000\n"},
    // A factor found and left unstored by a stop is not lost to a change of
    // the line's sigma: its curve runs first.
    {"unstored_factor_of_another_sigma_is_found_again", "ECM2=1,2,100003,-1,120,9000,1,1012",
     "Cannot store the result", true, "ECM2=1,2,100003,-1,120,9000,1,1046", "curve #1 with s=1012,",
     "Sigma=1012, B1=120, B2=9000.\nM100003 has a factor: 6400193\n"},
};

class EcmLineRun : public TempFolder, public ::testing::WithParamInterface<LineRun> {};

TEST_P(EcmLineRun, RunsAndCountsTheLinesCurves)
{
    const LineRun& r = GetParam();
    mpz_class m = 1;
    m <<= 100003;
    m -= 1;
    ASSERT_TRUE(mpz_divisible_ui_p(m.get_mpz_t(), 6400193));
    SmallDisk disk;
    std::string ini = QUARR_INI;
    if (r.results_full) {
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        std::string why;
        if (!disk.mount(path("disk"), 512 * 1024, &why)) GTEST_SKIP() << why;
        ASSERT_TRUE(disk.fill());
        ini += "results.txt=disk/results.txt\n";
    }
    write_file(path("quarr.ini"), ini);
    write_file(path("worktodo.ini"), std::string(r.first) + "\n");
    std::string out;
    if (*r.stop_at) {
        stop_at_mark(dir, r.stop_at, &out);
        ASSERT_TRUE(file_exists(path("e0100003"))) << out;
        ASSERT_EQ(read_text(path("worktodo.ini")), std::string(r.first) + "\n");
    } else {
        ASSERT_EQ(run({"-d"}, &out, 120), 0);
    }
    if (*r.second) {
        std::remove(path("results.txt").c_str());
        write_file(path("quarr.ini"), QUARR_INI);
        write_file(path("worktodo.ini"), std::string(r.second) + "\n");
        ASSERT_EQ(run({"-d"}, &out, 120), 0);
    }
    EXPECT_NE(out.find(r.title), std::string::npos) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, r.result), 1) << results;
    EXPECT_EQ(count_of(results, "M100003 has a factor: "), count_of(r.result, "has a factor")) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path("e0100003")));
}

INSTANTIATE_TEST_SUITE_P(Lines, EcmLineRun, ::testing::ValuesIn(LINE_RUNS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A stop in a curve's set-up ------------------------------------------

// 2^500009-1 with B1 = B2 = 2: a curve is little more than its set-up (a
// modular inverse of tens of milliseconds) and its GCD.
const std::string SETUP_WORK = "ECM2=1,2,500009,-1,2,2,3\n";
const std::string SETUP_SAVE = "e0500009";

// The sigma of the title of curve #curve in out ("" when none).
std::string sigma_of_curve(const std::string& out, int curve)
{
    const std::string head = "curve #" + std::to_string(curve) + " with s=";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at + head.size(), out.find(',', at) - at - head.size());
}

using EcmSetupStop = TempFolder;

TEST_F(EcmSetupStop, KeepsTheCurvesDoneAndTheNextRunBeginsAtTheStoppedCurve)
{
    write_file(path("quarr.ini"), QUARR_INI);
    std::string out, bytes;
    // The stop is sent on seeing curve 2's title; a loaded machine may let
    // the set-up end first (the file is then at a prime of stage 1).
    bool in_setup = false;
    for (int attempt = 0; attempt < 4 && !in_setup; ++attempt) {
        std::remove(path(SETUP_SAVE).c_str());
        std::remove(path("stdout.txt").c_str());
        write_file(path("worktodo.ini"), SETUP_WORK);
        Child c;
        c.start(dir, {"-d"});
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_seconds(120));
        while (c.output().find("curve #2 with s=") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c.signal(SIGINT);
        ASSERT_EQ(c.wait(120), 0);
        out = c.output();
        ASSERT_NE(out.find("curve #2 with s="), std::string::npos) << out;
        ASSERT_TRUE(file_exists(path(SETUP_SAVE))) << "no file of the curve done\n" << out;
        bytes = read_file(path(SETUP_SAVE));
        ASSERT_EQ(u32_at(bytes, 12), 2u) << out;
        in_setup = u32_at(bytes, 28) < 2 && out.find("Stage 1 complete.", out.find("curve #2")) == std::string::npos;
    }
    if (!in_setup) GTEST_SKIP() << "the stop did not land in curve 2's set-up in 4 runs";
    const std::string sigma = sigma_of_curve(out, 2);
    ASSERT_EQ(read_text(path("worktodo.ini")), SETUP_WORK);

    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    EXPECT_EQ(out.find("curve #1 "), std::string::npos) << out;
    EXPECT_EQ(sigma_of_curve(out, 2), sigma) << out;
    EXPECT_NE(out.find("curve #3 with s="), std::string::npos) << out;
    EXPECT_EQ(count_of(read_text(path("results.txt")), "M500009 completed 3 ECM curves, B1=2, B2=2\n"), 1);
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(path(SETUP_SAVE)));
}

// ---- Curves stopped at one B2 and finished at a raised one -------------------

const std::string RAISED_BEFORE = "ECM2=1,2,1277,-1,50000,5000000,12\n";
const std::string RAISED_AFTER = "ECM2=1,2,1277,-1,50000,9000000,12\n";

// The curves each "completed N ECM curves, B1=50000, B2=b2" line of text
// tells, added up, and the number of such lines of any bound.
int curves_told(const std::string& text, const std::string& b2, int* lines)
{
    int curves = 0;
    *lines = 0;
    for (size_t at = 0; (at = text.find("M1277 completed ", at)) != std::string::npos;) {
        at += 16;
        char* end = nullptr;
        const long n = std::strtol(text.c_str() + at, &end, 10);
        const std::string rest(end, std::min<size_t>(std::strlen(end), 60));
        if (rest.rfind(" ECM curves, ", 0) != 0) continue;
        ++*lines;
        if (rest.rfind(" ECM curves, B1=50000, B2=" + b2 + "\n", 0) == 0) curves += int(n);
    }
    return curves;
}

using EcmRaisedB2 = TempFolder;

// Stopped by SIGTERM in curve 5 or later, the line's B2 then raised: the
// curves before the save file's are told at the B2 they reached, the
// others, the stopped one among them, at the raised one.
TEST_F(EcmRaisedB2, CurvesAreToldOnlyAtTheBoundTheyReached)
{
    write_file(path("quarr.ini"), QUARR_INI);
    const std::string save = path("e0001277");
    std::string first;
    for (int attempt = 0;; ++attempt) {
        // A worker far faster than the test may end its curves first.
        ASSERT_LT(attempt, 4) << "the curves ended before every stop";
        std::remove(save.c_str());
        std::remove(path("results.txt").c_str());
        write_file(path("worktodo.ini"), RAISED_BEFORE);
        Child c;
        c.start(dir, {"-d"});
        ASSERT_TRUE(wait_for([&] { return c.output().find("curve #5 with") != std::string::npos; }, 300))
            << c.output();
        c.signal(SIGTERM);
        ASSERT_EQ(c.wait(120), 0) << c.output();
        first = c.output();
        if (read_text(path("results.txt")).find(" ECM curves") == std::string::npos) break;
    }
    ASSERT_EQ(read_text(path("worktodo.ini")), RAISED_BEFORE);
    const uint32_t stopped = u32_at(read_file(save), 12);
    ASSERT_GE(stopped, 5u) << first;
    ASSERT_LE(stopped, 12u) << first;

    write_file(path("worktodo.ini"), RAISED_AFTER);
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, hang_seconds(600)), 0) << out;
    EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << out;
    // The second run begins at the stopped curve and runs all the rest.
    const std::string title = "ECM on M1277: curve #";
    const int ran_raised = count_of(out, title);
    EXPECT_EQ(ran_raised, int(13 - stopped)) << out;
    EXPECT_EQ(count_of(out, title + std::to_string(stopped) + " with"), 1) << out;
    EXPECT_EQ(count_of(out, ", B1=50000, B2=5000000\n"), 0) << out;
    const std::string results = read_text(path("results.txt"));
    int lines = 0;
    EXPECT_EQ(curves_told(results, "9000000", &lines), ran_raised) << results;
    // At most the curves begun before the stop: those finished, none lost.
    const int at_first = curves_told(results, "5000000", &lines);
    EXPECT_LE(at_first, count_of(first, title)) << results;
    EXPECT_EQ(at_first, int(stopped - 1)) << results;
    EXPECT_EQ(lines, at_first ? 2 : 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
    EXPECT_FALSE(file_exists(save));
}

// ---- ECM stopped in stage 2's set-up or GCD, then a raised B2 --------------

// N = K*2^E+1 of 817806 bits, whose GCD takes a tenth of a second: long
// enough for a stop sent on the line before it to land in it. Its factor
// P is found by the curve of SIGMA in stage 2 at the prime Q only.
constexpr uint64_t GCD_K = 1425207, GCD_P = 100003, GCD_Q = 2089;
constexpr uint32_t GCD_E = 817806, GCD_B1 = 120, GCD_B2 = 1000, GCD_RAISED = 3000, GCD_SIGMA = 9;
const std::string GCD_NAME = "1425207*2^817806+1", GCD_SAVE = "d1425207_2_817806_p1";

uint64_t mulmod(uint64_t a, uint64_t b) { return a * b % GCD_P; }
uint64_t powmod(uint64_t a, uint64_t e)
{
    uint64_t r = 1;
    for (a %= GCD_P; e; e >>= 1, a = mulmod(a, a))
        if (e & 1) r = mulmod(r, a);
    return r;
}
uint64_t inverse(uint64_t a) { return powmod(a, GCD_P - 2); }

// Suyama's curve of sigma modulo P and x-only multiples on it.
struct Curve {
    uint64_t a24, x, z;
};
Curve suyama(uint64_t sigma)
{
    const uint64_t u = (sigma * sigma - 5) % GCD_P, v = 4 * sigma % GCD_P;
    const uint64_t vu = (v + GCD_P - u) % GCD_P;
    const uint64_t num = mulmod(mulmod(mulmod(vu, vu), vu), (3 * u + v) % GCD_P);
    const uint64_t den = mulmod(mulmod(mulmod(16, mulmod(u, u)), u), v);
    return {mulmod(num, inverse(den)), mulmod(mulmod(u, u), u), mulmod(mulmod(v, v), v)};
}
// (x : z) = m * (x : z) by a binary ladder.
void multiply(const Curve& c, uint64_t m, uint64_t* x, uint64_t* z)
{
    const uint64_t P = GCD_P, dx = *x, dz = *z;
    uint64_t x0 = 1, z0 = 0, x1 = dx, z1 = dz;
    auto add = [&](uint64_t xa, uint64_t za, uint64_t xb, uint64_t zb, uint64_t* xo, uint64_t* zo) {
        const uint64_t u = mulmod((xa + P - za) % P, (xb + zb) % P), v = mulmod((xa + za) % P, (xb + P - zb) % P);
        *xo = mulmod(dz, mulmod((u + v) % P, (u + v) % P));
        *zo = mulmod(dx, mulmod((u + P - v) % P, (u + P - v) % P));
    };
    auto dbl = [&](uint64_t xa, uint64_t za, uint64_t* xo, uint64_t* zo) {
        const uint64_t s = mulmod((xa + za) % P, (xa + za) % P), d = mulmod((xa + P - za) % P, (xa + P - za) % P);
        const uint64_t t = (s + P - d) % P;
        *xo = mulmod(s, d);
        *zo = mulmod(t, (d + mulmod(c.a24, t)) % P);
    };
    for (int bit = 63; bit >= 0; --bit) {
        uint64_t ax, az, bx, bz;
        add(x0, z0, x1, z1, &ax, &az);
        if ((m >> bit) & 1) {
            dbl(x1, z1, &bx, &bz);
            x0 = ax, z0 = az, x1 = bx, z1 = bz;
        } else {
            dbl(x0, z0, &bx, &bz);
            x1 = ax, z1 = az, x0 = bx, z0 = bz;
        }
    }
    *x = x0, *z = z0;
}

// A hexadecimal number modulo P.
uint64_t hex_mod_p(const std::string& hex)
{
    uint64_t v = 0;
    for (char ch : hex) v = (v * 16 + uint64_t(ch <= '9' ? ch - '0' : ch - 'A' + 10)) % GCD_P;
    return v;
}

// A residue field of the ECM save file at *at, modulo P.
uint64_t field_mod_p(const std::string& bytes, size_t* at)
{
    const uint32_t words = u32_at(bytes, *at);
    *at += 4;
    uint64_t v = 0;
    for (uint32_t i = words; i-- > 0;) v = ((v << 32) + u32_at(bytes, *at + 4 * i)) % GCD_P;
    *at += 4 * size_t(words);
    return v;
}

// The saved point's x modulo P: X/Z of a stage-1 file, X of a stage-2 one
// (Z is its accumulator).
uint64_t saved_x(const std::string& bytes)
{
    size_t at = u32_at(bytes, 4) == 1 ? 36 : 40;  // version 2 has the done B2 at 36
    const uint64_t x = field_mod_p(bytes, &at), z = field_mod_p(bytes, &at);
    if (u32_at(bytes, 8) == 1) return x;
    return z ? mulmod(x, inverse(z)) : GCD_P;
}

std::string gcd_entry(uint32_t b2)
{
    return "ECM2=" + std::to_string(GCD_K) + ",2," + std::to_string(GCD_E) + ",1," + std::to_string(GCD_B1) + "," +
           std::to_string(b2) + ",1," + std::to_string(GCD_SIGMA) + "\n";
}

struct LateStop {
    const char* name;
    const char* mark;     // the line after which the stop is sent
    const char* not_yet;  // a line the stopped run must not have reached
    uint32_t state;       // of the save file it leaves
};
void PrintTo(const LateStop& s, std::ostream* os) { *os << s.name; }

class EcmLateStop : public TempFolder, public ::testing::WithParamInterface<LateStop> {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        const mpz_class p(static_cast<unsigned long>(GCD_P)), two(2);
        ASSERT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);
        mpz_class r;
        mpz_powm_ui(r.get_mpz_t(), two.get_mpz_t(), GCD_E, p.get_mpz_t());
        ASSERT_EQ((r * static_cast<unsigned long>(GCD_K) + 1) % p, 0);
        ASSERT_NE(mpz_probab_prime_p(mpz_class(static_cast<unsigned long>(GCD_Q)).get_mpz_t(), 30), 0);
        ASSERT_GT(GCD_Q, GCD_B2 + GCD_B1 / 2);  // past the rows of B2 (within 2D <= B1/2)
        ASSERT_LE(GCD_Q, GCD_RAISED);
        if (stage1_x_ == 0) {
            // The curve's point after stage 1, as the program hands it on.
            write_file(path("quarr.ini"), QUARR_INI + "GmpEcmHook=1\n");
            write_file(path("worktodo.ini"), gcd_entry(GCD_B1));
            std::string out;
            ASSERT_EQ(run({"-d"}, &out, 120), 0);
            const std::string results = read_text(path("results.txt"));
            const size_t at = results.find("; QX=0x");
            ASSERT_NE(at, std::string::npos) << results;
            stage1_x_ = hex_mod_p(results.substr(at + 7, results.find(';', at + 7) - at - 7));
            std::remove(path("results.txt").c_str());
        }
        // It has the prime order Q modulo P.
        uint64_t x = stage1_x_, z = 1;
        multiply(suyama(GCD_SIGMA), GCD_Q, &x, &z);
        ASSERT_EQ(z, 0u);
        write_file(path("quarr.ini"), QUARR_INI);
    }
    // Stops the run of B2 at the case's point (a few tries: the stop is sent
    // on seeing the mark, and a loaded machine may let the run pass it).
    bool stopped_in_place(std::string* out)
    {
        const LateStop& s = GetParam();
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::remove(path(GCD_SAVE).c_str());
            std::remove(path("results.txt").c_str());
            // The mark must not be read from an earlier run's output.
            std::remove(path("stdout.txt").c_str());
            write_file(path("worktodo.ini"), gcd_entry(GCD_B2));
            Child c;
            c.start(dir, {"-d"});
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_seconds(300));
            while (c.output().find(s.mark) == std::string::npos && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.signal(SIGINT);
            EXPECT_EQ(c.wait(120), 0);
            *out = c.output();
            if (out->find(s.mark) != std::string::npos && out->find(s.not_yet) == std::string::npos)
                return true;
        }
        return false;
    }
    static uint64_t stage1_x_;
};
uint64_t EcmLateStop::stage1_x_ = 0;

TEST_P(EcmLateStop, SavesThePointAndARaisedB2FindsTheFactor)
{
    const LateStop& s = GetParam();
    std::string out;
    if (!stopped_in_place(&out)) GTEST_SKIP() << "the stop did not land before \"" << s.not_yet << "\" in 4 runs";
    const std::string name = path(GCD_SAVE);
    ASSERT_TRUE(file_exists(name)) << out;
    ASSERT_EQ(read_text(path("worktodo.ini")), gcd_entry(GCD_B2));
    const std::string bytes = read_file(name);
    ASSERT_EQ(u32_at(bytes, 8), s.state);
    // The curve's own point, not a multiple of it or the accumulator.
    EXPECT_EQ(saved_x(bytes), stage1_x_);

    if (s.state == 1) {
        // With B2 unchanged only the GCD is left.
        ASSERT_EQ(run({"-d"}, &out, 120), 0);
        EXPECT_EQ(out.find("Stage 2 init complete."), std::string::npos) << out;
        EXPECT_EQ(count_of(read_text(path("results.txt")),
                           GCD_NAME + " completed 1 ECM curves, B1=120, B2=1000\n"), 1);
        write_file(name, bytes);
    }
    write_file(path("worktodo.ini"), gcd_entry(GCD_RAISED));
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    EXPECT_EQ(out.find("Error reading ECM save file."), std::string::npos) << out;
    // Resumed, not started again: no stage-1 progress.
    EXPECT_EQ(out.find("At prime 11."), std::string::npos) << out;
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, GCD_NAME + " has a factor: " + std::to_string(GCD_P) + "\n"), 1) << results;
    EXPECT_NE(results.find("ECM found a factor in curve #1, stage #2\n"), std::string::npos) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Points, EcmLateStop,
    ::testing::Values(LateStop{"in_the_stage2_setup", "Stage 1 complete.", "Stage 2 init complete.", 0},
                      LateStop{"in_the_stage2_gcd", "Stage 2 complete.", "Stage 2 GCD complete.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- P-1 after ECM ----------------------------------------------------------

// 2^30517-1 has the factor Q, Q-1 = 2 * 24083 * 30517: stage 2 finds it
// from B2 = 24083 on, and stage 1 to B1 finds no factor.
constexpr uint32_t PM1_N = 30517, PM1_B1 = 20000, PM1_B2 = 50000;
const char* const PM1_Q = "1469881823";
const std::string ECM_FIRST = "ECM2=1,2,1277,-1,2000,200000,1,1006\n";

std::string pm1_entry(uint32_t b2)
{
    return "Pminus1=1,2," + std::to_string(PM1_N) + ",-1," + std::to_string(PM1_B1) + "," + std::to_string(b2) +
           "\n";
}

class Pm1AfterEcm : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        const mpz_class q(PM1_Q), two(2);
        ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
        mpz_class r;
        mpz_powm_ui(r.get_mpz_t(), two.get_mpz_t(), PM1_N, q.get_mpz_t());
        ASSERT_EQ(r, 1);
        ASSERT_EQ((q - 1) % (mpz_class(2) * 24083 * PM1_N), 0);
        write_file(path("quarr.ini"), QUARR_INI);
    }
    // The save file holds no stage-2 plan (D and E 0): the P-1 run has
    // chosen none, whatever the ECM line before it left.
    void expect_no_plan_in_the_file()
    {
        const std::string bytes = read_file(path("m0030517"));
        ASSERT_GT(bytes.size(), 48u);
        EXPECT_EQ(u32_at(bytes, 36), 0u);
        EXPECT_EQ(u32_at(bytes, 40), 0u);
    }
    // The restart with pm1_entry(PM1_B2): the file is taken, the stage-1
    // progress done (not_again, a line of it) is not done again, and stage 2
    // finds Q.
    void expect_resumed_to_the_factor(const std::string& not_again)
    {
        std::string out;
        ASSERT_EQ(run({"-d"}, &out, 120), 0);
        EXPECT_EQ(out.find("Error reading P-1 save file."), std::string::npos) << out;
        EXPECT_EQ(out.find(not_again), std::string::npos) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_EQ(count_of(results, "M30517 has a factor: " + std::string(PM1_Q) + "\n"), 1) << results;
        EXPECT_NE(results.find("P-1 found a factor in stage #2"), std::string::npos) << results;
        EXPECT_EQ(read_text(path("worktodo.ini")), "");
    }
};

TEST_F(Pm1AfterEcm, AStopInStage1Resumes)
{
    write_file(path("worktodo.ini"), ECM_FIRST + pm1_entry(PM1_B2));
    std::string out;
    stop_at_mark(dir, "M30517 stage 1 is", &out);
    ASSERT_NE(read_text(path("results.txt")).find("M1277 completed 1 ECM curves"), std::string::npos) << out;
    ASSERT_EQ(out.find("M30517 stage 1 complete."), std::string::npos) << out;
    ASSERT_TRUE(file_exists(path("m0030517")));
    ASSERT_EQ(read_text(path("worktodo.ini")), pm1_entry(PM1_B2));
    expect_no_plan_in_the_file();
    // The first progress line of the stopped run.
    const size_t at = out.find("M30517 stage 1 is ");
    const std::string first = out.substr(at, out.find('%', at) - at);
    expect_resumed_to_the_factor(first + "%");
}

TEST_F(Pm1AfterEcm, TheFileOfAFinishedStage1ResumesWithARaisedB2)
{
    write_file(path("worktodo.ini"), ECM_FIRST + pm1_entry(PM1_B1));
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    const std::string results = read_text(path("results.txt"));
    ASSERT_NE(results.find("M30517 completed P-1, B1=20000, Wc7: "), std::string::npos) << results;
    ASSERT_EQ(results.find(" has a factor: "), std::string::npos) << results;
    ASSERT_TRUE(file_exists(path("m0030517")));
    expect_no_plan_in_the_file();
    write_file(path("worktodo.ini"), pm1_entry(PM1_B2));
    expect_resumed_to_the_factor("M30517 stage 1 is ");
}

// ---- P-1 stage 2 from above B1 ----------------------------------------------

// q = 61636447 divides 2^2309-1, q-1 = 2 * 3^2 * 1483 * 2309: stage 1 to
// B1 = 1000 and a stage 2 that takes 1483 find it; one from 1500 does not.
constexpr uint32_t START_N = 2309, START_B1 = 1000, START_FROM = 1500, START_B2 = 2000;
const char START_Q[] = "61636447";

// gcd(3^(E*2n*prod of the primes of (lo, hi]) ... ) as P-1 computes it: the
// stage-1 residue x = 3^(E*2n) with E the prime powers to B1, then the
// product of x^q - 1 over the primes q of (lo, hi], with N.
mpz_class pm1_gcd(const mpz_class& n, uint32_t lo, uint32_t hi)
{
    mpz_class e = 2 * START_N, x, three(3), acc(1), p(2);
    for (; p <= START_B1; mpz_nextprime(p.get_mpz_t(), p.get_mpz_t())) {
        mpz_class pw = p;
        while (pw * p <= START_B1) pw *= p;
        e *= pw;
    }
    mpz_powm(x.get_mpz_t(), three.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
    if (lo == 0) return gcd(mpz_class(x - 1), n);
    for (p = lo; mpz_nextprime(p.get_mpz_t(), p.get_mpz_t()), p <= hi;) {
        mpz_class t;
        mpz_powm(t.get_mpz_t(), x.get_mpz_t(), p.get_mpz_t(), n.get_mpz_t());
        acc = acc * (t - 1) % n;
    }
    return gcd(acc, n);
}

struct StartRerun {
    const char* name;
    const char* second;  // the line after the run from START_FROM
};
void PrintTo(const StartRerun& s, std::ostream* os) { *os << s.name; }

class Pm1StageTwoStart : public TempFolder, public ::testing::WithParamInterface<StartRerun> {};

TEST_P(Pm1StageTwoStart, TheFileCoversOnlyTheRangeItDid)
{
    const mpz_class n = (mpz_class(1) << START_N) - 1, q(START_Q);
    ASSERT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
    ASSERT_EQ(n % q, 0);
    ASSERT_EQ(pm1_gcd(n, 0, 0), 1);
    ASSERT_EQ(pm1_gcd(n, START_FROM, START_B2), 1);
    ASSERT_EQ(pm1_gcd(n, START_B1, START_FROM), q);

    write_file(path("quarr.ini"), QUARR_INI);
    write_file(path("worktodo.ini"), "Pminus1=1,2,2309,-1,1000,2000,1500\n");
    std::string out;
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    std::string results = read_text(path("results.txt"));
    EXPECT_EQ(count_of(results, "M2309 completed P-1, B1=1000, B2=1500-2000, Wc7: "), 1) << results;
    ASSERT_EQ(results.find(" has a factor: "), std::string::npos) << results;
    ASSERT_TRUE(file_exists(path("m0002309")));

    write_file(path("worktodo.ini"), std::string(GetParam().second) + "\n");
    ASSERT_EQ(run({"-d"}, &out, 120), 0);
    results = read_text(path("results.txt"));
    EXPECT_EQ(results.find(" already tested "), std::string::npos) << results;
    EXPECT_EQ(count_of(results, "M2309 has a factor: " + q.get_str() + "\n"), 1) << results;
    EXPECT_EQ(count_of(results, "P-1 found a factor in stage #2"), 1) << results;
    EXPECT_EQ(read_text(path("worktodo.ini")), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, Pm1StageTwoStart,
                         ::testing::Values(StartRerun{"same_bounds", "Pminus1=1,2,2309,-1,1000,2000"},
                                           // Not only the new part from 2000.
                                           StartRerun{"raised_b2", "Pminus1=1,2,2309,-1,1000,3000"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
