// P-1 and ECM save files whose sum is right but one field is out of the
// range the run uses it in, each under a work entry of its number: the
// program reports the file, drops it and does the work afresh to its
// result, without a crash. An intact file of the same kind is taken.
#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/quarrion_exe.h"

namespace {

constexpr uint32_t N = 1277;  // 2^1277-1: no factor within these bounds
constexpr uint32_t B1 = 1000, B2 = 20000;

// A save file as its fields, with the running sum of the summed ones.
struct FileBytes {
    std::string bytes;
    uint32_t sum = 0;
    void raw(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    }
    void u32(uint32_t v)
    {
        raw(v);
        sum += v;
    }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        raw(uint32_t(bits));
        raw(uint32_t(bits >> 32));
    }
    void big(mpz_class v)
    {
        std::vector<uint32_t> words;
        for (; v != 0; v >>= 32) words.push_back(uint32_t(mpz_class(v & 0xFFFFFFFFu).get_ui()));
        u32(uint32_t(words.size()));
        for (uint32_t w : words) u32(w);
    }
    std::string done()
    {
        raw(sum);
        return bytes;
    }
};

// ---- P-1 ------------------------------------------------------------------

// A version-4 stage-2 file of a segment in progress, [B1, B2] with step d
// and an empty bitmap (nothing left to multiply in).
struct Pm1File {
    uint32_t state = 1, b2_start = B1, b2_end = B2, d = 30, e = 2, first_residue = 0, counter = 0;
    int64_t bitmap_bytes = -1;  // -1: the length the plan gives
    std::string make() const
    {
        FileBytes f;
        f.raw(0x1A2B3C4D);
        f.raw(4);
        const uint32_t bytes =
            bitmap_bytes >= 0 ? uint32_t(bitmap_bytes) : uint32_t((uint64_t(b2_end) + 2ull * d + 15) / 16);
        for (uint32_t v : {state, B1, B1, B1, b2_start, b2_end, counter, d, e, first_residue, bytes}) f.u32(v);
        f.bytes.append(bytes, '\0');
        f.u32(0);  // pairs
        f.u32(0);  // pairs done
        f.big(3);  // x
        if (state == 1) f.big(1);  // acc
        return f.done();
    }
};

// One row of a table: a file and whether the program must reject it.
template <class File>
struct Row {
    const char* name;
    File file;
    bool bad;
};
template <class File>
void PrintTo(const Row<File>& r, std::ostream* os)
{
    *os << r.name;
}

// The intact file with one change.
template <class File>
File with(void (*change)(File&))
{
    File f;
    change(f);
    return f;
}

using Pm1Row = Row<Pm1File>;
constexpr auto pm1_with = with<Pm1File>;

// A file of the squaring part of stage 1, counter squarings done.
Pm1File exponent_file(uint32_t counter)
{
    Pm1File f;
    f.state = 3;
    f.counter = counter;
    f.d = f.e = 0;
    f.bitmap_bytes = 0;
    return f;
}

