// FFT set-up: the parameter block, kernel state and the record loader.
#include "fft/fft_setup.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "cpu/cpu.h"
#include "fft/fft_constants.h"
#include "fft/fft_convert.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_dispatch.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_tables.h"

double fft_k = 1.0;
int32_t fft_b = 2;
int32_t fft_n = 0;
int32_t fft_c = -1;
int32_t fft_length = 0;
// Raised by both fft_setup and fft_done, so anything cached under an older value is known to be
// stale. It changes even when a set-up fails.
uint32_t fft_setup_serial = 0;
int32_t rational_fft = 0;
int32_t bits_per_word = 0;
double fft_bpw = 0.0;
double log2_modulus = 0.0;
double record_max_bpw = 0.0;
int32_t zero_padded = 0;
int32_t generic_reduction = 0;
BigInt* generic_modulus = nullptr;
// These three numbers come from fft_number_alloc and are released with all other numbers in
// fft_done, which then only clears the pointers. generic_modulus, by contrast, is a big integer
// freed there by itself.
double* generic_modulus_fft = nullptr;
double* generic_recip_fft = nullptr;
double* generic_spare_fft = nullptr;
int32_t generic_low_words = 0;
char modulus_text[40] = {};
int32_t fft_error_flags = 0;
double maxerr = 0.0;
double sumdiff_limit = FFT_NO_SUM_CHECK;
int32_t unnorm_add_limit = 0;
double transform_count = 0.0;
int32_t norm_variant_index = 0;
OpRoutine norm_routine = nullptr;
int32_t postfft_flag = 0;
int32_t addin_row = 0;
int32_t addin_offset = 0;
double addin_value = 0.0;
// Besides operands, this pointer carries the constant block into fft_load_record and the
// multiplier's values into fft_load_mulconst. Those callers reset it afterwards because it points
// into their stack frame.
double* src_arg = nullptr;
double* src2_arg = nullptr;
double* dest_arg = nullptr;
double* dest2_arg = nullptr;
int32_t int_arg1 = 0;
int32_t int_arg2 = 0;
int32_t top_carry_fixup = 0;
int32_t k_mul_mode = 0;
double k_carry_consts[9] = {};
int32_t top_word_offsets[3] = {};
int32_t top_addin_offsets[3] = {};
int32_t zp_k_words = 0;
double zp_k_consts[6] = {};
double zp_k_pieces[17] = {};
double zp_word_pow2[6] = {};
int32_t flags_index_word2 = 0;
int32_t flags_index_word4 = 0;
int32_t levels2 = 0;
int32_t record_clm = 0;
int32_t record_pad_word = 0;
int32_t record_scratch_bytes = 0;
void* table_block = nullptr;
size_t table_block_bytes = 0;
int32_t alloc_alignment = 128;
int32_t alloc_offset = 0;
int32_t zeroing_line_limits[8] = {};
int32_t zeroing_count_cache = 0;

OpTable op_table = {};
// The index is the contract between fft_lay_out_tables, which fills the slots, and
// fft_load_record, which hands them out by fixed position.
void* setup_table_slots[20] = {};
KernelState kernel_state = {};
KernelConstants kernel_consts = {};
double zp_products[8] = {};
void* kernel_table_block = nullptr;
size_t kernel_table_bytes = 0;
// The 16-byte alignment here and below is what aligned SSE2 loads and stores require.
alignas(16) double sum_accum[2] = {};
alignas(16) double roundoff_accum[2] = {};
alignas(16) double kernel_scratch[32] = {};
alignas(16) double sse2_weight_scratch[512] = {};

// ---------------------------------------------------------------------------
namespace {

constexpr double TWO_POW_51_MINUS_1 = 2251799813685247.0;

double log2_of(double x) { return std::log(x) / std::log(2.0); }

uint32_t abs_u32(int32_t c) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(c))); }

bool is_sse2() { return (cpu_flags & CPU_SSE2) != 0; }

// Bits of word j under the current set-up.
int32_t word_bits(uint32_t j) { return bits_per_word + fft_is_big_word(j); }

double pow2i(int32_t e) { return std::ldexp(1.0, e); }

