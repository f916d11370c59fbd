// The harness of the SSE2 two-pass common-routine tests.
#include "twopass_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint.h"
#include "cpu/cpu.h"
#include "fft/fft_convert.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_setup.h"
#include "fft/fft_tables.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"

namespace tp_test {

namespace {

// Gives the SSE2 two-pass tests a controlled set-up and compares the kernels' results with GMP.
// install puts one dispatch record into the tables and setup opens a modulus on it; from then on
// the helpers read the library's globals (fft_length, fft_n, fft_k, kernel_state), so they need an
// open set-up. Raw values go in through write_raw or write_zp_product, normalise walks the row
// groups with a given variant, finish runs the final carry pass and the exit, and value reads the
// number back. The check_ functions drive op_table through family_call instead.
DispatchRecord record;
const uint32_t count_list[2] = {1, 0};

// The section counts of n blocks in 11-bit fields.
uint32_t section_fields(uint32_t n) {
    // Halving down to at most 8 leaves 5, 7 or 8 for the harness lengths, which tells how the
    // blocks split into sections.
    uint32_t e = n;
    while (e > 8) e /= 2;
    // For n = 10, e ends at 5 and the fields are 2 and 8; for n = 14, e ends at 7 and they are 2,
    // 4 and 8. n = 16 ends at 8 and stays one section of 16. first_of_section decodes the same
    // fields.
    if (e == 5) return (n / 5) | ((4 * n / 5) << 11);
    if (e == 7) return (n / 7) | ((2 * n / 7) << 11) | ((4 * n / 7) << 22);
    return n;
}

}  // namespace

void install(const Shape& s) {
    cpu_flags |= CPU_SSE2;
    // No transform here, only the normalisation's own tables.
    fft_register_table_hook(&sse2_twopass_family_table, sse2_twopass_split_bytes, sse2_twopass_split_build);
    fft_register_table_hook(&sse2_twopass_wp_family_table, sse2_twopass_split_bytes, sse2_twopass_split_build);
    // An open set-up is closed before record, which its table entry points at, is overwritten
    // below.
    if (fft_length) fft_done();
    const uint32_t n = s.length / 1024;
    // One row per block plus 128 bytes after every eighth row, the layout normalise copies into.
    // With n = 10 and clm = 8 that is 10 * 512 + 128 = 5248 bytes.
    const uint32_t scratch = s.scratch ? n * s.clm * 64 + (n - 1) / 8 * 128 : 0;
    DispatchRecord r{};
    r.max_exponent = static_cast<uint32_t>(s.length * 19.5);
    r.fft_length = s.length;
    r.timing = 1.0f;
    r.table_bytes = fft_table_bytes_for(s.length, 8, s.clm, scratch, 1, s.all_complex ? 0 : 1);
    r.flags = s.clm;
    r.scratch_bytes = scratch;
    r.levels2 = 8;
    r.family = s.family ? s.family : &sse2_twopass_family_table;
    r.block_count = n;
    r.packed_group_counts = 897;
    r.loop_count = s.all_complex ? n : n - 1;
    r.level_loop_count1 = 1;
    r.level_loop_count2 = section_fields(n);
    r.level_loop_count3 = 1;
    r.count_list = count_list;
    // The table is handed the address of record, so the finished local is copied into the
    // file-level object, which outlives this call. normalise also reads scratch_bytes from it.
    record = r;
    fft_table_clear(TABLE_SSE2_MINUS);
    fft_table_clear(TABLE_SSE2_PLUS);
    fft_table_append_run(s.all_complex ? TABLE_SSE2_PLUS : TABLE_SSE2_MINUS, &record, 1, 0);
}

int32_t setup(double k, uint32_t n, int32_t c, bool forced) {
    if (fft_length) fft_done();
    // A length of 0 leaves the choice to the selection; the record's own length forces it.
    return fft_setup(k, 2, n, c, forced ? record.fft_length : 0);
}

mpz_class modulus() {
    mpz_class m = 1;
    m <<= fft_n;
    m *= mpz_class(fft_k);
    return m + fft_c;
}

mpz_class reduce(const mpz_class& a) {
    const mpz_class m = modulus();
    // GMP's % truncates towards zero, so a negative a leaves a remainder in (-m, 0]; adding m once
    // brings it into range. For example -1 becomes m - 1.
    mpz_class r = a % m;
    if (r < 0) r += m;
    return r;
}

namespace {

// Sum of y_i * 2^(base_i - base_lo) over [lo, hi).
mpz_class part_sum(const std::vector<double>& y, const std::vector<uint32_t>& base, size_t lo, size_t hi) {
    if (hi - lo <= 16) {
        mpz_class s = 0;
        for (size_t i = lo; i < hi; ++i)
            if (y[i] != 0.0) s += mpz_class(y[i]) << (base[i] - base[lo]);
        return s;
    }
    const size_t mid = lo + (hi - lo) / 2;
    // The upper half comes back relative to base[mid], so it is shifted up by the distance to
    // base[lo] before joining.
    return part_sum(y, base, lo, mid) + (part_sum(y, base, mid, hi) << (base[mid] - base[lo]));
}

}  // namespace

mpz_class weighted_sum(const std::vector<double>& y) {
    if (y.empty()) return 0;
    const uint32_t len = static_cast<uint32_t>(fft_length);
    std::vector<uint32_t> base(y.size());
    for (uint32_t i = 0; i < y.size(); ++i)
        base[i] = i < len ? static_cast<uint32_t>(fft_word_base(i))
                          : static_cast<uint32_t>(2 * fft_n + fft_word_base(i - len));
    // part_sum works relative to its first word, so the offset of word 0 is put back here.
    return part_sum(y, base, 0, y.size()) << base[0];
}

FftNumber number_of(const mpz_class& v) {
    // Rounded down to 32-bit words, then four more, so the export below has room for the partial
    // top word.
    const size_t words = mpz_sizeinbase(v.get_mpz_t(), 2) / 32 + 4;
    BigInt* b = big_new(static_cast<int32_t>(2 * words));
    size_t count = 0;
    // Least significant word first, four bytes each, native byte order. mpz_export writes the
    // magnitude alone, so a negative v would lose its sign; for zero it sets count to 0.
    mpz_export(b->words, &count, -1, 4, 0, 0, v.get_mpz_t());
    b->sign_len = static_cast<int32_t>(count);
    FftNumber x = number();
    fft_from_big(b, x);
    std::free(b);
    return x;
}

mpz_class random_residue(std::mt19937_64& rng) {
    gmp_randclass r(gmp_randinit_default);
    // The GMP generator is seeded from the test's own engine, so a fixed engine seed gives the
    // same residues on each run.
    r.seed(static_cast<unsigned long>(rng()));
    return r.get_z_range(modulus());
}

void family_call(int slot, FftNumber a, FftNumber b, FftNumber d, FftNumber d2) {
    // The operations take no parameters: operands travel through these globals, which must be set
    // before the call. d may be one of the sources, as unbalanced_sum does.
    src_arg = a;
    src2_arg = b;
    dest_arg = d;
    dest2_arg = d2;
    op_table.op_family[slot]();
}

FftNumber unbalanced_sum(std::mt19937_64& rng, mpz_class* v) {
    mpz_class a = random_residue(rng), b = random_residue(rng), c = random_residue(rng), d = random_residue(rng);
    FftNumber x = number_of(a), y = number_of(b), z = number_of(c), w = number_of(d);
    // Three plain additions, each accumulating into x. The sum stored in v is not reduced, so it
    // can reach nearly four times the modulus and callers reduce it.
    family_call(FAM_ADD, x, y, x);
    family_call(FAM_ADD, z, x, x);
    family_call(FAM_ADD, w, x, x);
    *v = a + b + c + d;
    return x;
}

std::vector<double> unbalanced(std::mt19937_64& rng, int extra_bits) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    const int64_t half = int64_t{1} << (bits_per_word - 1);
    std::uniform_int_distribution<int64_t> word(-half, half);
    std::uniform_int_distribution<int64_t> big(-(int64_t{1} << (bits_per_word + extra_bits)),
                                               int64_t{1} << (bits_per_word + extra_bits));
    std::uniform_int_distribution<int> pick(0, 63);
    std::vector<double> y(len);
    for (auto& v : y) {
        // Five words of up to 2^(bits_per_word-1) each, and for about one word in 64 a large
        // extra. With 12 bits per word and extra_bits 6, the five reach at most 10240 in size
        // while the extra reaches 262144.
        int64_t s = 0;
        for (int t = 0; t < 5; ++t) s += word(rng);
        if (pick(rng) == 0) s += big(rng);
        v = static_cast<double>(s);
    }
    return y;
}

