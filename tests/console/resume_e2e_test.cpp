// Each kind of work stopped through the executable, by SIGINT or by SIGKILL
// after a save, then started again after a change a user makes between two
// runs (none, the instruction set, memory, bounds, depth, other work first).
// The restart must go on from where its save file left the work, never
// report the file as bad, and end with the result a fresh run gives:
// Lucas-Lehmer residues from GMP, factors that GMP shows to divide the
// number, "no factor" lines as a fresh run writes them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "support/files.h"
#include "support/lucas.h"
#include "support/quarrion_exe.h"

namespace {

enum class Kind { ll, tf, pm1, ecm };

enum class Stop {
    sigint,               // at the stop point; the program saves and ends
    sigkill_after_save,   // right after the save file changes past the stop point
    sigint_then_sigkill,  // SIGINT, then the resumed run killed before its next save
    none,                 // the run ends by itself (the file it keeps is resumed)
};

struct Row {
    const char* name;
    Kind kind;
    std::string work;   // the work file of the first run
    std::string ini;    // quarr.ini lines besides UseKestrova=0
    std::string local;  // local.ini lines
    Stop stop;
    double stop_at;     // the progress (see progress()) reached before the stop
    // A line the first run must have shown before the stop, which then
    // comes a moment later ("" none): ECM shows no progress in stage 2.
    std::string stop_after = "";
    std::string save;   // the save file the first run leaves
    // The change before the restart: settings lines that replace those of
    // the same keys, a work file that replaces the one the first run left,
    // a line put first.
    const char* ini_after = nullptr;
    const char* local_after = nullptr;
    const char* work_after = nullptr;
    std::string first = "";
    // The restart's first progress is at least this; below 0: the last
    // progress the first run showed before its save.
    double resume_at_least = -1;
    // Lines the restart must add to results.txt ("GMP": the Lucas-Lehmer
    // line of GMP's residue); empty: those of a fresh run of the restart's
    // work and settings.
    std::vector<std::string> result = {};
    // A factor the result names: GMP checks that it is a prime of 2^n-1.
    const char* factor = nullptr;
    uint32_t n = 0;
    // The save file's first field (the Lucas-Lehmer length and kind); 0:
    // not checked.
    int save_code = 0;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

// Where the work stands by the program's own lines, in order: Lucas-Lehmer
// iterations, the percentage of the factoring level, P-1's stage (100 per
// stage) and percentage, ECM's prime (stage 2's are above B1).
std::vector<double> progress(Kind kind, const std::string& out)
{
    std::regex re;
    switch (kind) {
    case Kind::ll:
        re = std::regex("(?:Iteration: |Resuming primality test of M[0-9]+ at iteration )([0-9]+)");
        break;
    case Kind::tf: re = std::regex("Factoring M[0-9]+ to 2\\^[0-9]+ is ([0-9.]+)% complete"); break;
    case Kind::pm1: re = std::regex("stage ([12]) is ([0-9.]+)% complete"); break;
    case Kind::ecm: re = std::regex("At prime ([0-9]+)\\."); break;
    }
    std::vector<double> at;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (kind == Kind::pm1) at.push_back(100.0 * (std::stod(m[1].str()) - 1) + std::stod(m[2].str()));
        else at.push_back(std::stod(m[1].str()));
    }
    return at;
}

double last_progress(Kind kind, const std::string& out)
{
    const std::vector<double> at = progress(kind, out);
    return at.empty() ? -1 : at.back();
}

uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) v |= uint32_t(uint8_t(s[at + b])) << (8 * b);
    return v;
}

// The prime an ECM save file goes on after: its stage-2 prime once stage
// 1 is done, else its stage-1 prime; -1 for a file too short.
double ecm_file_prime(const std::string& bytes)
{
    if (bytes.size() < 36) return -1;
    return get32(bytes, 8) == 1 ? get32(bytes, 32) : get32(bytes, 28);
}

const std::string NO_MORE = "There are no more exponents to test.";

// The lines of a results.txt that a run adds, without its time stamps and
// progress lines.
std::vector<std::string> final_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string& line : result_lines(text))
        if (line.find("% complete") == std::string::npos) lines.push_back(std::move(line));
    return lines;
}