// The constants of the top words and of k > 1 (the carry code's split).
void setup_top_words(double k, uint32_t n, int32_t c) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    // The correction is left out for k = 1 with c of 1 or -1, and in zero-padded mode, which has
    // its own constants further down.
    top_carry_fixup = zero_padded ? 0 : ((k == 1.0 && abs_u32(c) == 1) ? 0 : 1);
    k_mul_mode = (k > 1.0 && !zero_padded) ? 1 : 0;
    // The n cancels out and leaves the bit length of k: k = 5 gives 3. For k = 1 it is 0.
    const int32_t e = static_cast<int32_t>(std::ceil(log2_modulus)) - static_cast<int32_t>(n);
    if (k_mul_mode) {
        // k is cut in half by bits so that each part times a carry stays small. For k = 45, e is 6
        // and h is 3, giving 40 and 5.
        const int32_t h = e / 2;
        const uint64_t ki = static_cast<uint64_t>(k);
        const uint64_t low_mask = (uint64_t{1} << h) - 1;
        k_carry_consts[0] = 1.0 / k;
        k_carry_consts[1] = static_cast<double>(ki & ~low_mask);
        k_carry_consts[2] = static_cast<double>(ki & low_mask);
        k_carry_consts[3] = pow2i(e);
        k_carry_consts[4] = pow2i(word_bits(len - 1)) / pow2i(e);
        k_carry_consts[5] = fft_weight(len - 1);
        for (int i = 0; i < 3; ++i) {
            const uint32_t w = len - 1 - static_cast<uint32_t>(i);
            top_word_offsets[i] = static_cast<int32_t>(fft_word_offset(len, w));
            top_addin_offsets[i] = fft_addin_offset_of(w, nullptr);
        }
        // Slot 6 depends on the pass structure: two-pass layouts get weight and word size
        // multiplied together, one-pass layouts get them apart and need slots 7 and 8 as well.
        if (levels2 != 0) {
            k_carry_consts[6] = fft_weight(len - 2) * pow2i(word_bits(len - 2));
        } else {
            k_carry_consts[6] = pow2i(word_bits(len - 2));
            k_carry_consts[7] = fft_weight(len - 2);
            k_carry_consts[8] = fft_weight(len - 3) * pow2i(word_bits(len - 3));
        }
    }
    if (zero_padded) {
        for (int i = 0; i < 3; ++i) {
            // A zero-padded value fills the lower half of the words, so its top words are counted
            // down from len / 2.
            const uint32_t w = len / 2 - 1 - static_cast<uint32_t>(i);
            top_word_offsets[i] = static_cast<int32_t>(fft_word_offset(len, w));
            top_addin_offsets[i] = fft_addin_offset_of(w, nullptr);
        }
        // Stored in reverse: slot 5 belongs to word 0 and slot 0 to word 5. The loops below use
        // the same order.
        for (uint32_t j = 0; j < 6; ++j) zp_word_pow2[5 - j] = pow2i(word_bits(j));
        // Chooses how many words k is spread over. With 18 bits per word, a k of up to 21 bits
        // takes one, up to 39 bits two, and a longer one three.
        if (bits_per_word + 3 >= e) {
            zp_k_words = 1;
            zp_k_pieces[16] = k;
            zp_k_consts[5] = 1.0 / k;
        } else if (2 * bits_per_word + 3 >= e) {
            zp_k_words = 2;
            // One split of k for each of the six lowest words, since words differ in size by a
            // bit: quotient in slot i, remainder in slot 11 + i, and quotient * p + remainder is k
            // again.
            for (int i = 0; i < 6; ++i) {
                const double p = pow2i(word_bits(static_cast<uint32_t>(5 - i)));
                zp_k_pieces[i] = std::floor(k / p);
                zp_k_pieces[11 + i] = k - zp_k_pieces[i] * p;
                zp_k_consts[i] = p / k;
            }
        } else {
            zp_k_words = 3;
            for (int i = 0; i < 5; ++i) {
                const int32_t wl = word_bits(static_cast<uint32_t>(4 - i));
                const int32_t wh = word_bits(static_cast<uint32_t>(5 - i));
                const double p = pow2i(wl);
                const double u = pow2i(wl + wh);
                // Three parts by the sizes of two neighbouring words. With both sizes 3 bits, k =
                // 300 splits into 4 * 64 + 5 * 8 + 4.
                zp_k_pieces[i] = std::floor(k / u);
                const double rest = k - zp_k_pieces[i] * u;
                zp_k_pieces[6 + i] = std::floor(rest / p);
                zp_k_pieces[11 + i] = rest - zp_k_pieces[6 + i] * p;
                if (i >= 1) zp_k_consts[i] = p / k;
            }
            // Slot 0 is the exception, which the loop skips: it takes the combined size of words 4
            // and 5.
            zp_k_consts[0] = pow2i(word_bits(4) + word_bits(5)) / k;
        }
    }
}

// Sum check limit: how far the input and output sums may drift apart.
void setup_sumdiff_limit(int32_t c) {
    // The limit grows with the square of a word's size and with the length. For c = -1, 18 bits
    // per word and 1024 words on SSE2, the exponent is 34 + 13.8 - 47.08 = 0.72, a limit of about
    // 1.65. A positive c without zero padding gets no test.
    if (zero_padded || c <= 0) {
        double x = fft_bpw - 1.0;
        if (!zero_padded) x += log2_of(-static_cast<double>(c));
        const double l = is_sse2() ? 47.08 : 47.65;
        sumdiff_limit = std::pow(2.0, 2.0 * x + 2.0 * (0.69 * log2_of(fft_length)) - l);
    } else {
        sumdiff_limit = FFT_NO_SUM_CHECK;
    }
}

