// The built-in vector tables: their shape, their coverage of every torture
// size, and a random sample of rows recomputed with GMP.
#include <algorithm>
#include <random>

#include "engine/selftest_vectors.h"
#include "engine/torture.h"
#include "fft/fft_query.h"
#include "torture_fixture.h"

namespace {

struct TableCase {
    const char* name;
    const SelfTestVector* rows;
    int count;
    uint32_t max_iterations;
    SelfTestVector last[3];
};

const SelfTestVector HEAD[5] = {{560000001, 100, 0}, {420000001, 150, 0}, {280000001, 200, 0},
                                {210000001, 300, 0}, {140000001, 400, 0}};

const TableCase TABLES[] = {
    {"A", selftest_table_a, SELFTEST_TABLE_A_COUNT, 1000,
     {{100351, 1000, 0}, {102401, 1000, 0}, {104447, 1000, 0}}},
    {"B", selftest_table_b, SELFTEST_TABLE_B_COUNT, 800000,
     {{143361, 800000, 0}, {141311, 800000, 0}, {135169, 800000, 0}}},
};

}  // namespace

TEST(SelfTestVectors, ShapeOfBothTables)
{
    for (const TableCase& t : TABLES) {
        SCOPED_TRACE(t.name);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(t.rows[i].p, HEAD[i].p);
            EXPECT_EQ(t.rows[i].iterations, HEAD[i].iterations);
            EXPECT_EQ(t.rows[i].expected, TABLES[0].rows[i].expected) << "same head rows";
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t.rows[t.count - 3 + i].p, t.last[i].p);
            EXPECT_EQ(t.rows[t.count - 3 + i].iterations, t.last[i].iterations);
        }
        for (int i = 0; i < t.count; ++i) {
            EXPECT_GE(t.rows[i].iterations, 100u) << i;
            EXPECT_LE(t.rows[i].iterations, t.max_iterations) << i;
        }
    }
}

TEST(SelfTestVectors, EverySizeFindsVectors)
{
    // At least 10 bits per word, and within the length's limit where the
    // build has the length, else below a safe 17.5 bits per word.
    for (const TableCase& t : TABLES) {
        for (uint32_t k : torture_sizes_k) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(k) + "K");
            const uint64_t n_len = uint64_t(k) * 1024;
            const uint32_t built = fft_max_exponent(uint32_t(n_len));
            const uint64_t pmax = built ? built : uint64_t(17.5 * double(n_len));
            const int fits = int(std::count_if(t.rows, t.rows + t.count, [&](const SelfTestVector& v) {
                return v.p >= 10 * n_len && v.p <= pmax;
            }));
            EXPECT_GE(fits, 2);
        }
    }
}

TEST(SelfTestVectors, RandomSampleOfTableAAgreesWithGmp)
{
    // Cheap rows only (at most 3e8 bit-iterations each); a new sample every
    // run. Table B's rows are sampled by the slow tests.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<int> rows = selftest_sample(selftest_table_a, SELFTEST_TABLE_A_COUNT,
                                                  300000000ull, 8, rng);
    ASSERT_EQ(rows.size(), 8u);
    for (int i : rows) {
        const SelfTestVector& v = selftest_table_a[i];
        SCOPED_TRACE("M" + std::to_string(v.p));
        EXPECT_EQ(gmp_bits_32_63(gmp_ll_after(v.p, v.iterations)), v.expected);
    }
}
