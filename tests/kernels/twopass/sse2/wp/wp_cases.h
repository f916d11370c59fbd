// The write-prefetching and tight SSE2 two-pass records as the record
// suites see them: each one selected as a processor would get it, told it
// has 3DNow! (the CpuSupports3DNow=1 override) and given a level-2 cache
// (CpuL2CacheSize) that makes it the first of its length; reductions for
// GMP; and a number or scratch area that ends on an inaccessible page.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"

namespace wp_test {

struct Case {
    bool real;  // 2^N-c table, else all-complex
    const DispatchRecord* rec;
    int32_t l2_kb;  // the cache that makes it the first record of its length
    std::string name;
};

// Every record of both SSE2 tables that needs the write prefetch, in table
// order, with lengths from..to.
std::vector<Case> cases(uint32_t from, uint32_t to);
// A length of one table.
struct Length {
    bool real;
    uint32_t n_len;
};
void PrintTo(const Length& l, std::ostream* os);
// The lengths of the cases, in their order.
std::vector<Length> lengths(const std::vector<Case>& all);

// The records of one length and table among them.
std::vector<const Case*> of_length(const std::vector<Case>& all, bool real, uint32_t n_len);
// The case of that name ("655360_l12_wp_clm2").
const Case& named(const std::vector<Case>& all, const std::string& name);
// The generic record of the same length and table that a processor
// without 3DNow! and with 2 MB of level-2 cache takes.
const DispatchRecord* generic_twin(const Case& k);

// Sets up 2^n+c on the case's record through the overrides; fails unless
// that record is selected.
::testing::AssertionResult select(const Case& k, uint32_t n, int32_t c);
// The same without 3DNow! on a 2 MB cache: the generic record.
::testing::AssertionResult select_generic(uint32_t n_len, uint32_t n, int32_t c);

uint32_t prime_at_most(uint32_t n);

// Reduction modulo 2^n-1 (real) or 2^n+1 (all-complex).
struct Mod {
    uint32_t n;
    bool real;
    mpz_class m = (mpz_class(1) << n) + (real ? -1 : 1);
    mpz_class operator()(mpz_class t) const;
    // x * 2^s, the Lucas-Lehmer shift.
    mpz_class shifted(const mpz_class& x, uint32_t s) const { return (*this)(x << s); }
};

// Error flags, post-FFT mode, round-off and the normalisation variant
// back to a plain checked Lucas-Lehmer squaring.
void clear_state();

// Lucas-Lehmer iterations with the -2 add-in at a shift that doubles each
// time, the last one leaving the number normalised.
void ll_iterations(FftNumber f, uint32_t n, bool real, uint32_t* shift, int count);

// The words of x as bits, in word order.
std::vector<uint64_t> words(FftNumber x);

// At the limit of their length, from one random residue: `iterations`
// Lucas-Lehmer iterations on each of the records (all of one length), then
// on the generic record, each ending on the first one's residue, with the
// round-off below the limit (printed). Each run's words and round-off, the
// generic one last.
struct ChainEnd {
    std::vector<uint64_t> words;
    double maxerr;
};
std::vector<ChainEnd> chains_at_the_limit(const std::vector<const Case*>& records, int iterations);

// Memory whose last byte is followed by a PROT_NONE page: any load or
// store past the end faults. bytes of data end at end().
class GuardedBytes {
  public:
    explicit GuardedBytes(size_t bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    char* begin() const { return end_ - bytes_; }
    char* end() const { return end_; }

  private:
    char* map_ = nullptr;
    size_t map_bytes_ = 0;
    char* end_ = nullptr;
    size_t bytes_ = 0;
};

// A copy of x (header and data) whose data ends at the guard page.
FftNumber guarded_copy(FftNumber x, GuardedBytes& mem);

// On the set-up of 2^n+c: two Lucas-Lehmer iterations on a random number
// whose data, and then on its copy whose data and scratch area, end at an
// inaccessible page; both give the same words.
void check_guarded_iterations(uint32_t n, bool real);

// A square with one raw value of the first row group raised by `by` on its
// way into the checked add-in normalisation.
void square_corrupted(FftNumber f, double by);

// On a 2^N-c record near its limit: a clean square leaves the error flags
// clear, one corrupted raw value sets the sum mismatch.
void check_corrupted_word_sets_mismatch(const Case& k);

// The test's processor flags, cache and set-up restored after each test.
template <typename P>
class RestoresCpu : public ::testing::TestWithParam<P> {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    uint32_t flags_ = 0;
    int32_t l2_ = 0;
    int32_t l2_assoc_ = 0;
};

void save_cpu(uint32_t* flags, int32_t* l2, int32_t* assoc);
void restore_cpu(uint32_t flags, int32_t l2, int32_t assoc);

template <typename P>
void RestoresCpu<P>::SetUp() {
    save_cpu(&flags_, &l2_, &l2_assoc_);
}
template <typename P>
void RestoresCpu<P>::TearDown() {
    restore_cpu(flags_, l2_, l2_assoc_);
}

}  // namespace wp_test