// The carving hooks of the big-integer temporaries.
int32_t carve_bytes_hook() {
    // Zero while no set-up is live, as there is then no number size to offer.
    return fft_length ? static_cast<int32_t>(fft_number_bytes(static_cast<uint32_t>(fft_length))) : 0;
}
void* number_alloc_hook(int32_t* bytes) {
    FftNumber x = fft_number_alloc();
    // The size is reported only on success; on failure *bytes stays untouched and the null is
    // passed on.
    if (x) *bytes = fft_header(x)->data_bytes;
    return x;
}
void number_free_hook(void* x) { fft_number_free(static_cast<FftNumber>(x)); }

}  // namespace

void fft_install_carve_hooks() {
    big_temp_carve_hooks.carve_bytes = carve_bytes_hook;
    big_temp_carve_hooks.number_alloc = number_alloc_hook;
    big_temp_carve_hooks.number_free = number_free_hook;
}

// ---------------------------------------------------------------------------
namespace {

// The form a set-up works on: a power of two in k belongs to 2^n (the word
// model then sees an odd k and the top-word split of k agrees with the
// word sizes), and whether the special reduction can carry the modulus.
struct SetupForm {
    double k;
    uint32_t n;
    // When false, the modulus goes through the generic reduction instead.
    bool special;
};

// Brings the modulus to the form the rest works with, without changing its value: 12*2^400-1
// becomes 3*2^402-1. fft_setup_check and fft_setup both call it, so they judge the same form.
SetupForm setup_form(double k, uint32_t b, uint32_t n, int32_t c) {
    if (b == 2) {
        // The bound on n keeps it within the int32_t that fft_n stores.
        while (k >= 2.0 && std::fmod(k, 2.0) == 0.0 && n < 0x7FFFFFFFu) {
            k /= 2.0;
            ++n;
        }
    }
    uint32_t g = 1;
    // The gcd is computed only when it could differ from 1.
    if (!(k == 1.0 || abs_u32(c) == 1)) {
        BigInt* gk = big_new(4);
        BigInt* gc = big_new(4);
        big_set_double(k, gk);
        big_set_uint(abs_u32(c), gc);
        big_gcd(gk, gc);
        g = gc->sign_len == 0 ? 0 : gc->words[0];
        std::free(gk);
        std::free(gc);
    }
    const double msm = static_cast<double>(max_small_multiplier);
    // The special form needs base 2, coprime k and c, a large enough n, and room for k and c times
    // the largest small multiplier. Failing one condition is no error, only a reason for the
    // generic path.
    const bool special = b == 2 && g == 1 && n >= 350 && msm * k <= TWO_POW_51_MINUS_1 &&
                         static_cast<double>(abs_u32(c)) * msm <= 8388607.0;
    return {k, n, special};
}

// The plain 2^bits-1 selection of a generic reduction, with its tighter
// margin.
int32_t select_plain(uint32_t bits, uint32_t forced_length) {
    // A set-up selects again after this; a forced index, which a selection
    // counts down, must pick the same record there.
    const int32_t forced_index = forced_impl_index;
    // The margin is lowered for this one selection and raised again before returning, so other
    // selections do not see it.
    bpw_margin -= 0.3;
    const int32_t r = fft_select(1.0, 2, bits, -1, forced_length);
    bpw_margin += 0.3;
    forced_impl_index = forced_index;
    return r;
}

}  // namespace

bool fft_modulus_below_two(double k, uint32_t b, uint32_t n, int32_t c) {
    // Past 2^32, k*b^n is beyond every c; below it the doubles are exact.
    double v = k;
    // Powers of 0 and 1 do not change after the first factor, so one multiplication is enough; the
    // loop would never grow such a value past its bound.
    if (b < 2) {
        if (n > 0) v *= b;
    } else {
        for (uint32_t i = 0; i < n && v <= 4294967296.0; ++i) v *= b;
    }
    // Rejects moduli such as 2^1-1 = 1, as well as zero and negative ones.
    return v + c < 2.0;
}

// Repeats fft_setup's tests and selection without allocating or touching the live set-up. It
// returns 0 or the error code; a pass does not cover running out of memory later.
int32_t fft_setup_check(double k, uint32_t b, uint32_t n, int32_t c) {
    // Written so that a k that is not a number fails too.
    if (!(k >= 1.0)) return FFT_ERR_K_SMALL;
    if (k > FFT_K_MAX) return FFT_ERR_K_LARGE;
    if (fft_modulus_below_two(k, b, n, c)) return FFT_ERR_N_SMALL;
    const SetupForm f = setup_form(k, b, n, c);
    // Only a look: a live set-up keeps its record and a forced index stays.
    const DispatchRecord* const live = selected_record;
    const int32_t forced_index = forced_impl_index;
    int32_t r;
    if (f.special) {
        r = fft_select(f.k, b, f.n, c, 0);
    } else {
        // The generic reduction's length holds twice the modulus' bits.
        const double bits = std::floor(n * std::log2(static_cast<double>(b)) + std::log2(k)) + 1.0;
        // Checked in double before the cast, since twice the bits plus the allowance must fit 32
        // bits.
        r = 2.0 * bits + 84.0 >= 4294967295.0 ? FFT_ERR_TOO_LARGE
                                               : select_plain(fft_generic_plain_bits(static_cast<uint32_t>(bits)), 0);
    }
    selected_record = live;
    forced_impl_index = forced_index;
    // Code 1, a zero-padded pick, counts as success and becomes 0.
    return r > 1 ? r : 0;
}

