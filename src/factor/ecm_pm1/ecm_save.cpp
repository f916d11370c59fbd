// ECM save file and the curve-membership test of a saved point.
#include "factor/ecm_pm1/ecm_save.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "bigint/bigint_div.h"
#include "bigint/bigint_mul.h"
#include "engine/save_file_name.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/save_sum.h"
#include "fft/fft_convert.h"
#include "platform/console_output.h"
#include "store/settings.h"

namespace {

void name_with_letter(const char* name, char letter, char* buffer) {
    std::snprintf(buffer, FACTOR_SAVE_NAME_BYTES, "%s", name);
    if (buffer[0]) buffer[0] = letter;
}

int write_f64(FILE* f, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return write_u32_le(f, uint32_t(bits)) && write_u32_le(f, uint32_t(bits >> 32));
}

int read_f64(FILE* f, double* v) {
    uint32_t lo, hi;
    if (!read_u32_le(f, &lo) || !read_u32_le(f, &hi)) return 0;
    const uint64_t bits = uint64_t(hi) << 32 | lo;
    std::memcpy(v, &bits, 8);
    return 1;
}

BigInt* new_big(int32_t words) { return big_new(2 * words + 4); }

bool is_zero(const BigInt* a) { return a->sign_len == 0; }

uint32_t low_word(const BigInt* a) { return a->sign_len == 0 ? 0 : a->words[0]; }

// Trailing zero bits of a non-zero a.
int32_t trailing_zeros(const BigInt* a) {
    int32_t i = 0;
    while (a->words[i] == 0) ++i;
    return 32 * i + __builtin_ctz(a->words[i]);
}

}  // namespace

void ecm_save_name(double k, uint32_t b, uint32_t n, int32_t c, char* buffer) {
    factor_save_name(k, b, n, c, c == 1 ? 'd' : 'e', buffer);
}

int ecm_save_write(const char* name, const EcmSaveFields& s, FftNumber X, FftNumber Z) {
    char temp[FACTOR_SAVE_NAME_BYTES];
    name_with_letter(name, 'y', temp);
    FILE* f = std::fopen(temp, "wb");
    if (!f) return 0;
    uint32_t sum = 0;
    int ok = write_u32_le(f, ECM_SAVE_MAGIC) && write_u32_le(f, ECM_SAVE_VERSION) &&
             sum_write_u32(f, s.state, &sum) && sum_write_u32(f, s.curve, &sum) &&
             write_f64(f, s.sigma) && sum_write_u32(f, s.b1, &sum) &&
             sum_write_u32(f, s.stage1_prime, &sum) && sum_write_u32(f, s.stage2_prime, &sum) &&
             sum_write_bigint(f, X, &sum) && sum_write_bigint(f, Z, &sum) && write_u32_le(f, sum);
    ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = 0;
    if (ok && std::rename(temp, name) != 0) ok = 0;
    if (!ok) std::remove(temp);
    return ok;
}

bool ecm_save_fields_fit(const EcmSaveFields& s) {
    // The next curve's number must not wrap to 0.
    if (s.curve < 1 || s.curve == 0xFFFFFFFFu) return false;
    if (!(s.sigma > 5.0 && s.sigma < 9007199254740992.0)) return false;
    if (s.state == ECM_STATE_STAGE1) return s.stage1_prime <= s.b1 && s.stage2_prime == 0;
    // Stage 2 resumes its rows at the stage-2 prime. The resuming run's B1
    // is at most the file's and above every prime of its D; a prime below
    // that puts a row's offset on a table entry no residue fills.
    return s.state == ECM_STATE_STAGE2 && s.stage1_prime == s.b1 && s.stage2_prime >= s.b1;
}

void ecm_save_reject(const char* name) {
    os_print("Error reading ECM save file.\n");
    std::remove(name);
}

