// Many numbers of one n and c (many k, or one k in two bases) in one
// folder: each P-1 and ECM run keeps to its own save file. A run stopped
// with SIGINT leaves its file; another number of the same n and c then
// finds its own factor (checked with GMP) without reading or deleting that
// file, and the first number resumes it where it stopped. The files that
// 2^n-1 has under the exponent's names are left alone too.
#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

// k*b^n-1 and its work line's key and tail (",B1,B2" and for ECM
// ",curves,sigma").
struct Line {
    const char* key;
    const char* k;
    uint32_t b, n;
    const char* tail;
    const char* file;    // its save-file name
    const char* factor;  // a prime the run must find, "" none asked for
    const char* sigma;   // the ECM curve's sigma, "" for P-1

    std::string entry() const
    {
        return std::string(key) + "=" + k + "," + std::to_string(b) + "," + std::to_string(n) + ",-1" + tail +
               "\n";
    }
    std::string text() const { return std::string(k) + "*" + std::to_string(b) + "^" + std::to_string(n) + "-1"; }
    mpz_class value() const
    {
        mpz_class v;
        mpz_ui_pow_ui(v.get_mpz_t(), b, n);
        return mpz_class(k) * v - 1;
    }
    bool ecm() const { return std::string(key) == "ECM2"; }
    // What every progress line of stage 1 shows before its figure.
    std::string progress() const { return ecm() ? "At prime " : text() + " stage 1 is "; }
};

// The figures after marker in out, in order.
std::vector<double> figures(const std::string& out, const std::string& marker)
{
    std::vector<double> v;
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        v.push_back(std::strtod(out.c_str() + at + marker.size(), nullptr));
    return v;
}

class OwnFile : public TempFolder {
protected:
    // The save files in the folder (all but the settings, work, results
    // and output files and the worker's lock file), by name.
    std::map<std::string, std::string> save_files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.find(".ini") == std::string::npos && name.find(".txt") == std::string::npos &&
                name != "quarrion.lock" && name != "quarrion.claims")
                files[name] = read_file(e.path().string());
        }
        return files;
    }

    void SetUp() override
    {
        TempFolder::SetUp();
        write_file(path("quarr.ini"), "UseKestrova=0\nOutputIterations=1000\n");
    }

    // Runs line's entry alone to its end; the output.
    std::string run_entry(const Line& line)
    {
        write_file(path("worktodo.ini"), line.entry());
        std::string out;
        EXPECT_EQ(run({"-d"}, &out, 120), 0) << out;
        EXPECT_EQ(read_text(path("worktodo.ini")), "") << out;
        EXPECT_EQ(out.find("Error reading"), std::string::npos) << out;
        return out;
    }

    // Every factor that results.txt gives for line's number divides it, and
    // the last found holds line's prime (the 2s and 3s that set-up took out
    // are stated after it).
    void expect_own_factor(const Line& line)
    {
        const std::string results = read_text(path("results.txt"));
        const std::string said = line.text() + " has a factor: ";
        const mpz_class value = line.value();
        mpz_class last = 0;
        for (size_t at = results.find(said); at != std::string::npos; at = results.find(said, at + 1)) {
            const size_t from = at + said.size();
            const mpz_class stated(results.substr(from, results.find('\n', from) - from));
            EXPECT_TRUE(stated > 1 && stated < value && mpz_divisible_p(value.get_mpz_t(), stated.get_mpz_t()))
                << line.text() << ": " << stated;
            mpz_class rest = stated;
            while (rest % 2 == 0) rest /= 2;
            while (rest % 3 == 0) rest /= 3;
            if (rest != 1) last = stated;
        }
        if (*line.factor) {
            ASSERT_NE(last, 0) << results;
            EXPECT_TRUE(mpz_divisible_p(last.get_mpz_t(), mpz_class(line.factor).get_mpz_t()))
                << last << " lacks " << line.factor;
        }
    }
};

// ---------------------------------------------------------------------------