int32_t fft_setup(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length) {
    // A set-up over a live one ends that first: its tables, its numbers and
    // the temporaries carved from them have the old length.
    if (fft_length) fft_done();
    ++fft_setup_serial;
    if (!(k >= 1.0)) return FFT_ERR_K_SMALL;
    if (k > FFT_K_MAX) return FFT_ERR_K_LARGE;
    // 0 would divide by zero, a negative modulus never reduces a number.
    if (fft_modulus_below_two(k, b, n, c)) return FFT_ERR_N_SMALL;
    // Kept for the text at the end, which shows the modulus as the caller wrote it, not with the
    // powers of two moved out of k.
    const double k_given = k;
    const uint32_t n_given = n;
    const SetupForm f = setup_form(k, b, n, c);
    k = f.k;
    n = f.n;
    if (f.special) {
        const int32_t r = fft_setup_special(k, b, n, c, forced_length);
        if (r) return r;
        generic_reduction = 0;
    } else {
        const int32_t bits = static_cast<int32_t>(n * (std::log(static_cast<double>(b)) / std::log(2.0)));
        BigInt* modulus = big_new(bits / 16 + 8);
        if (!modulus) return FFT_ERR_MEMORY;
        big_set_uint(b, modulus);
        // b^0 is 1, so the base just stored is replaced and no power is taken.
        if (n == 0) big_set_uint(1, modulus);
        else big_pow_int(modulus, static_cast<int32_t>(n));
        big_mul_double(k, modulus);
        big_add_int(c, modulus);
        const int32_t r = fft_setup_generic(modulus, forced_length);
        // fft_setup_generic keeps a copy of its own, so this one is freed whether or not it
        // succeeded.
        std::free(modulus);
        if (r) return r;
    }
    // The longest text (a 17-digit k, a 9-digit n, a 10-digit c) is one
    // byte longer than modulus_text holds.
    char text[96];
    fft_describe_modulus(text, k_given, b, n_given, c);
    const size_t len = strnlen(text, sizeof modulus_text - 1);
    std::memcpy(modulus_text, text, len);
    modulus_text[len] = '\0';
    return 0;
}

// Rounds the exponent up to a multiple of the length so that each word holds a whole number of
// bits. With length 1024, 20000 bits become 20480, or 20 per word, unless that reaches the
// record's maximum, when 20000 stays. The result is never below 12 bits per word.
uint32_t fft_plain_bits(uint32_t bits, uint32_t length, uint32_t max_exponent) {
    uint32_t n2 = bits;
    const uint64_t up = (static_cast<uint64_t>(bits) + length - 1) / length * length;
    if (up < max_exponent) n2 = static_cast<uint32_t>(up);
    return std::max(n2, 12 * length);
}

int32_t fft_setup_plain(uint32_t bits, uint32_t forced_length) {
    const int32_t r = select_plain(bits, forced_length);
    // A zero-padded pick (tiny sizes only) still names a usable length: the
    // forced set-up below takes that length's normal record.
    if (r != 0 && r != 1) return r;
    const uint32_t len = selected_record->fft_length;
    // The length found first is forced on the real set-up, because the rounded-up exponent could
    // otherwise select another one.
    const int32_t s = fft_setup(1.0, 2, fft_plain_bits(bits, len, selected_record->max_exponent), -1, len);
    if (s) return s;
    // fft_setup has described the modulus as a Mersenne number; here it is only the carrier for
    // ordinary products, so the text is replaced.
    generic_reduction = 0;
    std::snprintf(modulus_text, sizeof modulus_text, "No modulus");
    return 0;
}