// A result line without the shift count and check value of a Lucas-Lehmer
// line, which differ from run to run.
std::string without_shift(const std::string& line)
{
    const size_t wc = line.find(" Wc7: ");
    return line.rfind("M", 0) == 0 && line.find(" is not prime. Res64: ") != std::string::npos &&
                   wc != std::string::npos
               ? line.substr(0, wc)
               : line;
}

const char* resume_message(Kind kind)
{
    switch (kind) {
    case Kind::ll: return "Resuming primality test of M";
    case Kind::tf: return "Resuming factoring M";
    default: return nullptr;  // P-1 and ECM go on without a line of their own
    }
}

// The INI file at path with each key=value line of lines in place of that
// key's line (added when missing); the program's own lines stay.
void set_ini_lines(const std::string& path, const std::string& lines)
{
    std::string text = file_exists(path) ? read_text(path) : "";
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        const std::string key = line.substr(0, line.find('=') + 1);
        size_t old = text.rfind("\n" + key);
        old = text.rfind(key, 0) == 0 ? 0 : old == std::string::npos ? old : old + 1;
        if (old == std::string::npos) {
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += line + "\n";
        } else {
            const size_t old_end = text.find('\n', old);
            text.replace(old, (old_end == std::string::npos ? text.size() : old_end) - old, line);
        }
    }
    write_file(path, text);
}

class Resume : public TempFolder, public ::testing::WithParamInterface<Row> {
protected:
    void write_settings(const std::string& folder, const std::string& ini, const std::string& local)
    {
        write_file(folder + "/quarr.ini", "UseKestrova=0\n" + ini);
        write_file(folder + "/local.ini", local);
    }

    // Runs the program in folder to its end; its screen output.
    std::string run_in(const std::string& folder, double seconds)
    {
        Child c;
        c.start(folder, {"-d"});
        EXPECT_EQ(c.wait(seconds), 0) << c.output();
        return c.output();
    }
};

constexpr double LONG = 900;  // seconds a run may take on a loaded machine

