// Big integers to balanced FFT words and back, and reduction modulo the
// modulus of the set-up.
#include "fft/fft_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "fft/fft_ddmath.h"
#include "fft/fft_ops.h"
#include "fft/fft_setup.h"

namespace {

uint32_t abs_u32(int32_t c) { return static_cast<uint32_t>(std::abs(static_cast<int64_t>(c))); }

// Words of N = k*b^n + c, with room to spare.
int32_t modulus_words() {
    const double bits = fft_b == 2 ? log2_modulus
                                   : fft_n * (std::log(static_cast<double>(fft_b)) / std::log(2.0)) + std::log2(fft_k);
    return static_cast<int32_t>(bits / 32) + 4;
}

// m = k*b^n + c.
void build_modulus(BigInt* m) {
    big_set_uint(static_cast<uint32_t>(fft_b), m);
    if (fft_n == 0) big_set_uint(1, m);
    else big_pow_int(m, fft_n);
    big_mul_double(fft_k, m);
    big_add_int(fft_c, m);
}

BigInt* temp_copy(const BigInt* a, int32_t room) {
    BigInt* t = big_temp_get(std::max(room, big_len(a) + 1));
    big_copy(a, t);
    return t;
}

void make_abs(BigInt* a) {
    if (a->sign_len < 0) a->sign_len = -a->sign_len;
}

// Reads a magnitude as one bit stream, least significant bit first; bits past
// the last word read as 0.
struct BitReader {
    const uint32_t* words;
    int32_t count;
    int64_t pos = 0;
    uint32_t peek32() const {
        const int64_t w = pos / 32;
        const int s = static_cast<int>(pos % 32);
        uint64_t lo = w < count ? words[w] : 0;
        uint64_t hi = w + 1 < count ? words[w + 1] : 0;
        return static_cast<uint32_t>(((hi << 32) | lo) >> s);
    }
};

}  // namespace

void fft_reduce_big(BigInt* p) {
    if (generic_reduction) {
        big_mod(generic_modulus, p);
        return;
    }
    const int32_t mw = modulus_words();
    BigInt* m = big_temp_get(mw);
    build_modulus(m);
    if (fft_b != 2) {
        big_mod(m, p);
        big_temp_release(1);
        return;
    }
    const int32_t room = std::max(big_len(p), mw) + 4;
    BigInt* hi = big_temp_get(room);
    BigInt* lo = big_temp_get(room);
    BigInt* q = big_temp_get(room);
    BigInt* r = big_temp_get(room);
    BigInt* kk = big_temp_get(4);
    big_set_double(fft_k, kk);
    const uint32_t ac = abs_u32(fft_c);
    int parity = 0;
    for (int round = 0; round < 2; ++round) {
        parity ^= p->sign_len < 0 ? 1 : 0;
        make_abs(p);
        if (big_compare(p, m) <= 0) continue;
        // k*2^n = -c: fold the bits above 2^n back down.
        big_shift_right(fft_n, p, hi);
        big_copy(p, lo);
        big_keep_low_bits(fft_n, lo);
        if (fft_k == 1.0) {
            big_mul_uint(ac, hi);
            big_copy(lo, p);
            if (fft_c < 0) big_add(hi, p);
            else big_sub(hi, p);
        } else {
            big_copy(hi, q);
            big_div(kk, q);
            big_copy(q, r);
            big_mul_double(fft_k, r);
            big_sub(r, hi);  // hi = hi mod k
            big_shift_left(fft_n, hi);
            big_mul_uint(ac, q);
            big_copy(lo, p);
            big_add(hi, p);
            if (fft_c < 0) big_add(q, p);
            else big_sub(q, p);
        }
    }
    // Two folds leave a value near N unless p was far beyond N^2: finish such
    // a value with one division instead of a subtraction loop.
    if (big_bit_length(p) > big_bit_length(m) + 1) big_mod(m, p);
    while (p->sign_len < 0) big_add(m, p);
    while (big_compare(p, m) >= 0) big_sub(m, p);
    if (parity && p->sign_len != 0) {
        big_copy(m, r);
        big_sub(p, r);
        big_copy(r, p);
    }
    big_temp_release(6);
}