const Pm1Row PM1_ROWS[] = {
    {"intact", Pm1File{}, false},
    {"intact_exponent_part", exponent_file(100), false},
    // The exponent of B1 = 1000 has about 1450 bits: the rest of it would
    // be skipped.
    {"counter_past_the_exponent", exponent_file(1000000), true},
    // In the rest of stage 1 the counter is the last prime done: one past
    // the bound would stand for a stage 1 never run.
    {"prime_past_the_bound", pm1_with([](Pm1File& f) { f = exponent_file(50000); f.state = 0; }), true},
    {"intact_prime_within_the_bound", pm1_with([](Pm1File& f) { f = exponent_file(997); f.state = 0; }), false},
    // The residue after the last: the pass would fill an entry past D/2.
    {"first_residue_past_the_last", pm1_with([](Pm1File& f) { f.first_residue = 8; f.e = 1; }), true},
    {"first_residue_far_out", pm1_with([](Pm1File& f) { f.first_residue = 0xFFFFFFFFu; }), true},
    // Not a step the plan takes: its residue count misses residues.
    {"step_240", pm1_with([](Pm1File& f) { f.d = 240; }), true},
    {"step_2340", pm1_with([](Pm1File& f) { f.d = 2340; }), true},
    {"step_0_with_bitmap", pm1_with([](Pm1File& f) { f.d = 0; f.bitmap_bytes = 16; }), true},
    // a^3 - j^3 does not have a + j as a factor.
    {"odd_e", pm1_with([](Pm1File& f) { f.e = 3; }), true},
    {"e_0", pm1_with([](Pm1File& f) { f.e = 0; }), true},
    {"e_14", pm1_with([](Pm1File& f) { f.e = 14; }), true},
    {"bitmap_short", pm1_with([](Pm1File& f) { f.bitmap_bytes = (B2 + 60 + 15) / 16 - 1; }), true},
    {"empty_range", pm1_with([](Pm1File& f) { f.b2_start = B2; }), true},
    {"state_4", pm1_with([](Pm1File& f) { f.state = 4; }), true},
};

// Runs the entry (P-1 or ECM of 2^N-1 to B1 and B2, tail the rest of its
// line) to its end with the file save holding bytes: the file is reported
// exactly when bad, the run ends cleanly, the entry is gone and its result
// written.
class CraftedFile : public TempFolder {
protected:
    std::string run_on(const std::string& entry, const std::string& tail, const std::string& save,
                       const std::string& bytes, const std::string& message, bool bad,
                       const std::string& result)
    {
        write_file(path("quarr.ini"), "UseKestrova=0\nSkipTrialFactoring=1\n");
        write_file(path("worktodo.ini"), entry + "=1,2," + std::to_string(N) + ",-1," + std::to_string(B1) + "," +
                                             std::to_string(B2) + tail + "\n");
        write_file(path(save), bytes);
        std::string out;
        EXPECT_EQ(run({"-d"}, &out, 120), 0) << out;
        EXPECT_EQ(out.find(message) != std::string::npos, bad) << out;
        const std::string results = read_text(path("results.txt"));
        EXPECT_NE(results.find(result), std::string::npos) << results;
        EXPECT_EQ(read_text(path("worktodo.ini")), "");
        return out;
    }
};

class Pm1CraftedFile : public CraftedFile, public ::testing::WithParamInterface<Pm1Row> {};