TEST_P(Resume, GoesOnFromTheSaveAndEndsWithTheFreshResult)
{
    const Row& row = GetParam();
    const Kind kind = row.kind;
    write_settings(dir, row.ini, row.local);
    write_file(path("worktodo.ini"), row.work);

    // ---- The first run and its stop.
    double saved_at = -1;
    Child first;
    first.start(dir, {"-d"});
    if (row.stop == Stop::none) {
        EXPECT_EQ(first.wait(LONG), 0) << first.output();
    } else {
        ASSERT_TRUE(wait_for(
            [&] {
                const std::string out = first.output();
                return out.find(NO_MORE) != std::string::npos ||
                       (last_progress(kind, out) >= row.stop_at &&
                        (row.stop_after.empty() || out.find(row.stop_after) != std::string::npos));
            },
            LONG))
            << first.output();
        ASSERT_EQ(first.output().find(NO_MORE), std::string::npos) << "ended before the stop\n" << first.output();
        if (!row.stop_after.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (row.stop == Stop::sigkill_after_save) {
            // Output read before the file is seen to change was written
            // before that save.
            const std::string before = file_exists(path(row.save)) ? read_file(path(row.save)) : "";
            double shown = last_progress(kind, first.output());
            ASSERT_TRUE(wait_for(
                [&] {
                    const double now = last_progress(kind, first.output());
                    if (file_exists(path(row.save)) && read_file(path(row.save)) != before) return true;
                    shown = now;
                    return false;
                },
                LONG))
                << first.output();
            first.signal(SIGKILL);
            EXPECT_EQ(first.wait(60), 128 + SIGKILL);
            saved_at = shown;
        } else {
            saved_at = last_progress(kind, first.output());
            first.signal(SIGINT);
            EXPECT_EQ(first.wait(120), 0) << first.output();
        }
        EXPECT_NE(read_text(path("worktodo.ini")), "") << first.output();
    }
    const std::string first_out = first.output();
    ASSERT_TRUE(file_exists(path(row.save))) << first_out;
    // The prime an ECM file holds is where it stands, shown or not.
    if (kind == Kind::ecm && row.stop != Stop::none)
        saved_at = std::max(saved_at, ecm_file_prime(read_file(path(row.save))));
    if (row.save_code) {
        const std::string bytes = read_file(path(row.save));
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(int(uint8_t(bytes[0])) | int(uint8_t(bytes[1])) << 8, row.save_code) << first_out;
    }

    // ---- The change.
    if (row.ini_after) set_ini_lines(path("quarr.ini"), row.ini_after);
    if (row.local_after) set_ini_lines(path("local.ini"), row.local_after);
    std::string work = row.work_after ? row.work_after : read_text(path("worktodo.ini"));
    work = row.first + work;
    write_file(path("worktodo.ini"), work);
    const size_t results_before = read_text(path("results.txt")).size();

    if (row.stop == Stop::sigint_then_sigkill) {
        // A resumed run killed before it saves again: the file it resumed
        // from is still there and whole.
        Child killed;
        killed.start(dir, {"-d"});
        ASSERT_TRUE(wait_for(
            [&] {
                const std::string out = killed.output();
                return last_progress(kind, out) > saved_at || out.find(NO_MORE) != std::string::npos;
            },
            LONG))
            << killed.output();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait(60), 128 + SIGKILL);
        EXPECT_EQ(killed.output().find("Error reading"), std::string::npos) << killed.output();
        write_file(path("worktodo.ini"), work);
    }

    // ---- The restart.
    const std::string out = run_in(dir, LONG);
    const std::string results = read_text(path("results.txt"));
    EXPECT_EQ(out.find("Error reading"), std::string::npos) << out;
    EXPECT_EQ(results.find("Error reading"), std::string::npos) << results;
    if (const char* m = resume_message(kind)) {
        EXPECT_NE(out.find(m), std::string::npos) << out;
    }
    const std::vector<double> at = progress(kind, out);
    const double need = row.resume_at_least >= 0 ? row.resume_at_least : saved_at;
    ASSERT_FALSE(at.empty()) << out;
    EXPECT_GE(at.front(), need) << "the first run stopped at " << saved_at << "\n" << out;
    EXPECT_EQ(read_text(path("worktodo.ini")), "") << out;

    std::vector<std::string> got = final_lines(results.substr(std::min(results_before, results.size())));
    for (std::string& line : got) line = without_shift(line);
    std::vector<std::string> want = row.result;
    for (std::string& line : want)
        if (line == "GMP") line = "M87583 is not prime. Res64: " + res64_text(gmp_ll_value(87583)) + ".";
    if (want.empty()) {
        // The same work from nothing, in a folder of its own.
        const std::string fresh = path("fresh");
        ASSERT_TRUE(std::filesystem::create_directory(fresh));
        write_settings(fresh, row.ini, row.local);
        if (row.ini_after) set_ini_lines(fresh + "/quarr.ini", row.ini_after);
        if (row.local_after) set_ini_lines(fresh + "/local.ini", row.local_after);
        write_file(fresh + "/worktodo.ini", work);
        const std::string fresh_out = run_in(fresh, LONG);
        want = final_lines(read_text(fresh + "/results.txt"));
        for (std::string& line : want) line = without_shift(line);
        ASSERT_FALSE(want.empty()) << fresh_out;
    }
    EXPECT_EQ(got, want) << out;

    if (row.factor) {
        const mpz_class q(row.factor), m = (mpz_class(1) << row.n) - 1;
        EXPECT_TRUE(mpz_divisible_p(m.get_mpz_t(), q.get_mpz_t())) << row.factor;
        EXPECT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0) << row.factor;
    }
}

// ---- The rows ------------------------------------------------------------

// 2^87583-1: 5K words with SSE2, 4K on x87, both one-pass lengths.
const std::string LL_WORK = "Test=87583,70,1\n";
const std::string LL_INI = "OutputIterations=5000\n";
const std::string LL_SAVES = "DiskWriteTime=0\nOutputIterations=5000\n";  // a save each second