// Sets up a plain FFT with room for double-length products, then stores the modulus and its scaled
// reciprocal in transformed form, ready for the reduction's multiplications.
int32_t fft_setup_generic(const BigInt* modulus, uint32_t forced_length) {
    const int32_t bits = big_bit_length(modulus);
    const uint32_t plain = fft_generic_plain_bits(static_cast<uint32_t>(bits));
    // A caller's length is the one its k*2^n+c would take in the special
    // form; the products here have twice the bits and more. A forced plain
    // set-up skips the bits-per-word tests, so a length below the plain
    // selection's own would carry more bits a word than its record holds.
    if (forced_length) {
        const int32_t index = forced_impl_index;
        // The caller's index was meant for its own length, so the trial selection runs without one
        // and the index is put back.
        forced_impl_index = 0;
        const int32_t own = select_plain(plain, 0);
        forced_impl_index = index;
        if ((own == 0 || own == 1) && selected_record->fft_length > forced_length) forced_length = 0;
    }
    const int32_t r = fft_setup_plain(plain, forced_length);
    if (r) return r;

    // Stored only after the plain set-up, since that one begins with fft_done when a set-up is
    // live and would free it.
    generic_modulus = big_new(bits / 16 + 1);
    big_copy(modulus, generic_modulus);

    generic_modulus_fft = fft_number_alloc();
    generic_recip_fft = fft_number_alloc();
    generic_spare_fft = fft_number_alloc();
    if (!generic_modulus_fft || !generic_recip_fft || !generic_spare_fft) {
        // Some of the three may have been allocated; fft_done releases them together with the
        // tables and the modulus copy.
        fft_done();
        return FFT_ERR_MEMORY;
    }
    fft_from_big(modulus, generic_modulus_fft);
    fft_forward(generic_modulus_fft, generic_modulus_fft);

    // Computes 2^(2*bits+10) / modulus and shifts it up, which approximates 2^fft_n / modulus. For
    // modulus 1000, with 10 bits, it is 2^30 / 1000 = 1073741, shifted by fft_n - 30. As 2^fft_n
    // counts as 1 in the plain FFT, multiplying by this acts as a division by the modulus.
    BigInt* recip = big_new(fft_n / 16 + 1);
    big_set_uint(1, recip);
    big_shift_left(2 * bits + 10, recip);
    big_div(modulus, recip);
    big_shift_left(fft_n - 2 * bits - 10, recip);
    fft_from_big(recip, generic_recip_fft);
    fft_forward(generic_recip_fft, generic_recip_fft);
    std::free(recip);

    // Whole words lying at least 10 bits below the top of the modulus: 1000 bits at 20 bits per
    // word give 49.
    generic_low_words = bits < 10 ? 0 : static_cast<int32_t>((bits - 10) / fft_bpw);
    // Set last, so the conversions and transforms above run while it is still 0.
    generic_reduction = 1;
    std::snprintf(modulus_text, sizeof modulus_text, "A %" PRId32 "-bit number", bits);
    return 0;
}

namespace {
// Lets a kernel family supply tables of its own; build_kernel_tables matches a record to its hook
// by the family pointer.
struct TableHook {
    const FamilyTable* family;
    // Asked first for the size; a size of 0 makes the set-up fail.
    size_t (*bytes)();
    // Receives a zeroed block of that size, aligned to 4096 bytes.
    void (*build)(char*);
};
TableHook table_hooks[8];
int table_hook_count = 0;

// The kernel family's own tables; false when memory runs out.
bool build_kernel_tables(const DispatchRecord& rec) {
    // A family without a hook needs no tables, so finding none counts as success.
    for (int i = 0; i < table_hook_count; ++i) {
        if (table_hooks[i].family != rec.family) continue;
        mem_free_aligned(kernel_table_block);
        kernel_table_block = nullptr;
        kernel_table_bytes = table_hooks[i].bytes();
        if (kernel_table_bytes == 0) return false;
        kernel_table_block = mem_alloc_aligned(kernel_table_bytes, 4096);
        if (!kernel_table_block) return false;
        std::memset(kernel_table_block, 0, kernel_table_bytes);
        table_hooks[i].build(static_cast<char*>(kernel_table_block));
        return true;
    }
    return true;
}
}  // namespace

void fft_register_table_hook(const FamilyTable* family, size_t (*bytes)(), void (*build)(char* mem)) {
    // A second registration for the same family is ignored and the first hook stays. A full table
    // ends the program, as a family without its tables could not run.
    for (int i = 0; i < table_hook_count; ++i)
        if (table_hooks[i].family == family) return;
    if (table_hook_count == static_cast<int>(std::size(table_hooks))) std::abort();
    table_hooks[table_hook_count++] = {family, bytes, build};
}