TEST_P(Pm1CraftedFile, IsReportedAndTheWorkDoneAfresh)
{
    const Pm1Row& row = GetParam();
    const std::string crafted = row.file.make();
    const std::string out = run_on("Pminus1", "", "m0001277", crafted, "Error reading P-1 save file.\n", row.bad,
                                   "M1277 completed P-1, B1=1000, B2=20000");
    // The run leaves its own finished file, not the crafted one.
    EXPECT_NE(read_file(path("m0001277")), crafted);
    if (row.bad) {
        EXPECT_NE(out.find("M1277 stage 1 complete."), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, Pm1CraftedFile, ::testing::ValuesIn(PM1_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ECM ------------------------------------------------------------------

const mpz_class MODULUS = (mpz_class(1) << N) - 1;
constexpr double SIGMA = 4242;

// Suyama's start point of sigma: (u^3 : v^3), u = s^2 - 5, v = 4s.
void start_point(double sigma, mpz_class* x, mpz_class* z)
{
    const mpz_class s(sigma), u = s * s - 5, v = 4 * s;
    *x = u * u * u % MODULUS;
    *z = v * v * v % MODULUS;
}

// A stage-1 file at its start point, or a stage-2 one of that point
// normalised with an accumulator of 1; of version 1 (without the B2 the
// curves before it reached) or 2.
struct EcmFile {
    uint32_t version = 1, done_b2 = B2;
    uint32_t state = 0, curve = 1;
    double sigma = SIGMA;
    uint32_t b1 = B1, stage1_prime = 0, stage2_prime = 0;
    double point_sigma = SIGMA;
    std::string make() const
    {
        mpz_class x, z;
        start_point(point_sigma, &x, &z);
        if (state == 1) {
            mpz_class zi;
            mpz_invert(zi.get_mpz_t(), z.get_mpz_t(), MODULUS.get_mpz_t());
            x = x * zi % MODULUS;
            z = 1;
        }
        FileBytes f;
        f.raw(0x1A2B3CD4);
        f.raw(version);
        f.u32(state);
        f.u32(curve);
        f.f64(sigma);
        f.u32(b1);
        f.u32(stage1_prime);
        f.u32(stage2_prime);
        if (version != 1) f.u32(done_b2);
        f.big(x);
        f.big(z);
        return f.done();
    }
};

EcmFile stage2_file(uint32_t stage2_prime)
{
    EcmFile f;
    f.state = 1;
    f.stage1_prime = B1;
    f.stage2_prime = stage2_prime;
    return f;
}

using EcmRow = Row<EcmFile>;
constexpr auto ecm_with = with<EcmFile>;

const EcmRow ECM_ROWS[] = {
    {"intact_stage1", EcmFile{}, false},
    {"intact_stage2", stage2_file(B1 + 9), false},
    // Rows resumed below B1 reach table entries no residue fills.
    {"stage2_prime_2", stage2_file(2), true},
    {"stage2_prime_below_b1", stage2_file(B1 - 3), true},
    {"stage2_without_b1", ecm_with([](EcmFile& f) { f.state = 1; f.stage1_prime = 7; f.stage2_prime = 2000; }),
     true},
    {"stage1_prime_past_b1", ecm_with([](EcmFile& f) { f.stage1_prime = B1 + 9; }), true},
    {"stage1_with_stage2_prime", ecm_with([](EcmFile& f) { f.stage2_prime = 1013; }), true},
    {"state_2", ecm_with([](EcmFile& f) { f.state = 2; }), true},
    {"curve_0", ecm_with([](EcmFile& f) { f.curve = 0; }), true},
    {"curve_wraps", ecm_with([](EcmFile& f) { f.curve = 0xFFFFFFFFu; }), true},
    {"sigma_5", ecm_with([](EcmFile& f) { f.sigma = 5; }), true},
    {"sigma_nan", ecm_with([](EcmFile& f) { f.sigma = std::numeric_limits<double>::quiet_NaN(); }), true},
    {"sigma_2_53", ecm_with([](EcmFile& f) { f.sigma = 9007199254740992.0; }), true},
    {"intact_version_2", ecm_with([](EcmFile& f) { f.version = 2; }), false},
    {"intact_version_2_stage2", ecm_with([](EcmFile& f) { f = stage2_file(B1 + 9); f.version = 2; }), false},
    {"version_3", ecm_with([](EcmFile& f) { f.version = 3; }), true},
    // Curves before it would be told at a B2 below their own B1.
    {"done_b2_below_b1", ecm_with([](EcmFile& f) { f.version = 2; f.done_b2 = B1 - 1; }), true},
};

class EcmCraftedFile : public CraftedFile, public ::testing::WithParamInterface<EcmRow> {};

TEST_P(EcmCraftedFile, IsReportedAndTheWorkDoneAfresh)
{
    const EcmRow& row = GetParam();
    const std::string out = run_on("ECM2", ",1", "e0001277", row.file.make(), "Error reading ECM save file.\n",
                                   row.bad, "M1277 completed 1 ECM curves, B1=1000, B2=20000");
    EXPECT_FALSE(file_exists(path("e0001277")));
    // A rejected file's curve starts over with a sigma of its own.
    if (row.bad) {
        EXPECT_NE(out.find("Stage 1 complete."), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, EcmCraftedFile, ::testing::ValuesIn(ECM_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
