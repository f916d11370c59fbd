/*
 * Builds the list of dispatch records that need a write prefetch and runs squarings on them under
 * a processor description made up for each one. A selection rewrites the processor flags and
 * overrides first and sets up the transform second, because the set-up reads them to pick its
 * record. Everything after that works on the global state of the live set-up: the add-in, the
 * post-FFT flag, the round-off and the error flags. The chain and guard-page checks compare
 * results between runs, so each run starts from cleared state, while the corruption check swaps
 * one table entry for a single square.
 */
#include "wp_cases.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "cpu/cpu.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "kernels/kernels.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "onepass_checks.h"
#include "onepass_harness.h"
#include "support/lucas.h"

namespace wp_test {

namespace {

constexpr uint32_t BASE_CPU = CPU_SSE2 | CPU_SSE | CPU_PREFETCH | CPU_CMOV | CPU_RDTSC | CPU_MMX;
constexpr int THREE_DNOW_KEY = 5;  // CpuSupports3DNow among the CpuSupports* keys

bool write_prefetching(const DispatchRecord& r) { return (r.flags & RECORD_NEEDS_WRITE_PREFETCH) != 0; }

// The processor of local.ini: CpuSupports3DNow and CpuL2CacheSize.
void as_overrides(int three_dnow, int32_t l2_kb) {
    // Assigned outright instead of adjusted, so flags left by an earlier selection cannot carry
    // over into this one.
    cpu_flags = BASE_CPU;
    CpuOverrides o = cpu_read_overrides();
    o.supports[THREE_DNOW_KEY] = three_dnow;
    o.l2_cache_kb = l2_kb;
    cpu_apply_overrides(o);
}

::testing::AssertionResult setup_at(uint32_t n_len, uint32_t n, int32_t c) {
    // A nonzero fft_length means a set-up is still live. Releasing it here lets selections follow
    // one another without the caller calling fft_done.
    if (fft_length) fft_done();
    const int32_t r = fft_setup(1.0, 2, n, c, n_len);
    if (r != 0) return ::testing::AssertionFailure() << "set-up returned " << r;
    return ::testing::AssertionSuccess();
}

}  // namespace

std::vector<Case> cases(uint32_t from, uint32_t to) {
    kernels_register();
    std::vector<Case> out;
    for (const int table : {TABLE_SSE2_MINUS, TABLE_SSE2_PLUS}) {
        const DispatchTable& d = fft_dispatch_table(table);
        // The record list ends at a null pointer. Table order is kept, so the minus table's cases
        // all come before the plus table's.
        for (size_t i = 0; d.records[i]; ++i) {
            const DispatchRecord& r = *d.records[i];
            if (!write_prefetching(r) || r.fft_length < from || r.fft_length > to) continue;
            // A record that needs no cache comes after one that needs 512 KB
            // or more; 128 KB passes that one by.
            const int32_t l2 = record_cache_kb(r) ? static_cast<int32_t>(record_cache_kb(r)) : 128;
            // The count is read as signed: a stored -127 gives -128, the value that marks a tight
            // record.
            const int32_t pad = static_cast<int32_t>(r.packed_group_counts) - 1;
            // Tests look cases up by this exact text, so its format must stay in step with their
            // strings. A 2^N-c record of length 20971520 with levels2 13, pad -128 and CLM bits
            // equal to 2 becomes 20971520_l13_tight_clm1.
            const std::string name = std::to_string(r.fft_length) + (table == TABLE_SSE2_PLUS ? "_ac" : "") + "_l" +
                                     std::to_string(r.levels2) + (pad == -128 ? "_tight" : "_wp") + "_clm" +
                                     std::to_string((r.flags & RECORD_CLM_MASK) / 2);
            out.push_back({table == TABLE_SSE2_MINUS, &r, l2, name});
        }
    }
    return out;
}

void PrintTo(const Length& l, std::ostream* os) { *os << l.n_len << (l.real ? "" : " all-complex"); }

std::vector<Length> lengths(const std::vector<Case>& all) {
    std::vector<Length> out;
    for (const Case& k : all) {
        const Length l{k.real, k.rec->fft_length};
        bool seen = false;
        for (const Length& o : out) seen = seen || (o.real == l.real && o.n_len == l.n_len);
        if (!seen) out.push_back(l);
    }
    return out;
}

// The pointers lead into `all`, which must outlive the result and must not grow meanwhile.
std::vector<const Case*> of_length(const std::vector<Case>& all, bool real, uint32_t n_len) {
    std::vector<const Case*> out;
    for (const Case& k : all)
        if (k.real == real && k.rec->fft_length == n_len) out.push_back(&k);
    return out;
}

const Case& named(const std::vector<Case>& all, const std::string& name) {
    for (const Case& k : all)
        if (k.name == name) return k;
    throw std::logic_error("no record " + name);
}

::testing::AssertionResult select(const Case& k, uint32_t n, int32_t c) {
    as_overrides(1, k.l2_kb);
    const auto r = setup_at(k.rec->fft_length, n, c);
    if (!r) return r;
    // Compares record identity, since another record of the same length could pass the arithmetic
    // checks and hide a wrong selection.
    if (selected_record != k.rec) return ::testing::AssertionFailure() << "another record was selected";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult select_generic(uint32_t n_len, uint32_t n, int32_t c) {
    as_overrides(0, 2048);
    const auto r = setup_at(n_len, n, c);
    if (!r) return r;
    if (write_prefetching(*selected_record)) return ::testing::AssertionFailure() << "a write-prefetching record";
    return ::testing::AssertionSuccess();
}

// Finds the record by really setting up at half the case's largest exponent, so it replaces any
// live set-up and leaves its own in place. Returns null if that selection fails.
const DispatchRecord* generic_twin(const Case& k) {
    const uint32_t n = k.real ? prime_at_most(k.rec->max_exponent / 2) : k.rec->max_exponent / 2;
    if (!select_generic(k.rec->fft_length, n, k.real ? -1 : 1)) return nullptr;
    return selected_record;
}

uint32_t prime_at_most(uint32_t n) { return prime_below(n + 1); }

// Folds the bits above n back in, as 2^n is 1 modulo 2^n-1 and -1 modulo 2^n+1. With n = 5, 100 is
// 3*32 + 4: that gives 4 + 3 = 7 modulo 31, and 4 - 3 = 1 modulo 33.
mpz_class Mod::operator()(mpz_class t) const {
    const mpz_class mask = (mpz_class(1) << n) - 1;
    if (t < 0) t += m;
    while (mpz_sizeinbase(t.get_mpz_t(), 2) > n) {
        mpz_class hi = t >> n;
        t &= mask;
        if (real) t += hi;
        else t -= hi;
    }
    // Subtracting the high part can go below zero: modulo 33, 32 folds to 0 - 1 = -1 and comes
    // back as 32. In the other case n one bits equal m itself, and the next line turns them into
    // 0.
    if (t < 0) t += m;
    if (t >= m) t -= m;
    return t;
}

void clear_state() {
    norm_variant_index = NORM_ADDIN | NORM_CHECK;
    postfft_flag = 0;
    maxerr = 0.0;
    fft_error_flags = 0;
}

void ll_iterations(FftNumber f, uint32_t n, bool real, uint32_t* shift, int count) {
    for (int i = 0; i < count; ++i) {
        // Squaring x * 2^s gives x^2 * 2^(2s), so the -2 has to land at the doubled bit. The
        // 64-bit product keeps the doubling from overflowing before the reduction; with n = 7,
        // shift 5 becomes 3. The all-complex case leaves the shift as passed.
        if (real) *shift = static_cast<uint32_t>(2ull * *shift % n);
        fft_addin_at_bit(-2, *shift);
        postfft_flag = i + 1 < count;
        fft_square(f);
    }
    postfft_flag = 0;
    // The add-in variant stays selected after the loop, and a caller may go on to a plain multiply
    // that must not pick up another -2.
    fft_addin_location(0, 0);
}

// Goes through each word's address, so records that pad their data differently can be compared.
// Copying bits makes the comparison exact, telling even 0.0 from -0.0.
std::vector<uint64_t> words(FftNumber x) {
    std::vector<uint64_t> v(static_cast<size_t>(fft_length));
    for (uint32_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], fft_word_address(x, i), 8);
    return v;
}

// `records` must not be empty: the first one fixes the table, length and exponent for all. The
// result is shorter than records.size() + 1 when a run is cut off, so callers check its size.
std::vector<ChainEnd> chains_at_the_limit(const std::vector<const Case*>& records, int iterations) {
    const bool real = records[0]->real;
    const uint32_t n_len = records[0]->rec->fft_length;
    const uint32_t limit = records[0]->rec->max_exponent;
    const uint32_t n = real ? prime_at_most(limit) : limit;
    const Mod mod{n, real};
    std::mt19937_64 rng(n_len);
    const mpz_class x = onepass_test::random_residue(mod.m, rng);
    const uint32_t shift0 = real ? static_cast<uint32_t>(rng() % n) : 0;
    std::vector<ChainEnd> out;
    mpz_class first;
    // The extra pass, at i == records.size(), is the generic record.
    for (size_t i = 0; i <= records.size(); ++i) {
        const bool generic = i == records.size();
        const std::string name = generic ? std::string("generic") : records[i]->name;
        SCOPED_TRACE(name);
        if (generic) EXPECT_TRUE(select_generic(n_len, n, real ? -1 : 1));
        else EXPECT_TRUE(select(*records[i], n, real ? -1 : 1));
        // Stops before a number is allocated on a failed set-up. An earlier mismatch in the same
        // test also ends the chain here.
        if (::testing::Test::HasFailure()) return out;
        FftNumber f = fft_number_alloc();
        onepass_test::put(mod.shifted(x, shift0), f);
        clear_state();
        uint32_t shift = shift0;
        ll_iterations(f, n, real, &shift, iterations);
        const mpz_class got = onepass_test::get(f);
        // Every run starts from the same shift, so the residues are compared still shifted.
        if (i == 0) first = got;
        else EXPECT_TRUE(got == first) << "differs from " << records[0]->name;
        std::printf("[ maxerr ] %s at the limit n=%u: %.4f\n", name.c_str(), n, maxerr);
        EXPECT_LT(maxerr, 0.40);
        if (real) {
            EXPECT_EQ(fft_error_flags, 0);
        }
        // Must come before fft_done, since words() relies on the live fft_length.
        out.push_back({words(f), maxerr});
        fft_done();
    }
    return out;
}

GuardedBytes::GuardedBytes(size_t bytes) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 5000 bytes map
    // 12288: the guard starts at 8192 and begin() is at 3192. The start is therefore only as
    // aligned as the size allows.
    map_bytes_ = (bytes + page - 1) / page * page + page;
    void* m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<char*>(m);
    end_ = map_ + map_bytes_ - page;
    if (mprotect(end_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
}

GuardedBytes::~GuardedBytes() { munmap(map_, map_bytes_); }

// The header sits directly before the data, so `mem` needs room for FFT_HEADER_BYTES plus the
// data, and must outlive the copy.
FftNumber guarded_copy(FftNumber x, GuardedBytes& mem) {
    const size_t data = static_cast<size_t>(fft_header(x)->data_bytes);
    FftNumber y = reinterpret_cast<FftNumber>(mem.end() - data);
    std::memcpy(fft_header(y), fft_header(x), FFT_HEADER_BYTES + data);
    // The copied header would otherwise still carry x's heap block, though this copy lives in
    // `mem`.
    fft_header(y)->heap_block = 0;
    return y;
}

void check_guarded_iterations(uint32_t n, bool real) {
    ASSERT_NE(record_scratch_bytes, 0u);
    std::mt19937_64 rng(n);
    FftNumber f = fft_number_alloc();
    onepass_test::put(onepass_test::random_residue(Mod{n, real}.m, rng), f);
    GuardedBytes number_mem(FFT_HEADER_BYTES + static_cast<size_t>(fft_header(f)->data_bytes));
    FftNumber g = guarded_copy(f, number_mem);
    // The data ends on a page boundary, so this holds only when its size is a multiple of 64.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(g) % 64, 0u);
    clear_state();
    uint32_t shift = 0;
    ll_iterations(f, n, real, &shift, 2);
    const std::vector<uint64_t> want = words(f);

    GuardedBytes scratch_mem(record_scratch_bytes);
    double* const scratch = kernel_state.scratch_area;
    kernel_state.scratch_area = reinterpret_cast<double*>(scratch_mem.begin());
    clear_state();
    shift = 0;
    ll_iterations(g, n, real, &shift, 2);
    // Put back before scratch_mem is unmapped at the end of the function, so the kernel state
    // never keeps a dangling pointer.
    kernel_state.scratch_area = scratch;
    EXPECT_TRUE(words(g) == want);
}

namespace {
OpRoutine real_variant;
double corruption = 0.0;
void corrupting_variant() {
    // Matches one packed counter value, pages times 65536 plus rows times 256; 4 pages and 8 rows
    // give 264192. Other calls pass straight through to the real routine.
    if (sse2_twopass_counter == static_cast<uint32_t>(kernel_state.pages_per_block) * 65536 +
                                    kernel_state.rows_per_page * 256)
        sse2_twopass_row[5] += corruption;
    real_variant();
}
}  // namespace

// The hook is reached only while norm_variant_index selects this same entry, as clear_state()
// leaves it.
void square_corrupted(FftNumber f, double by) {
    corruption = by;
    real_variant = op_table.norm_variants[NORM_ADDIN | NORM_CHECK];
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = corrupting_variant;
    fft_square(f);
    op_table.norm_variants[NORM_ADDIN | NORM_CHECK] = real_variant;
}

void check_corrupted_word_sets_mismatch(const Case& k) {
    const uint32_t p = prime_at_most(static_cast<uint32_t>(0.9 * k.rec->max_exponent));
    ASSERT_TRUE(select(k, p, -1));
    std::mt19937_64 rng(p);
    FftNumber f = fft_number_alloc();
    onepass_test::put(onepass_test::random_residue(Mod{p, true}.m, rng), f);
    clear_state();
    fft_square(f);
    // Checked before the corrupted square because the flags are not cleared in between; a mismatch
    // seen afterwards must come from the corruption.
    EXPECT_EQ(fft_error_flags, 0);
    // The error grows with the length: at 20971520 words it is 5 * 2^42, about 2.2e13.
    square_corrupted(f, std::ldexp(1.0, 20) * fft_length);
    EXPECT_TRUE(fft_error_flags & FFT_SUMOUT_MISMATCH);
}

void save_cpu(uint32_t* flags, int32_t* l2, int32_t* assoc) {
    *flags = cpu_flags;
    *l2 = cpu_l2_cache_kb;
    *assoc = cpu_l2_assoc;
}

void restore_cpu(uint32_t flags, int32_t l2, int32_t assoc) {
    // A test that stopped early may have left this flag or a set-up behind; both are cleared
    // before the saved processor values return.
    postfft_flag = 0;
    if (fft_length) fft_done();
    cpu_flags = flags;
    cpu_l2_cache_kb = l2;
    cpu_l2_assoc = assoc;
}

}  // namespace wp_test