// Builds the whole state for one record, in a fixed order: sizes and memory, modulus globals,
// weights, word sizes, tables, kernel state, and then whatever reads those. Failures before
// fft_length is set return directly; later ones must go through fft_done.
int32_t fft_setup_special(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length) {
    const int32_t r = fft_select(k, b, n, c, forced_length);
    if (r > 1) return r;
    zero_padded = r;
    const DispatchRecord& rec = *selected_record;

    cpu_fpu_reset();
    // A record whose tables outgrow its block is refused before anything is
    // written; of the tables only those its kernels read are built.
    const bool real = c < 0 || zero_padded;
    // With a null block the layout writes nothing and returns the bytes it would need.
    if (fft_lay_out_tables(nullptr, rec.fft_length, rec.levels2, rec.scratch_bytes, is_sse2(), real, nullptr) >
        static_cast<size_t>(rec.table_bytes) + rec.scratch_bytes)
        return FFT_ERR_MEMORY;
    const uint32_t wanted = fft_tables_read(is_sse2(), rec.levels2);
    // This size and the filling call further down must use the same arguments, wanted included, or
    // the tables would not fit the block.
    const size_t block_bytes =
        fft_lay_out_tables(nullptr, rec.fft_length, rec.levels2, rec.scratch_bytes, is_sse2(), real, nullptr, wanted);
    table_block = mem_alloc_aligned(block_bytes, 4096);
    if (!table_block) return FFT_ERR_MEMORY;
    table_block_bytes = block_bytes;
    std::memset(table_block, 0, block_bytes);
    fft_install_carve_hooks();

    fft_k = k;
    fft_b = static_cast<int32_t>(b);
    fft_n = static_cast<int32_t>(n);
    fft_c = c;
    fft_length = static_cast<int32_t>(rec.fft_length);
    const uint32_t len = rec.fft_length;

    // Must come before anything that asks for a word's size, offset or weight.
    fft_weights_init(zero_padded, k, n, c, len);

    log2_modulus = log2_of(k) + n;
    fft_bpw = zero_padded ? 2.0 * n / len : log2_modulus / len;
    bits_per_word = static_cast<int32_t>(std::floor(fft_bpw));
    // Whole bits per word with c = -1 need no fractional weights: 20480 bits in 1024 words are
    // exactly 20 each. This later selects the rational normalisation routines.
    rational_fft = (bits_per_word == fft_bpw && c == -1) ? 1 : 0;

    record_max_bpw = static_cast<double>(rec.max_exponent) / len + (zero_padded ? 0.3 : 0.0);
    // Turns spare bits per word into a count of additions allowed without normalising: 2 spare
    // bits give 2, none gives 1, and a forced length beyond the record's limit gives 0.
    unnorm_add_limit = static_cast<int32_t>(std::floor(std::pow(2.0, (record_max_bpw - fft_virtual_bpw()) * 0.5)));

    record_clm = static_cast<int32_t>(rec.flags & RECORD_CLM_MASK);
    levels2 = static_cast<int32_t>(rec.levels2);
    record_scratch_bytes = static_cast<int32_t>(rec.scratch_bytes);
    record_pad_word = static_cast<int32_t>(rec.packed_group_counts & ~1u);

    std::fill(std::begin(setup_table_slots), std::end(setup_table_slots), nullptr);
    fft_lay_out_tables(static_cast<char*>(table_block), len, rec.levels2, rec.scratch_bytes, is_sse2(), real,
                       setup_table_slots, wanted);

    FftConstantBlock block;
    fft_build_constants(k, c, static_cast<int32_t>(cpu_flags & CPU_SSE2), zero_padded, len, bits_per_word, &block);
    // The block travels through src_arg and fft_load_record copies it, so the pointer is cleared
    // before the block goes out of scope.
    src_arg = reinterpret_cast<double*>(&block);
    fft_load_record();
    src_arg = nullptr;

    // Follows fft_load_record because the add-in offsets depend on the block stride stored there.
    setup_top_words(k, n, c);

    norm_variant_index = 0;
    postfft_flag = 0;
    // Puts a zero add-in on word 0, so offset and row are valid even if no caller sets one.
    fft_addin_location(0, 0);
    maxerr = 0.0;
    fft_error_flags = 0;
    zeroing_line_limits[0] = 0;

    setup_sumdiff_limit(c);
    // Comes late so that a hook's size and build functions find the set-up's globals filled in.
    if (!build_kernel_tables(rec)) {
        fft_done();
        return FFT_ERR_MEMORY;
    }

    transform_count = 0.0;
    fft_number_reset();

    // Numbers take their alignment from the layout: 128 bytes for one pass, page alignment for two
    // passes, and 1024 bytes plus an offset of 128 when SSE2 uses a scratch area.
    if (rec.levels2 == 0) {
        alloc_alignment = 128;
        alloc_offset = 0;
    } else if (!is_sse2() || rec.scratch_bytes == 0) {
        alloc_alignment = 4096;
        alloc_offset = 0;
    } else {
        alloc_alignment = 1024;
        alloc_offset = 128;
    }
    return 0;
}