double weight(uint32_t i) { return rational_fft ? 1.0 : fft_weight(i); }

void write_raw(FftNumber x, const std::vector<double>& y) {
    const double ns = kernel_consts.norm_scale_pair[0];
    // y needs at least fft_length entries. Words are reached through fft_word_address, so the
    // padding between them is not written.
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i)
        *fft_word_address(x, i) = y[i] * ns * weight(i);
    fft_header(x)->fft_state = 0;
}

void write_zp_product(FftNumber x, const std::vector<double>& y) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    // y must hold fft_length + 7 entries; the first fft_length go in as ordinary raw values.
    write_raw(x, std::vector<double>(y.begin(), y.begin() + len));
    const double ns = kernel_consts.norm_scale_pair[0];
    for (uint32_t j = 0; j < 7; ++j) {
        // The product is kept weighted but without the norm scale, while the copy added to word j
        // has both. The weight is that of word j, the position it wraps onto.
        zp_products[j] = y[len + j] * weight(j);
        *fft_word_address(x, j) += zp_products[j] * ns;
    }
    zp_products[7] = 0.0;
    // The read pointer goes back to the start for each product; a normalisation pass moves it on
    // by eight entries.
    kernel_state.zp_products_next = zp_products;
}

mpz_class zp_expected(const std::vector<double>& y, int32_t m, double addin) {
    mpz_class kk(fft_k);
    mpz_class p = weighted_sum(y) + (mpz_class(addin) << (2 * fft_n));
    return reduce(kk * kk * m * p);
}