void fft_from_big(const BigInt* src, FftNumber dst) {
    const int32_t w = static_cast<int32_t>(std::floor(log2_modulus)) / 32;
    const BigInt* source = src;
    int32_t temps = 0;
    if (fft_k > 1.0) {
        const int32_t room = std::max(2 * w + 2, big_len(src) + fft_n / 32 + 2) + 4;
        BigInt* p = big_temp_get(room);
        ++temps;
        if (fft_b == 2 && (fft_c == -1 || fft_c == 1)) {
            // k*2^n = -c, so 1/k = -c*2^n.
            big_copy(src, p);
            big_shift_left(fft_n, p);
            if (fft_c == 1) p->sign_len = -p->sign_len;
        } else {
            BigInt* m = big_temp_get(modulus_words());
            build_modulus(m);
            big_set_double(fft_k, p);
            big_invert(m, p);
            big_mul(src, p);
            big_temp_release(1);
        }
        fft_reduce_big(p);
        source = p;
    } else if (src->sign_len < 0 ||
               (generic_reduction ? big_compare(src, generic_modulus) >= 0
                                  : big_bit_length(src) >= static_cast<int32_t>(std::floor(log2_modulus)))) {
        // The words hold about log2_modulus bits, anything above would be
        // lost; under generic reduction only the low words are read back.
        BigInt* p = temp_copy(src, std::max(big_len(src), modulus_words()) + 4);
        ++temps;
        fft_reduce_big(p);
        source = p;
    }

    BitReader bits{source->words, big_len(source)};
    const uint32_t len = static_cast<uint32_t>(fft_length);
    int64_t carry = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const int32_t width = bits_per_word + fft_is_big_word(i);
        const uint32_t window = bits.peek32();
        int64_t v;
        if (i == len - 1) {
            v = static_cast<int64_t>(window) + carry;
        } else {
            const uint64_t mask = (uint64_t{1} << width) - 1;
            v = static_cast<int64_t>(window & mask) + carry;
            if (v > static_cast<int64_t>(mask / 2) && width >= 2) {
                v -= int64_t{1} << width;
                carry = 1;
            } else {
                carry = 0;
            }
        }
        fft_set_word(dst, i, static_cast<int32_t>(v));
        bits.pos += width;
    }
    FftNumberHeader* h = fft_header(dst);
    h->unnorm_count = 1;
    h->fft_state = 0;
    if (temps) big_temp_release(temps);
}

void fft_from_double(double x, FftNumber dst) {
    uint32_t words[2] = {0, 0};
    BigInt t{0, words, 2};
    big_set_double(x, &t);
    fft_from_big(&t, dst);
}

int32_t fft_add_small(FftNumber x, int32_t v) {
    FftNumber q = fft_number_alloc();
    if (!q) return 0;
    uint32_t word = static_cast<uint32_t>(std::abs(static_cast<int64_t>(v)));
    BigInt t{word ? 1 : 0, &word, 1};
    fft_from_big(&t, q);
    if (v < 0) fft_sub_quick(x, q, x);
    else fft_add_quick(q, x, x);
    fft_number_free(q);
    return 1;
}

int32_t fft_to_big(FftNumber x, BigInt* dst) {
    const uint32_t len = static_cast<uint32_t>(fft_length);
    uint32_t count = len;
    if (generic_reduction) count = static_cast<uint32_t>(generic_low_words) + 3;
    else if (zero_padded) count = len / 2 + 4;
    count = std::min(count, len);

    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(count) * (bits_per_word + 1) / 32 + 4);
    uint64_t acc = 0;
    int accbits = 0;
    int64_t carry = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v;
        if (fft_get_word(x, i, &v) != 0) return -1;
        const int32_t width = bits_per_word + fft_is_big_word(i);
        const int64_t t = v + carry;
        acc |= (static_cast<uint64_t>(t) & ((uint64_t{1} << width) - 1)) << accbits;
        accbits += width;
        while (accbits >= 32) {
            out.push_back(static_cast<uint32_t>(acc));
            acc >>= 32;
            accbits -= 32;
        }
        carry = t >> width;
    }
    while (accbits > 0 || (carry != 0 && carry != -1)) {
        const int take = 32 - accbits;
        const uint64_t mask = take == 32 ? 0xFFFFFFFFull : ((uint64_t{1} << take) - 1);
        acc |= (static_cast<uint64_t>(carry) & mask) << accbits;
        out.push_back(static_cast<uint32_t>(acc));
        acc = 0;
        accbits = 0;
        carry >>= take;
    }
    const bool negative = carry == -1;
    if (negative)
        for (uint32_t& wd : out) wd = ~wd;  // -(value) - 1 as a magnitude
    int32_t n = static_cast<int32_t>(out.size());
    while (n > 0 && out[n - 1] == 0) --n;

    BigInt* t = big_temp_get(std::max(n, modulus_words()) + 6);
    BigInt view{n, out.data(), 0};
    big_copy(&view, t);
    if (negative) {
        big_add_uint(1, t);
        t->sign_len = -t->sign_len;
    }
    fft_reduce_big(t);
    if (fft_k > 1.0) {
        big_mul_double(fft_k, t);
        fft_reduce_big(t);
    }
    big_copy(t, dst);
    big_temp_release(1);
    return 0;
}