// 2^3413-1 has the factor 63148246745489 between 2^45 and 2^46; the other
// factoring rows end as a fresh run does.
const std::string TF_3413 = "Factor=3413,30\n";
const std::string TF_INI = "OutputIterations=30\n";

// P-1 of 2^20113-1: the factor 30661343303 = 2*20113*762227+1 (762227 a
// prime) in stage 2 of B1 = 500000, none in stage 1.
const std::string PM1_WORK = "Pminus1=1,2,20113,-1,500000,6000000\n";
const std::string PM1_INI = "OutputIterations=10000\n";
const std::string PM1_FACTOR = "M20113 has a factor: 30661343303";
const std::vector<std::string> PM1_STAGE2 = {"P-1 found a factor in stage #2, B1=500000, B2=6000000.", PM1_FACTOR};
// An ECM line that leaves its stage-2 plan behind in the process.
const std::string ECM_FIRST = "ECM2=1,2,20011,-1,2000,200000,1,1006\n";
// 2^76837-1: 4K words with SSE2, 3584 on x87; 166636709249 - 1 =
// 2^7*76837*16943.
const std::string PM1_SSE2_S1 = "Pminus1=1,2,76837,-1,40000,40000\n";
const std::string PM1_SSE2_S2 = "Pminus1=1,2,76837,-1,10000,1000000\n";

// ECM of 2^20113-1: sigma 1001 finds the factor in stage 1, 1002 in stage
// 2; 2^20011-1 with sigmas 1234 and 123457 finds none.
const std::string ECM_INI = "OutputIterations=10000\n";
std::string ecm_line(uint32_t n, uint32_t b2, uint32_t sigma)
{
    return "ECM2=1,2," + std::to_string(n) + ",-1,50000," + std::to_string(b2) + ",1," + std::to_string(sigma) + "\n";
}
const std::vector<std::string> ECM_STAGE1 = {"ECM found a factor in curve #1, stage #1",
                                             "Sigma=1001, B1=50000, B2=5000000.", PM1_FACTOR};
const std::vector<std::string> ECM_STAGE2 = {"ECM found a factor in curve #1, stage #2",
                                             "Sigma=1002, B1=50000, B2=5000000.", PM1_FACTOR};
const std::string IN_STAGE2 = "Stage 2 init complete.";

const std::string MEMORY_8 = "DayMemory=8\nNightMemory=8\n";
const std::string MEMORY_500 = "DayMemory=500\nNightMemory=500\n";
// Day all day: the day's memory is the one in use.
const std::string DAY_8 = "DayMemory=8\nNightMemory=500\nDayStartTime=0\nDayEndTime=1440\n";
const std::string DAY_500 = "DayMemory=500\nNightMemory=8\nDayStartTime=0\nDayEndTime=1440\n";

const std::string SSE2 = "CpuSupportsSSE2=1\n", X87 = "CpuSupportsSSE2=0\n";