Variants variants(const FamilyTable& t) {
    const int s = rational_fft ? FAMILY_NORM_RATIONAL : FAMILY_NORM_IRRATIONAL;
    return {t.slots[s], t.slots[s + 1], t.slots[s + 2], t.slots[s + 3], t.slots[s + 4], t.slots[s + 5]};
}

OpRoutine zp_variant(const FamilyTable& t, bool mulc, bool check) {
    const int s = rational_fft ? FAMILY_NORM_RATIONAL_ZP : FAMILY_NORM_IRRATIONAL_ZP;
    // Four consecutive slots: plain, plain with check, mulc, mulc with check. mulc and check
    // together pick s + 3.
    return t.slots[s + (mulc ? 2 : 0) + (check ? 1 : 0)];
}

long double raw_sum(FftNumber x) {
    long double s = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) s += *fft_word_address(x, i);
    return s;
}

double sum_tolerance(FftNumber x) {
    long double s = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) s += std::fabs(*fft_word_address(x, i));
    // Built from absolute values because the words can cancel to a small sum while the rounding
    // error follows their size. 2^-44 is 512 times the 2^-53 unit roundoff of a double.
    return static_cast<double>(s * 2 / fft_length) * 0x1p-44;
}

void check_plain_operations(std::mt19937_64& rng) {
    const mpz_class a = random_residue(rng), b = random_residue(rng);
    FftNumber x = number_of(a), y = number_of(b), d = number(), d2 = number();
    family_call(FAM_ADD, x, y, d);
    EXPECT_TRUE(value(d) == reduce(a + b));
    family_call(FAM_SUB, x, y, d);  // second source minus source
    EXPECT_TRUE(value(d) == reduce(b - a));
    family_call(FAM_ADDSUB, x, y, d, d2);
    EXPECT_TRUE(value(d) == reduce(a + b));
    EXPECT_TRUE(value(d2) == reduce(a - b));
    // The words are saved before d is reused, so the transformed addition can be compared bit for
    // bit with the sum half of the add-subtract.
    const std::vector<uint64_t> before = bits(d);
    family_call(FAM_ADD_TRANSFORMED, x, y, d);
    EXPECT_EQ(bits(d), before);
    family_call(FAM_ADDSUB, x, y, x, y);
    EXPECT_TRUE(value(x) == reduce(a + b));
    EXPECT_TRUE(value(y) == reduce(a - b));
    family_call(FAM_SUB, x, x, d);
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length); ++i) ASSERT_EQ(*fft_word_address(d, i), 0.0) << i;
}