struct Pair {
    const char* name;
    Line first;   // stopped in stage 1, resumed last
    Line second;  // run between, to its own factor
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

// The primes: q | k*b^n-1 chosen first, k = b^-n mod q. A P-1 prime's q-1
// lies below B1; an ECM prime's curve of the given sigma has a B1-smooth
// order mod q.
const Line PM1_3_2_20000{"Pminus1", "3", 2, 20000, ",15000,15000", "m3_2_20000_m1", "", ""};
const Line PM1_3_2_6007{"Pminus1", "3", 2, 6007, ",50000,50000", "m3_2_6007_m1", "", ""};
const Line PM1_K_3_6007_STOPPED{"Pminus1", "1599215", 3, 6007, ",15000,15000", "m1599215_3_6007_m1",
                                "10000339", ""};
const Line ECM_3_2_6007{"ECM2", "3", 2, 6007, ",15000,15000,1,1001", "e3_2_6007_m1", "", "1001"};
const Line ECM_K_2_6007{"ECM2", "437219365", 2, 6007, ",2000,2000,1,1003", "e437219365_2_6007_m1",
                        "1000000097", "1003"};

const Pair PAIRS[] = {
    // 10000271 - 1 = 2 5 7 19 73 103.
    {"pm1_two_k_in_base_2", PM1_3_2_20000,
     {"Pminus1", "5782329", 2, 20000, ",1000,1000", "m5782329_2_20000_m1", "10000271", ""}},
    // 10000339 - 1 = 2 3 43 83 467.
    {"pm1_base_2_then_base_3", PM1_3_2_6007,
     {"Pminus1", "1599215", 3, 6007, ",1000,1000", "m1599215_3_6007_m1", "10000339", ""}},
    // 10000139 - 1 = 2 37 337 401.
    {"pm1_base_3_then_base_2", PM1_K_3_6007_STOPPED,
     {"Pminus1", "2327627", 2, 6007, ",1000,1000", "m2327627_2_6007_m1", "10000139", ""}},
    {"ecm_two_k_in_base_2", ECM_3_2_6007, ECM_K_2_6007},
    {"ecm_base_2_then_base_3", ECM_3_2_6007,
     {"ECM2", "256006466", 3, 6007, ",1500,1500,1,1003", "e256006466_3_6007_m1", "300000319", "1003"}},
    // Sigma 1004 finds no factor of this number at B1 = 2000.
    {"ecm_base_3_then_base_2",
     {"ECM2", "256006466", 3, 6007, ",2000,2000,1,1004", "e256006466_3_6007_m1", "", "1004"}, ECM_K_2_6007},
};

class OwnFilePair : public OwnFile, public ::testing::WithParamInterface<Pair> {};

TEST_P(OwnFilePair, EachNumberFindsItsOwnFactorAndTheStoppedOneResumes)
{
    const Line& first = GetParam().first;
    const Line& second = GetParam().second;

    write_file(path("worktodo.ini"), first.entry());
    Child c;
    c.start(dir, {"-d"});
    // Stopped past its first figure, so that a resume shows in the next.
    ASSERT_TRUE(wait_for(
        [&] {
            const std::vector<double> shown = figures(c.output(), first.progress());
            return !shown.empty() && shown.back() > 0;
        },
        120))
        << c.output();
    c.signal(SIGINT);
    ASSERT_EQ(c.wait(60), 0) << c.output();
    const std::vector<double> before = figures(c.output(), first.progress());
    const std::map<std::string, std::string> saved = save_files();
    ASSERT_EQ(saved.size(), 1u) << c.output();
    EXPECT_EQ(saved.begin()->first, first.file);

    const std::string out = run_entry(second);
    if (second.ecm()) {
        EXPECT_NE(out.find("ECM on " + second.text() + ": curve #1 with s=" + second.sigma + ","), std::string::npos)
            << out;
    }
    expect_own_factor(second);
    for (const auto& [name, bytes] : saved) {
        EXPECT_TRUE(file_exists(path(name))) << name;
        EXPECT_EQ(read_file(path(name)), bytes) << name;
    }

    const std::string again = run_entry(first);
    const std::vector<double> after = figures(again, first.progress());
    ASSERT_FALSE(after.empty()) << again;
    EXPECT_GT(after.front(), before.back()) << again;
    if (first.ecm()) {
        EXPECT_NE(again.find("ECM on " + first.text() + ": curve #1 with s=" + first.sigma + ","), std::string::npos)
            << again;
    }
    expect_own_factor(first);
}

INSTANTIATE_TEST_SUITE_P(SameNAndC, OwnFilePair, ::testing::ValuesIn(PAIRS),
                         [](const auto& info) { return std::string(info.param.name); });

// A finished P-1 keeps its file for a later run with higher bounds; the
// next k of the same n does not take it for its own, and the first number's
// rerun starts from it.
TEST_F(OwnFile, AFinishedNumbersFileIsLeftToIt)
{
    const Line first{"Pminus1", "3", 2, 20000, ",1000,0", "m3_2_20000_m1", "9956985337", ""};
    const Line second{"Pminus1", "5782329", 2, 20000, ",1000,0", "m5782329_2_20000_m1", "10000271", ""};
    run_entry(first);
    ASSERT_TRUE(file_exists(path(first.file)));
    const std::string saved = read_file(path(first.file));

    const std::string out = run_entry(second);
    EXPECT_EQ(out.find("stage 1 complete. 0 transforms"), std::string::npos) << out;
    expect_own_factor(second);
    EXPECT_EQ(read_file(path(first.file)), saved);

    const std::string again = run_entry(first);
    EXPECT_NE(again.find(first.text() + " stage 1 complete. 0 transforms."), std::string::npos) << again;
    expect_own_factor(first);
}

// ---------------------------------------------------------------------------

// A file under a name of 2^n-1 (its test's p file, or the P-1 or ECM name
// that 2^n-1 has) beside the work of another number of that n: neither
// read nor deleted, and the work ends with its own result.
struct Beside {
    const char* name;
    Line line;
    const char* file;
    std::string bytes;
};
void PrintTo(const Beside& b, std::ostream* os) { *os << b.name; }

// 10000583 - 1 = 2 37 149 907.
const Line PM1_K_2_20011{"Pminus1", "9040639", 2, 20011, ",1000,1000", "m9040639_2_20011_m1", "10000583", ""};
// Bounds chosen by the program; bits done 1, so a factor ends the test of
// the number it was found for.
const Line PFACTOR_K_2_20011{"Pfactor", "9040639", 2, 20011, ",1,2", "m9040639_2_20011_m1", "10000583", ""};
const Line ECM_K_2_20011{"ECM2", "9040639", 2, 20011, ",100,100,1,1001", "e9040639_2_20011_m1", "", "1001"};

// A trial-factoring file: the kind (2) and a zero counter, then its fields.
const std::string FACTORING_FILE = std::string("\x02\x00\x00\x00\x00\x00", 6) + std::string(26, '\x07');

const Beside BESIDE[] = {
    {"pm1_beside_an_unreadable_p_file", PM1_K_2_20011, "p0020011", "xyz"},
    {"ecm_beside_an_unreadable_p_file", ECM_K_2_20011, "p0020011", "xyz"},
    {"pfactor_finding_a_factor_beside_a_factoring_file", PFACTOR_K_2_20011, "p0020011", FACTORING_FILE},
    {"pm1_beside_the_pm1_file_of_2_n_1", PM1_K_2_20011, "m0020011", "a file of 2^20011-1"},
    {"ecm_beside_the_ecm_file_of_2_n_1", ECM_K_2_20011, "e0020011", "a file of 2^20011-1"},
};

class OwnFileBeside : public OwnFile, public ::testing::WithParamInterface<Beside> {};

TEST_P(OwnFileBeside, IsLeftAlone)
{
    const Beside& t = GetParam();
    write_file(path(t.file), t.bytes);
    const std::string out = run_entry(t.line);
    expect_own_factor(t.line);
    EXPECT_EQ(read_file(path(t.file)), t.bytes) << out;
}

INSTANTIATE_TEST_SUITE_P(SameN, OwnFileBeside, ::testing::ValuesIn(BESIDE),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