int ecm_save_read(const char* name, EcmSaveFields* s, FftNumber X, FftNumber Z) {
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        std::remove(name);
        return 0;
    }
    uint32_t magic = 0, version = 0, sum = 0, stored = 0;
    int ok = read_u32_le(f, &magic) && magic == ECM_SAVE_MAGIC && read_u32_le(f, &version) &&
             version == ECM_SAVE_VERSION && sum_read_u32(f, &s->state, &sum) &&
             sum_read_u32(f, &s->curve, &sum) && read_f64(f, &s->sigma) &&
             sum_read_u32(f, &s->b1, &sum) && sum_read_u32(f, &s->stage1_prime, &sum) &&
             sum_read_u32(f, &s->stage2_prime, &sum) && sum_read_bigint(f, X, &sum) &&
             sum_read_bigint(f, Z, &sum) && read_u32_le(f, &stored) && stored == sum;
    ok = ok && ecm_save_fields_fit(*s);
    std::fclose(f);
    if (!ok) {
        ecm_save_reject(name);
        return 0;
    }
    return 1;
}

int ecm_jacobi(const BigInt* a0, const BigInt* n0) {
    const int32_t words = (big_len(a0) > big_len(n0) ? big_len(a0) : big_len(n0)) + 2;
    BigInt* a = new_big(words);
    BigInt* n = new_big(words);
    BigInt* t = new_big(words);
    big_copy(a0, a);
    big_copy(n0, n);
    big_mod(n, a);
    int r = 1;
    while (!is_zero(a)) {
        const int32_t z = trailing_zeros(a);
        if (z) {
            big_shift_right(z, a, t);
            std::swap(a, t);
            const uint32_t m8 = low_word(n) & 7;
            if ((z & 1) && (m8 == 3 || m8 == 5)) r = -r;
        }
        std::swap(a, n);
        if ((low_word(a) & 3) == 3 && (low_word(n) & 3) == 3) r = -r;
        big_mod(n, a);
    }
    const int result = (n->sign_len == 1 && n->words[0] == 1) ? r : 0;
    std::free(a);
    std::free(n);
    std::free(t);
    return result;
}

int ecm_point_fits_curve(FftNumber X, FftNumber Z, FftNumber c_normal, double sigma, bool doubled) {
    if (!ecm_n || (low_word(ecm_n) & 1) == 0) return 1;
    const int32_t w = (factor_residue_words() > big_len(ecm_n) ? factor_residue_words()
                                                                : big_len(ecm_n)) + 4;
    BigInt* x = new_big(2 * w);
    BigInt* z = new_big(2 * w);
    BigInt* c = new_big(2 * w);
    BigInt* t = new_big(2 * w);
    BigInt* xz = new_big(2 * w);
    int fits = 1;
    if (fft_to_big(X, x) == 0 && fft_to_big(Z, z) == 0 && fft_to_big(c_normal, c) == 0) {
        big_mod(ecm_n, x);
        big_mod(ecm_n, z);
        big_mod(ecm_n, c);
        // xz = XZ; t = c(X - Z)^2 + 4XZ
        big_copy(x, xz);
        big_mul(z, xz);
        big_mod(ecm_n, xz);
        big_copy(x, t);
        big_sub(z, t);
        big_mod(ecm_n, t);
        big_square(t);
        big_mod(ecm_n, t);
        big_mul(c, t);
        big_add(xz, t);
        big_add(xz, t);
        big_add(xz, t);
        big_add(xz, t);
        big_mod(ecm_n, t);
        // t = XZ * t * c; xz = XZ * u * v
        big_mul(xz, t);
        big_mod(ecm_n, t);
        big_mul(c, t);
        big_mod(ecm_n, t);
        big_set_double(sigma, x);
        big_copy(x, z);
        big_mul(x, z);
        big_add_int(-5, z);  // u
        big_mul_uint(4, x);  // v
        big_mul(z, xz);
        big_mod(ecm_n, xz);
        big_mul(x, xz);
        big_mod(ecm_n, xz);
        // t * u * v
        big_mul(xz, t);
        big_mod(ecm_n, t);
        fits = ecm_jacobi(t, ecm_n) != -1 && (!doubled || ecm_jacobi(xz, ecm_n) != -1);
    }
    std::free(x);
    std::free(z);
    std::free(c);
    std::free(t);
    std::free(xz);
    return fits;
}