void check_normalised_operations(std::mt19937_64& rng, void (*expect_balanced)(FftNumber)) {
    mpz_class a, b;
    FftNumber x = unbalanced_sum(rng, &a), y = unbalanced_sum(rng, &b);
    FftNumber d = number(), d2 = number();
    family_call(FAM_ADD_NORM, x, y, d);
    EXPECT_TRUE(value(d) == reduce(a + b));
    expect_balanced(d);
    family_call(FAM_SUB_NORM, x, y, d);
    EXPECT_TRUE(value(d) == reduce(b - a));
    expect_balanced(d);
    family_call(FAM_ADDSUB_NORM, x, y, d, d2);
    EXPECT_TRUE(value(d) == reduce(a + b));
    EXPECT_TRUE(value(d2) == reduce(a - b));
    expect_balanced(d);
    expect_balanced(d2);
    family_call(FAM_SUB_NORM, x, x, d);
    EXPECT_TRUE(value(d) == 0);
    // The destinations are crossed: the sum lands on the second source and the difference on the
    // first.
    family_call(FAM_ADDSUB_NORM, x, y, y, x);
    EXPECT_TRUE(value(y) == reduce(a + b));
    EXPECT_TRUE(value(x) == reduce(a - b));
    family_call(FAM_ADD_NORM, x, y, x);
    // x held a - b and y held a + b, so their sum is 2a.
    EXPECT_TRUE(value(x) == reduce(2 * a));
}

void check_normalised_add_wraps(void (*expect_balanced)(FftNumber)) {
    // Just below the modulus twice.
    const mpz_class m = modulus();
    // The sum is 2m - 3, which must read back as m - 3.
    const mpz_class a = m - 1, b = m - 2;
    FftNumber x = number_of(a), y = number_of(b), d = number();
    family_call(FAM_ADD_NORM, x, y, d);
    EXPECT_TRUE(value(d) == reduce(a + b));
    expect_balanced(d);
}

std::vector<double> zp_product(std::mt19937_64& rng, bool (*last_of_block)(uint32_t)) {
    // Large words reach 2^(bits_per_word+6); with the picks and the seven coefficients below, the
    // result has fft_length + 7 entries.
    std::vector<double> y = unbalanced(rng, 6);
    for (uint32_t i = 0; i < static_cast<uint32_t>(fft_length) / 2; ++i)
        if (last_of_block(i)) y[i] = std::ldexp(i % 2 ? 1.0 : -1.0, bits_per_word + 6) + 77.0;
    std::uniform_int_distribution<int64_t> top(-(int64_t{1} << (bits_per_word + 10)),
                                               int64_t{1} << (bits_per_word + 10));
    // With k of one word the remainder words above N/2+1 are zero, so the
    // products above position N+2 are too (the one-word division reads
    // nothing above its digit 4).
    const int used = zp_k_words == 1 ? 3 : 7;
    for (int j = 0; j < 7; ++j) y.push_back(j < used ? static_cast<double>(top(rng)) : 0.0);
    return y;
}