const Row ROWS[] = {
    // ---- Lucas-Lehmer
    {.name = "ll_none", .kind = Kind::ll, .work = LL_WORK, .ini = LL_INI, .local = "", .stop = Stop::sigint,
     .stop_at = 30000, .save = "p0087583", .result = {"GMP"}},
    {.name = "ll_sse2_to_x87", .kind = Kind::ll, .work = LL_WORK, .ini = LL_INI, .local = SSE2,
     .stop = Stop::sigint, .stop_at = 40000, .save = "p0087583", .local_after = X87.c_str(),
     .result = {"GMP"}, .save_code = 5121},
    {.name = "ll_x87_to_sse2", .kind = Kind::ll, .work = LL_WORK, .ini = LL_INI, .local = X87,
     .stop = Stop::sigint, .stop_at = 20000, .save = "p0087583", .local_after = SSE2.c_str(),
     .result = {"GMP"}, .save_code = 4097},
    {.name = "ll_sigkill", .kind = Kind::ll, .work = LL_WORK, .ini = LL_SAVES, .local = "",
     .stop = Stop::sigkill_after_save, .stop_at = 20000, .save = "p0087583", .result = {"GMP"}},
    {.name = "ll_sigkill_sse2_to_x87", .kind = Kind::ll, .work = LL_WORK, .ini = LL_SAVES, .local = SSE2,
     .stop = Stop::sigkill_after_save, .stop_at = 20000, .save = "p0087583", .local_after = X87.c_str(),
     .result = {"GMP"}, .save_code = 5121},
    {.name = "ll_ecm_first", .kind = Kind::ll, .work = LL_WORK, .ini = LL_INI, .local = "", .stop = Stop::sigint,
     .stop_at = 30000, .save = "p0087583", .first = ECM_FIRST,
     .result = {"M20011 completed 1 ECM curves, B1=2000, B2=200000", "GMP"}},

    // ---- Trial factoring
    {.name = "tf_none", .kind = Kind::tf, .work = TF_3413, .ini = TF_INI + "FactorOverride=45\n", .local = "",
     .stop = Stop::sigint, .stop_at = 30, .save = "p0003413"},
    {.name = "tf_override_raised", .kind = Kind::tf, .work = TF_3413, .ini = TF_INI + "FactorOverride=45\n",
     .local = "", .stop = Stop::sigint, .stop_at = 30, .save = "p0003413",
     .ini_after = "FactorOverride=46\n", .resume_at_least = 0,
     .result = {"M3413 has a factor: 63148246745489"}, .factor = "63148246745489", .n = 3413},
    // Passes done to 2^50 cover 2^45 too.
    {.name = "tf_override_lowered", .kind = Kind::tf, .work = "Factor=100069,40\n",
     .ini = TF_INI + "FactorOverride=50\n", .local = "", .stop = Stop::sigint, .stop_at = 30, .save = "p0100069",
     .ini_after = "FactorOverride=45\n"},
    // From 2^50 a level per bit: the level in progress ends, then the next.
    {.name = "tf_override_raised_past_50", .kind = Kind::tf, .work = "Factor=1000003,50\n",
     .ini = TF_INI + "FactorOverride=51\n", .local = "", .stop = Stop::sigint, .stop_at = 30, .save = "p1000003",
     .ini_after = "FactorOverride=52\n"},
    {.name = "tf_sigkill", .kind = Kind::tf, .work = TF_3413,
     .ini = TF_INI + "FactorOverride=45\nDiskWriteTime=0\n", .local = "", .stop = Stop::sigkill_after_save,
     .stop_at = 30, .save = "p0003413"},

    // ---- P-1 stage 1
    {.name = "pm1_s1_none", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "", .stop = Stop::sigint,
     .stop_at = 30, .save = "m0020113", .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "pm1_s1_b2_raised", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 30, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,500000,8000000\n",
     .result = {"P-1 found a factor in stage #2, B1=500000, B2=8000000.", PM1_FACTOR}, .factor = "30661343303",
     .n = 20113},
    // The percentage of the larger bound: 5/7 of where it was.
    {.name = "pm1_s1_b1_raised", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 42, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,700000,6000000\n", .resume_at_least = 28,
     .result = {"P-1 found a factor in stage #2, B1=700000, B2=6000000.", PM1_FACTOR}, .factor = "30661343303",
     .n = 20113},
    {.name = "pm1_s1_b1_lowered", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 30, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,400000,6000000\n", .resume_at_least = 20},
    {.name = "pm1_s1_memory", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = MEMORY_8,
     .stop = Stop::sigint, .stop_at = 30, .save = "m0020113", .local_after = MEMORY_500.c_str(),
     .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "pm1_s1_sse2_to_x87", .kind = Kind::pm1, .work = PM1_SSE2_S1, .ini = PM1_INI, .local = SSE2,
     .stop = Stop::sigint, .stop_at = 30, .save = "m0076837", .local_after = X87.c_str(),
     .result = {"P-1 found a factor in stage #1, B1=40000.", "M76837 has a factor: 166636709249"},
     .factor = "166636709249", .n = 76837},
    {.name = "pm1_s1_x87_to_sse2", .kind = Kind::pm1, .work = PM1_SSE2_S1, .ini = PM1_INI, .local = X87,
     .stop = Stop::sigint, .stop_at = 30, .save = "m0076837", .local_after = SSE2.c_str(),
     .result = {"P-1 found a factor in stage #1, B1=40000.", "M76837 has a factor: 166636709249"},
     .factor = "166636709249", .n = 76837},
    // ECM first in the process that writes the file, and in the one that
    // reads it.
    {.name = "pm1_s1_after_ecm", .kind = Kind::pm1, .work = ECM_FIRST + PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 30, .save = "m0020113", .result = PM1_STAGE2, .factor = "30661343303",
     .n = 20113},
    {.name = "pm1_s1_ecm_first", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 30, .save = "m0020113", .first = ECM_FIRST,
     .result = {"M20011 completed 1 ECM curves, B1=2000, B2=200000", PM1_STAGE2[0], PM1_STAGE2[1]},
     .factor = "30661343303", .n = 20113},
    {.name = "pm1_s1_sigkill", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint_then_sigkill, .stop_at = 30, .save = "m0020113", .result = PM1_STAGE2,
     .factor = "30661343303", .n = 20113},

    // ---- P-1 stage 2 (progress above 100)
    {.name = "pm1_s2_none", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "", .stop = Stop::sigint,
     .stop_at = 125, .save = "m0020113", .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "pm1_s2_b2_raised", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,500000,9000000\n",
     .result = {"P-1 found a factor in stage #2, B1=500000, B2=9000000.", PM1_FACTOR}, .factor = "30661343303",
     .n = 20113},
    {.name = "pm1_s2_b2_lowered", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,500000,2000000\n", .resume_at_least = 100},
    // Stage 1 goes on from the old bound's end: 5/6 of the new one.
    {.name = "pm1_s2_b1_raised", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113",
     .work_after = "Pminus1=1,2,20113,-1,600000,6000000\n", .resume_at_least = 80,
     .result = {"P-1 found a factor in stage #2, B1=600000, B2=6000000.", PM1_FACTOR}, .factor = "30661343303",
     .n = 20113},
    {.name = "pm1_s2_memory", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = MEMORY_8,
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113", .local_after = MEMORY_500.c_str(),
     .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "pm1_s2_day_memory", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = DAY_500,
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113", .local_after = DAY_8.c_str(),
     .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "pm1_s2_sse2_to_x87", .kind = Kind::pm1, .work = PM1_SSE2_S2, .ini = PM1_INI, .local = SSE2,
     .stop = Stop::sigint, .stop_at = 125, .save = "m0076837", .local_after = X87.c_str(),
     .result = {"P-1 found a factor in stage #2, B1=10000, B2=1000000.", "M76837 has a factor: 166636709249"},
     .factor = "166636709249", .n = 76837},
    {.name = "pm1_s2_after_ecm", .kind = Kind::pm1, .work = ECM_FIRST + PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113", .result = PM1_STAGE2, .factor = "30661343303",
     .n = 20113},
    {.name = "pm1_s2_ecm_first", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 125, .save = "m0020113", .first = ECM_FIRST,
     .result = {"M20011 completed 1 ECM curves, B1=2000, B2=200000", PM1_STAGE2[0], PM1_STAGE2[1]},
     .factor = "30661343303", .n = 20113},
    {.name = "pm1_s2_sigkill", .kind = Kind::pm1, .work = PM1_WORK, .ini = PM1_INI, .local = "",
     .stop = Stop::sigint_then_sigkill, .stop_at = 125, .save = "m0020113", .result = PM1_STAGE2,
     .factor = "30661343303", .n = 20113},
    // A finished stage 1 (B2 = B1) after an ECM line, run again with a
    // larger B2: stage 2 only.
    {.name = "pm1_done_after_ecm_b2_raised", .kind = Kind::pm1,
     .work = ECM_FIRST + "Pminus1=1,2,20113,-1,500000,500000\n", .ini = PM1_INI, .local = "", .stop = Stop::none,
     .stop_at = 0, .save = "m0020113", .work_after = PM1_WORK.c_str(), .resume_at_least = 100,
     .result = PM1_STAGE2, .factor = "30661343303", .n = 20113},

    // ---- ECM stage 1 (primes to 50000)
    {.name = "ecm_s1_none", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1001), .ini = ECM_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 15000, .save = "e0020113", .result = ECM_STAGE1, .factor = "30661343303",
     .n = 20113},
    {.name = "ecm_s1_none_sigma_1234", .kind = Kind::ecm, .work = ecm_line(20011, 0, 1234), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 15000, .save = "e0020011",
     .result = {"M20011 completed 1 ECM curves, B1=50000, B2=5000000"}},
    {.name = "ecm_s1_none_sigma_123457", .kind = Kind::ecm, .work = ecm_line(20011, 0, 123457), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 15000, .save = "e0020011",
     .result = {"M20011 completed 1 ECM curves, B1=50000, B2=5000000"}},
    {.name = "ecm_s1_b2_raised", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1002), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 15000, .save = "e0020113",
     .work_after = "ECM2=1,2,20113,-1,50000,8000000,1,1002\n",
     .result = {"ECM found a factor in curve #1, stage #2", "Sigma=1002, B1=50000, B2=8000000.", PM1_FACTOR},
     .factor = "30661343303", .n = 20113},
    {.name = "ecm_s1_memory", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1001), .ini = ECM_INI,
     .local = MEMORY_8, .stop = Stop::sigint, .stop_at = 15000, .save = "e0020113",
     .local_after = MEMORY_500.c_str(), .result = ECM_STAGE1, .factor = "30661343303", .n = 20113},
    {.name = "ecm_s1_pm1_first", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1001), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 15000, .save = "e0020113",
     .first = "Pminus1=1,2,20021,-1,20000,400000\n", .factor = "30661343303", .n = 20113},
    {.name = "ecm_s1_sigkill", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1001), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint_then_sigkill, .stop_at = 15000, .save = "e0020113", .result = ECM_STAGE1,
     .factor = "30661343303", .n = 20113},

    // ---- ECM stage 2 (primes above 50000; the file holds where it stands)
    {.name = "ecm_s2_none", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1002), .ini = ECM_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020113", .result = ECM_STAGE2,
     .factor = "30661343303", .n = 20113},
    {.name = "ecm_s2_none_sigma_1234", .kind = Kind::ecm, .work = ecm_line(20011, 0, 1234), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020011",
     .result = {"M20011 completed 1 ECM curves, B1=50000, B2=5000000"}},
    {.name = "ecm_s2_none_sigma_123457", .kind = Kind::ecm, .work = ecm_line(20011, 0, 123457), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020011",
     .result = {"M20011 completed 1 ECM curves, B1=50000, B2=5000000"}},
    {.name = "ecm_s2_b2_raised", .kind = Kind::ecm, .work = ecm_line(20011, 0, 1234), .ini = ECM_INI, .local = "",
     .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020011",
     .work_after = "ECM2=1,2,20011,-1,50000,8000000,1,1234\n"},
    {.name = "ecm_s2_b2_lowered", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1002), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020113",
     .work_after = "ECM2=1,2,20113,-1,50000,3000000,1,1002\n"},
    {.name = "ecm_s2_memory", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1002), .ini = ECM_INI,
     .local = MEMORY_500, .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020113",
     .local_after = MEMORY_8.c_str(), .result = ECM_STAGE2, .factor = "30661343303", .n = 20113},
    {.name = "ecm_s2_day_memory", .kind = Kind::ecm, .work = ecm_line(20011, 0, 1234), .ini = ECM_INI,
     .local = DAY_8, .stop = Stop::sigint, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020011",
     .local_after = DAY_500.c_str(), .result = {"M20011 completed 1 ECM curves, B1=50000, B2=5000000"}},
    {.name = "ecm_s2_sigkill", .kind = Kind::ecm, .work = ecm_line(20113, 5000000, 1002), .ini = ECM_INI,
     .local = "", .stop = Stop::sigint_then_sigkill, .stop_at = 0, .stop_after = IN_STAGE2, .save = "e0020113",
     .result = ECM_STAGE2, .factor = "30661343303", .n = 20113},
};

INSTANTIATE_TEST_SUITE_P(Rows, Resume, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