// ---------------------------------------------------------------------------
namespace {

void set_pair(double* pair, double v) { pair[0] = pair[1] = v; }

// Spreads the constants over the fields the kernels read: single doubles for x87 code and doubled
// pairs for SSE2.
void copy_constants(const FftConstantBlock& b) {
    KernelConstants& k = kernel_consts;
    k.top_carry_factor = b.neg_c;
    set_pair(k.top_carry_factor_pair, b.neg_c);
    k.round_const = b.round_x87;
    k.round_const2 = b.round2_x87;
    set_pair(k.round_const_pair, b.round_sse2);
    set_pair(k.round_const2_pair, b.round2_sse2);
    k.sqrthalf = b.sqrt_half;
    set_pair(k.sqrthalf_pair, b.sqrt_half);
    k.sumout_scale = b.two_over_n;
    set_pair(k.norm_scale_pair, b.half_n_over_k);
    set_pair(k.zp_carry_pair2, b.k_high);
    set_pair(k.zp_carry_pair1, b.k_low);
    set_pair(k.zp_carry_pair4, b.k_top);
    set_pair(k.zp_carry_pair3, b.k_mid);
    // The eight entries are repeated four times, so an index from 0 to 31 finds its entry by the
    // low three bits alone.
    for (int rep = 0; rep < 4; ++rep) {
        for (int i = 0; i < 8; ++i) {
            k.carry_recip_table[8 * rep + i] = b.carry_recip[i];
            k.round_table[8 * rep + i] = b.round_by_size[i];
            k.round_table2[8 * rep + i] = b.neg_round_by_size[i];
        }
    }
    // The index is a flag byte divided by 16. Byte 0x40 gives f = 4, which sets lane 0 to 0.5 and
    // 2 and leaves lane 1 at 1; 0xC0 corrects both lanes.
    for (int f = 0; f < 16; ++f) {
        for (int lane = 0; lane < 2; ++lane) {
            const bool fix = (f & (4 << lane)) != 0;  // flag bits 6, 7 over 16
            k.weight_fix_inverse[2 * f + lane] = fix ? 0.5 : 1.0;
            k.weight_fix_forward[2 * f + lane] = fix ? 2.0 : 1.0;
        }
    }
    set_pair(k.two_pair, 2.0);
    set_pair(k.half_pair, 0.5);
    // All bits but the sign, so a bitwise AND yields the absolute value.
    k.abs_mask[0] = k.abs_mask[1] = ~(uint64_t{1} << 63);
    // Entry i names the destination of value i: the first radix-5 constant goes to slot 4. The
    // radix-7 table works alike, while the radix-3 one applies to the pairs only.
    static constexpr int m5[8] = {4, 7, 0, 2, 5, 6, 1, 3};
    for (int i = 0; i < 8; ++i) {
        k.radix5_consts[m5[i]] = b.radix5[i];
        set_pair(k.radix5_pairs[m5[i]], b.radix5[i]);
    }
    static constexpr int p3[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        k.radix3_consts[i] = b.radix3[i];
        set_pair(k.radix3_pairs[p3[i]], b.radix3[i]);
    }
    static constexpr int q7[9] = {3, 4, 5, 0, 1, 2, 6, 7, 8};
    for (int i = 0; i < 9; ++i) {
        k.radix7_consts[q7[i]] = b.radix7[i];
        // Only slots 0 to 5 exist as pairs; the other three constants are scalar only.
        if (q7[i] <= 5) set_pair(k.radix7_pairs[q7[i]], b.radix7[i]);
    }
}

}  // namespace