void normalise(FftNumber x, OpRoutine variant) {
    KernelState& ks = kernel_state;
    const uint32_t clm = ks.kernel_clm, rpp = ks.rows_per_page, ppb = ks.pages_per_block;
    const uint32_t nb = ks.block_count, stride = ks.pass2_block_stride;
    const bool scratch = record.scratch_bytes != 0;
    sum_accum[0] = sum_accum[1] = 0.0;
    // Seeded from maxerr, so an earlier maximum carries into this pass; tests set maxerr to 0
    // first when they want this pass's error alone.
    roundoff_accum[0] = roundoff_accum[1] = maxerr;
    ks.norm_flags_ptr = ks.word_flags;
    ks.norm_weights_ptr = ks.weights;
    char* const data = reinterpret_cast<char*>(x);
    char* const area = reinterpret_cast<char*>(ks.scratch_area);
    const size_t row_bytes = 64 * clm;
    for (uint32_t u = ppb; u >= 1; --u) {
        for (uint32_t rg = rpp; rg >= 1; --rg) {
            // Both counts run down to 1 while the group index g runs up from 0. With one page of
            // 16 rows the first call has u = 1, rg = 16, so the counter is 0x11000 and g is 0.
            const uint32_t counter = (u << 16) | (rg << 8);
            const uint32_t g = (ppb - u) * rpp + (rpp - rg);
            // Each page of rpp rows is followed by 128 bytes of padding, hence the extra term per
            // finished page.
            char* const row = data + g * row_bytes + (g / rpp) * 128;
            if (scratch)
                for (uint32_t f = 0; f < nb; ++f)
                    std::memcpy(area + f * row_bytes + (f / 8) * 128, row + size_t{f} * stride, row_bytes);
            // With scratch, the variant sees the row of every block gathered in the area and the
            // results are copied back afterwards; otherwise it works in place in x.
            double* const ptr = reinterpret_cast<double*>(scratch ? area : row);
            sse2_twopass_row = ptr;
            sse2_twopass_counter = counter;
            // A nonzero start value gives the check for 0 after the call its meaning.
            sse2_twopass_input_offset = 4096;
            variant();
            EXPECT_EQ(sse2_twopass_row, ptr);
            EXPECT_EQ(sse2_twopass_counter, counter);
            EXPECT_EQ(sse2_twopass_input_offset, 0);
            if (scratch)
                for (uint32_t f = 0; f < nb; ++f)
                    std::memcpy(row + size_t{f} * stride, area + f * row_bytes + (f / 8) * 128, row_bytes);
        }
    }
}

void finish(FftNumber x) {
    // The final carry pass takes its number from dest_arg, so this comes first. Tests read maxerr
    // and sumout after the exit.
    dest_arg = x;
    sse2_twopass_final_carry();
    sse2_twopass_exit();
}

void normalise_and_finish(FftNumber x, OpRoutine variant) {
    normalise(x, variant);
    finish(x);
}

mpz_class value(FftNumber x) {
    const int32_t words = static_cast<int32_t>(log2_modulus / 32) + 16;
    BigInt* b = big_new(2 * words);
    EXPECT_EQ(fft_to_big(x, b), 0);
    mpz_class v;
    // The sign of sign_len is the number's sign and its size the count of 32-bit words, so the
    // magnitude is imported first and negated afterwards.
    const int32_t n = b->sign_len < 0 ? -b->sign_len : b->sign_len;
    mpz_import(v.get_mpz_t(), static_cast<size_t>(n), -1, 4, 0, 0, b->words);
    if (b->sign_len < 0) v = -v;
    std::free(b);
    return v;
}

Place place(uint32_t i) {
    const uint32_t off = fft_word_offset(static_cast<uint32_t>(fft_length), i);
    const uint32_t stride = kernel_state.pass2_block_stride;
    const uint32_t b = off / stride, in = off % stride;
    // A unit is 8192 bytes of data plus 128 of padding, holding 128 columns of 64 bytes. Byte 1000
    // of a block is column 15, with 40 bytes left over: pair 2, lane 1.
    const uint32_t unit = in / 8320, w = in % 8320;
    return {b, unit * 128 + w / 64, (w % 64) / 16, (w % 16) / 8};
}

bool first_of_section(uint32_t b) {
    uint32_t first = 0;
    for (int s = 0; s < 3; ++s) {
        // Running sums of the 11-bit fields give the section starts; a zero field ends the list.
        // Fields 2 and 8 make blocks 0 and 2 first, fields 2, 4 and 8 blocks 0, 2 and 6.
        const uint32_t m = (kernel_state.level_loop_count2 >> (11 * s)) & 0x7FF;
        if (!m) break;
        if (b == first) return true;
        first += m;
    }
    return false;
}

FftNumber number() { return fft_number_alloc(); }

// Comparing bits rather than doubles also tells 0.0 from -0.0.
std::vector<uint64_t> bits(FftNumber x) {
    std::vector<uint64_t> v(static_cast<size_t>(fft_length));
    for (uint32_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], fft_word_address(x, i), 8);
    return v;
}

std::vector<uint64_t> carries_bits() {
    // Eight doubles per block, so 80 values for ten blocks.
    std::vector<uint64_t> v(8 * kernel_state.block_count);
    std::memcpy(v.data(), kernel_state.carries, v.size() * 8);
    return v;
}

}  // namespace tp_test