// Copies the selected record and table slots into the state the kernels read, fills op_table and
// derives the strides of the normalisation's walk. It needs zero_padded, rational_fft and the
// table slots set beforehand.
void fft_load_record() {
    const DispatchRecord& r = *selected_record;
    KernelState& ks = kernel_state;
    void** s = setup_table_slots;
    ks.pass2_block_table = static_cast<double*>(s[0]);
    ks.pass2_sincos_table = static_cast<double*>(s[1]);
    ks.sincos_table1 = static_cast<double*>(s[2]);
    ks.sincos_table2 = static_cast<double*>(s[3]);
    ks.sincos_table3 = static_cast<double*>(s[4]);
    ks.sincos_table4 = static_cast<double*>(s[5]);
    ks.sincos_table5 = static_cast<double*>(s[6]);
    ks.pass2_block0_table1 = static_cast<double*>(s[7]);
    ks.pass2_block0_table2 = static_cast<double*>(s[8]);
    ks.pass2_block0_table3 = static_cast<double*>(s[9]);
    ks.pass2_block0_table4 = static_cast<double*>(s[10]);
    ks.pass2_block0_table5 = static_cast<double*>(s[11]);
    ks.pass2_block0_table6 = static_cast<double*>(s[12]);
    ks.pass2_block0_table7 = static_cast<double*>(s[13]);
    ks.row_weights = static_cast<double*>(s[14]);
    ks.weights = static_cast<double*>(s[15]);
    ks.word_flags = static_cast<uint8_t*>(s[16]);
    ks.carries = static_cast<double*>(s[17]);
    ks.scratch_area = static_cast<double*>(s[18]);
    ks.allcomplex_table = static_cast<double*>(s[19]);

    ks.kernel_clm = r.flags & RECORD_CLM_MASK;
    ks.block_count = r.block_count;
    ks.packed_group_counts = r.packed_group_counts;
    ks.loop_count = r.loop_count;
    ks.level_loop_count1 = r.level_loop_count1;
    ks.level_loop_count2 = r.level_loop_count2;
    ks.level_loop_count3 = r.level_loop_count3;
    ks.level_loop_count4 = record_first_count(r);

    op_table.op_forward_fft = r.fft;
    op_table.op_square = r.square;
    op_table.op_mul_transformed = r.mul;
    op_table.op_mul_both_transformed = r.mul_both_transformed;
    const FamilyTable* fam = r.family;
    // A record without a family leaves null entries instead of reading through a null pointer.
    for (int i = 0; i < 10; ++i) op_table.op_family[i] = fam ? fam->slots[i] : nullptr;
    // Eight slots from 10 or 22; the zero-padded groups at 18 and 30 have
    // four, the second ending the table, so entries 4 to 7 stay empty.
    static_assert(FAMILY_NORM_IRRATIONAL + 8 <= FAMILY_TABLE_SLOTS);
    static_assert(FAMILY_NORM_IRRATIONAL_ZP + 4 == FAMILY_TABLE_SLOTS);
    // The four combinations of zero-padded and rational each have their own group of normalisation
    // routines.
    const int first = zero_padded ? (rational_fft ? FAMILY_NORM_RATIONAL_ZP : FAMILY_NORM_IRRATIONAL_ZP)
                                  : (rational_fft ? FAMILY_NORM_RATIONAL : FAMILY_NORM_IRRATIONAL);
    const int count = zero_padded ? 4 : 8;
    for (int i = 0; i < 8; ++i)
        op_table.norm_variants[i] = (fam && i < count) ? fam->slots[first + i] : nullptr;

    // With a null src_arg the constants already loaded are kept.
    if (src_arg) copy_constants(*reinterpret_cast<const FftConstantBlock*>(src_arg));

    const uint32_t clm = ks.kernel_clm;
    const bool scratch = r.scratch_bytes != 0;
    if (!is_sse2()) {
        // One-pass records have no blocks to walk, and the shift by levels2 - 8 below would be
        // negative.
        if (r.levels2 == 0) return;
        ks.pages_per_block = 1u << (r.levels2 - 8);
        // With levels2 = 10 there are 4 pages, so a block takes 4 * 4160 + 64 = 16704 bytes.
        ks.pass2_block_stride = ks.pages_per_block * 4160 + 64;
        ks.norm_row_stride = ks.pass2_block_stride;
        ks.norm_page_step = 0;
        if (scratch) {
            ks.norm_row_stride = 32 * clm;
            if (ks.block_count >= 128) ks.norm_page_step = 64;
        }
        ks.rows_per_page = clm ? 128 / clm : 0;
        ks.norm_block_step = 2 * clm * (ks.block_count - 1);
        const int64_t g = 2 * static_cast<int64_t>(clm);
        // Undoes the steps of all rows in a block and moves on by one group. With clm 2, 16 blocks
        // and 4 pages, the step is 60, g is 4 and there are 64 rows per page, giving 4 - 64 * 64 *
        // 4 = -16380. The 64-bit type matters because the unsigned fields could not go negative.
        ks.norm_block_back = static_cast<int32_t>(
            g - (static_cast<int64_t>(ks.norm_block_step) + g) * ks.rows_per_page * ks.pages_per_block);
        return;
    }
    ks.pages_per_block = r.levels2 ? (1u << (r.levels2 - 8)) : 0;
    ks.block_pad = static_cast<int32_t>(r.packed_group_counts) - 1;
    // A one-pass record has 0 pages, so only the padding remains here.
    ks.pass2_block_stride = static_cast<uint32_t>(
        static_cast<int64_t>(ks.pages_per_block) * 8320 + ks.block_pad);
    ks.norm_row_stride = scratch ? 0 : ks.pass2_block_stride - 64 * clm;
    ks.norm_page_step = scratch ? 128 : 0;
    if (r.levels2) {
        ks.rows_per_page = clm ? 128 / clm : 0;
        ks.norm_block_step = 4 * clm * (ks.block_count - 1);
        const int64_t g = 4 * static_cast<int64_t>(clm);
        ks.norm_block_back = static_cast<int32_t>(
            g - (static_cast<int64_t>(ks.norm_block_step) + g) * ks.rows_per_page * ks.pages_per_block);
    }
}

void fft_load_mulconst() {
    const double* v = src_arg;
    set_pair(kernel_consts.small_mul_const, v[0]);
    // Reorders what fft_setup_mulconst prepared: first -c*m, then the low part of k*m, the part
    // above it whole, and that part's lower and upper pieces.
    static constexpr int from[5] = {1, 3, 2, 5, 4};
    for (int i = 0; i < 5; ++i) set_pair(kernel_consts.zp_mulc_consts[i], v[from[i]]);
}

// Ends the set-up and leaves a state from which fft_setup can start again; it also cleans up after
// a set-up that failed halfway.
void fft_done() {
    ++fft_setup_serial;
    // Comes before the numbers are released, since cached temporaries may lie in memory carved
    // from them.
    big_release_caches();
    mem_free_aligned(table_block);
    table_block = nullptr;
    table_block_bytes = 0;
    mem_free_aligned(kernel_table_block);
    kernel_table_block = nullptr;
    kernel_table_bytes = 0;
    fft_number_release_all();
    std::free(generic_modulus);
    generic_modulus = nullptr;
    generic_modulus_fft = nullptr;
    generic_recip_fft = nullptr;
    generic_spare_fft = nullptr;
    generic_reduction = 0;
    // Cleared last; from here on no set-up counts as live and the carve hook offers 0 bytes.
    fft_length = 0;
}
